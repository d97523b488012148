/*
 * Turns changed bars into small per-indicator patches of chart points. A run first brings the bar
 * mirror up to date, then finds or creates the state of each requested indicator and passes it to
 * the whole or the incremental path. States live on between runs and are tied to the indicator's
 * id and version, so a kernel or a previous result is reused only while both still match. In the
 * incremental path the last bar is only evaluated, and it is committed once a later bar follows
 * it.
 */
#include "desktop/chart/plotting/LiveRefresh.h"

#include "core/indicators/IndicatorCompute.h"
#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorRegistry.h"
#include "desktop/chart/plotting/PlotLooks.h"

#include <cmath>

namespace kx::plotting {

using namespace indicators;
using namespace Qt::StringLiterals;

bool refreshedWhole(const IndicatorConfig& c) {
    if (c.type == "IchimokuCloud"_L1 || c.type == "WilliamsAlligator"_L1 || c.type == "ZigZag"_L1)
        return true;
    if (const IndicatorDef* def = getIndicatorDef(c.type); def && def->returnsMarkers) return true;
    // A band drawn into earlier bars learns its values only later.
    if (c.type == "BollingerBands"_L1) return paramNumber(c.params, u"offset"_s).value_or(0) < 0;
    return false;
}

// True only if the band is set to another symbol, that symbol is a valid market code and it
// differs from the chart's market. An empty or unrecognised refSymbol counts as following this
// chart.
bool followsOtherMarket(const IndicatorConfig& c, const QString& chartMarket) {
    if (c.type != "BollingerBands"_L1 || paramText(c.params, u"symbolMode"_s) != "other"_L1) return false;
    const QString ref = paramText(c.params, u"refSymbol"_s);
    return !ref.isEmpty() && isExchangeMarketCode(ref) && ref != chartMarket.trimmed().toUpper();
}

struct LiveRefresher::State {
    quint64 version = 0;
    bool whole = false;
    // incremental kernels
    std::unique_ptr<ta::Indicator> kernel;
    // Number of bars the kernel has committed, and so also the index of the next bar to commit.
    std::size_t committed = 0;
    // Times of the first and the last committed bar. They show whether the mirror still continues
    // the series the kernel has seen.
    chart::UnixTime firstTime = 0, lastCommittedTime = 0;
    std::vector<QString> plotIds;
    // `lastCommitted` holds the values of bar committed - 1, which the colorizers need as the
    // previous value; `values` is the buffer the kernel writes into.
    std::vector<double> values, lastCommitted;
    // Parallel to plotIds; empty for plots that are not histograms.
    std::vector<std::optional<HistogramColorizer>> colorizers;
    // whole recomputation
    PlotComputation previous;
};

// Defined here because destroying the map of unique_ptr<State> needs the complete State, which the
// header only declares.
LiveRefresher::LiveRefresher() = default;
LiveRefresher::~LiveRefresher() = default;

namespace {

// Infinite values become NaN as well, so they remove the point instead of reaching the chart.
chart::SeriesPoint point(chart::UnixTime t, double v, QRgb color = 0) {
    chart::SeriesPoint p;
    p.time = t;
    p.value = std::isfinite(v) ? v : chart::kNaN;
    p.color = std::isfinite(v) ? color : 0;
    return p;
}

// Points of `next` that differ from `prev` (by time, value and colour), and removals of
// the times only `prev` holds.
std::vector<chart::SeriesPoint> diffPoints(const std::vector<chart::SeriesPoint>& prev,
                                           const std::vector<chart::SeriesPoint>& next) {
    std::vector<chart::SeriesPoint> out;
    std::size_t i = 0, j = 0;
    // A merge walk that needs both lists in ascending time. With times 1, 2, 3 before and 2, 3, 4
    // now, where only the value at 3 changed, it yields a removal of 1 and the new points 3 and 4.
    while (i < prev.size() || j < next.size()) {
        if (j == next.size() || (i < prev.size() && prev[i].time < next[j].time)) {
            out.push_back(point(prev[i].time, chart::kNaN));
            ++i;
        } else if (i == prev.size() || next[j].time < prev[i].time) {
            out.push_back(next[j]);
            ++j;
        } else {
            // NaN is unequal to itself, so a point that is NaN in both lists is sent again.
            if (prev[i].value != next[j].value || prev[i].color != next[j].color) out.push_back(next[j]);
            ++i;
            ++j;
        }
    }
    return out;
}

} // namespace

LiveRefreshOutput LiveRefresher::run(LiveRefreshInput in) {
    LiveRefreshOutput out;
    if (in.resetMirror) {
        mirror_ = std::move(in.tail);
        // The kernels and previous results were built on the old bars, so they go with them.
        states_.clear();
    } else {
        // A tail starting past the end would leave a gap. Mirror and states stay as they were;
        // tailStart equal to the size is a plain append.
        if (in.tailStart > mirror_.size()) {
            out.ok = false;
            return out;
        }
        // Everything from tailStart on is replaced: 100 bars with tailStart 99 and a tail of two
        // bars become 101, with the old last bar overwritten.
        mirror_.resize(in.tailStart);
        mirror_.insert(mirror_.end(), in.tail.begin(), in.tail.end());
    }
    out.barCount = mirror_.size();
    // Both paths below rely on at least one bar, since they compute n - 1 on an unsigned size.
    if (mirror_.empty()) return out;

    std::unordered_map<QString, std::unique_ptr<State>> kept;
    for (const auto& req : in.indicators) {
        auto it = states_.find(req.id);
        // Moved out of the old map, so an id listed twice finds a null pointer the second time and
        // starts fresh; emplace below then keeps the first state.
        std::unique_ptr<State> st = it != states_.end() ? std::move(it->second) : nullptr;
        const bool fresh = !st || st->version != req.version;
        if (fresh) {
            st = std::make_unique<State>();
            st->version = req.version;
            st->whole = refreshedWhole(req.config);
        }
        LivePatch patch;
        patch.id = req.id;
        patch.version = req.version;
        if (st->whole)
            runWhole(*st, req, in, patch, fresh);
        else
            runIncremental(*st, req, patch, fresh);
        // An engaged but empty cloud or marker list still counts, as it tells the chart to clear
        // what it shows.
        if (!patch.plots.empty() || patch.cloud || patch.markers) out.patches.push_back(std::move(patch));
        kept.emplace(req.id, std::move(st));
    }
    states_ = std::move(kept); // states of indicators no longer on the chart go
    return out;
}

void LiveRefresher::runWhole(State& st, const LiveRequest& req, const LiveRefreshInput& in, LivePatch& patch,
                             bool fresh) {
    PlotComputation comp = computePlots(req.config, mirror_, in.context, in.calculator);
    // `previous` is left alone on failure, so the next run compares with the last result that
    // succeeded.
    if (!comp.ok) return;
    patch.whole = fresh;
    for (const auto& p : comp.plots) {
        LivePlotPatch lp{p.id, {}};
        if (fresh) {
            lp.points = p.points;
        } else {
            const PreparedPlot* before = st.previous.plot(p.id);
            lp.points = diffPoints(before ? before->points : std::vector<chart::SeriesPoint>{}, p.points);
        }
        // A fresh run also sends plots without points, because the patch replaces the series' data
        // and must be able to empty it.
        if (fresh || !lp.points.empty()) patch.plots.push_back(std::move(lp));
    }
    if (req.config.type == "IchimokuCloud"_L1 && (fresh || comp.cloud != st.previous.cloud))
        patch.cloud = comp.cloud;
    if (fresh || comp.markers != st.previous.markers) patch.markers = comp.markers;
    st.previous = std::move(comp);
}

void LiveRefresher::runIncremental(State& st, const LiveRequest& req, LivePatch& patch, bool fresh) {
    const std::size_t n = mirror_.size();
    // The kernel can go on only if its committed bars are still the start of the mirror. With 99
    // committed, the mirror needs at least 100 bars and bar 98 must carry the remembered time.
    const bool fits = !fresh && st.kernel && st.committed <= n - 1 && mirror_.front().time == st.firstTime &&
                      (st.committed == 0 || mirror_[st.committed - 1].time == st.lastCommittedTime);
    // Clamped so that a fromBar past the end still yields the last bar. Only a rebuild uses it.
    const std::size_t from = std::min(req.fromBar, n - 1);
    std::vector<std::vector<chart::SeriesPoint>> pts;
    auto emitBar = [&](std::size_t bar, const std::vector<double>& vals, const std::vector<double>* prev) {
        for (std::size_t k = 0; k < st.plotIds.size() && k < vals.size(); ++k) {
            QRgb color = 0;
            if (st.colorizers[k] && std::isfinite(vals[k])) {
                std::optional<double> pv;
                if (prev && k < prev->size()) pv = (*prev)[k];
                color = st.colorizers[k]->colorFor(vals[k], pv);
            }
            pts[k].push_back(point(mirror_[bar].time, vals[k], color));
        }
    };
    auto initPlots = [&] {
        st.plotIds.clear();
        st.colorizers.clear();
        for (const auto& id : st.kernel->plotIds()) {
            const QString q = QString::fromStdString(id);
            st.plotIds.push_back(q);
            std::optional<HistogramColorizer> c;
            if (isHistogramPlot(req.config, q)) {
                // Starts as a default PlotDef with just the id, for configs that do not list this
                // plot.
                PlotDef plot;
                plot.id = q;
                if (req.config.plots)
                    for (const auto& p : *req.config.plots)
                        if (p.id == q) plot = p;
                c.emplace(plot);
            }
            st.colorizers.push_back(std::move(c));
        }
    };
    if (!fits) {
        st.kernel = createConfiguredIndicator(req.config.type, req.config.params);
        // Without a kernel the patch stays empty, and the next run tries again because `fits`
        // needs one.
        if (!st.kernel) return;
        initPlots();
        pts.assign(st.plotIds.size(), {});
        ta::Output outAll;
        if (n >= 2) {
            // Only the closed bars go in; the update at the end relies on the kernel standing
            // right after them.
            st.kernel->compute(std::span<const OHLCVBar>(mirror_.data(), n - 1), outAll);
        } else {
            st.kernel->reset();
        }
        st.committed = n - 1;
        st.firstTime = mirror_.front().time;
        st.lastCommittedTime = n >= 2 ? mirror_[n - 2].time : 0;
        st.lastCommitted.assign(st.plotIds.size(), chart::kNaN);
        std::vector<double> vals(st.plotIds.size()), prev(st.plotIds.size(), chart::kNaN);
        // NaN for a plot the kernel did not return or a bar beyond its output.
        auto valueAt = [&](std::size_t k, std::size_t bar) {
            const auto* s = k < outAll.plots.size() ? &outAll.plots[k].values : nullptr;
            return (s && bar < s->size()) ? (*s)[bar] : chart::kNaN;
        };
        // With 100 bars and fromBar 90 this sends bars 90 to 98; bar 99 follows from the update
        // below.
        for (std::size_t b = from; b + 1 < n; ++b) {
            for (std::size_t k = 0; k < vals.size(); ++k) {
                vals[k] = valueAt(k, b);
                prev[k] = b > 0 ? valueAt(k, b - 1) : chart::kNaN;
            }
            emitBar(b, vals, b > 0 ? &prev : nullptr);
        }
        if (n >= 2)
            for (std::size_t k = 0; k < st.lastCommitted.size(); ++k)
                st.lastCommitted[k] = valueAt(k, n - 2);
    } else {
        pts.assign(st.plotIds.size(), {});
        // Commits the bars that closed since the last run. With 99 committed and 101 bars now,
        // that is bar 99; if no bar was added the loop does nothing.
        for (std::size_t b = st.committed; b + 1 < n; ++b) {
            st.kernel->commit(mirror_[b], st.values);
            emitBar(b, st.values, b > 0 ? &st.lastCommitted : nullptr);
            // Only after emitBar, which still needs the values of the bar before.
            st.lastCommitted = st.values;
        }
        st.committed = n - 1;
        st.lastCommittedTime = n >= 2 ? mirror_[n - 2].time : 0;
    }
    // The last bar is not counted in `committed`, so later ticks can evaluate it again.
    st.kernel->update(mirror_[n - 1], st.values);
    emitBar(n - 1, st.values, n >= 2 ? &st.lastCommitted : nullptr);
    for (std::size_t k = 0; k < st.plotIds.size(); ++k)
        if (!pts[k].empty()) patch.plots.push_back({st.plotIds[k], std::move(pts[k])});
}

} // namespace kx::plotting
