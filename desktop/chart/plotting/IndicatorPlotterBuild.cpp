// IndicatorPlotter: building an indicator's series, lines and fills, and its looks.
#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorRegistry.h"
#include "core/util/Log.h"
#include "desktop/chart/plotting/IndicatorPlotter.h"

namespace kx {

using namespace chart;
using namespace indicators;
using namespace plotting;
using namespace Qt::StringLiterals;

namespace {

// Both buildSeries and seriesSetMismatch branch on this. These types get no series for a hidden
// plot, while the generic branch of buildSeries still creates one and leaves hiding it to the
// options. The two methods must agree, or a complete indicator would be rebuilt on a style change.
bool isTwoLineType(const QString& type) {
    return type == "CCI"_L1 || type == "RSI"_L1 || type == "TRIX"_L1;
}

// Gives each OBV a price scale of its own, shared by both its plots; id "a1" yields "obv-a1".
QString obvScaleId(const QString& id) {
    return u"obv-"_s + id;
}

} // namespace

// The pointer leads into entries_, so it is good only until an entry is added or removed. Callers
// that remove an entry copy what they still need first.
IndicatorPlotter::Entry* IndicatorPlotter::entry(const QString& id) {
    for (auto& e : entries_)
        if (e.config.id == id) return &e;
    return nullptr;
}

const IndicatorPlotter::Entry* IndicatorPlotter::entry(const QString& id) const {
    for (const auto& e : entries_)
        if (e.config.id == id) return &e;
    return nullptr;
}

// Null when the config has no plot list or no such id. The result points into e.config and dies
// when that config is replaced.
const PlotDef* IndicatorPlotter::plotOf(const Entry& e, const QString& plotId) const {
    if (e.config.plots)
        for (const auto& p : *e.config.plots)
            if (p.id == plotId) return &p;
    return nullptr;
}

// Hands the chart a snapshot of the entry. It must run after series, lines and fills are final,
// because rebuildHLines makes new line ids and the fills can be replaced; applyStyle therefore
// registers again at its end.
void IndicatorPlotter::registerEntry(const Entry& e) {
    IndicatorEntry r;
    r.id = e.config.id;
    r.type = e.config.type;
    r.overlay = e.overlay;
    r.pane = e.pane;
    r.series = e.series;
    if (e.config.plots)
        for (const auto& p : *e.config.plots)
            r.plotOrder << p.id;
    r.hlines = e.hlines;
    if (e.zoneFill) r.primitives.emplace_back(e.zoneSeries, e.zoneFill);
    if (e.bandFill) r.primitives.emplace_back(e.bandSeries, e.bandFill);
    if (e.cloud) r.primitives.emplace_back(e.cloudSeries, e.cloud);
    r.hidden = e.config.isHidden();
    // A cloud object without points does not count as a cloud.
    r.hasCloud = e.cloud && !e.cloud->points().empty();
    chart_->registerIndicator(std::move(r));
}

void IndicatorPlotter::removeEntryNow(const QString& id) {
    // The chart removes the series with their lines and fills, and the pattern markers.
    chart_->removeIndicator(id);
    // The id must not be a reference into entries_ itself, since the erase moves and destroys
    // elements while still comparing with it.
    std::erase_if(entries_, [&](const Entry& e) { return e.config.id == id; });
}

// The series a two-line type or OBV should have by its plots; a different set on the chart
// means one went missing (or a hidden signal line came back) and the entry is rebuilt.
bool IndicatorPlotter::seriesSetMismatch(const Entry& e) const {
    QStringList want;
    if (e.config.type == "OBV"_L1) {
        // OBV is expected to have both lines whatever the plots say about visibility, just as
        // buildSeries creates them.
        want = {u"plot0"_s, u"plot1"_s};
    } else if (isTwoLineType(e.config.type) && e.config.plots) {
        for (const auto& p : *e.config.plots)
            if (p.type != "histogram"_L1 && e.config.isPlotVisible(p.id)) want << p.id;
    } else {
        return false;
    }
    if (e.series.empty()) return false; // an empty calculation is not a lost series
    QStringList have;
    for (const auto& s : e.series)
        have << s.plotId;
    // Order counts as well as content. An RSI showing plot0 and plot1 whose plot1 is then hidden
    // has two series but wants one, so it is reported and rebuilt.
    return have != want;
}

// ---------------------------------------------------------------- applying results

void IndicatorPlotter::applyRequest(Request& r) {
    // The result must have been stored before this call; it is dereferenced unchecked.
    const PlotComputation& comp = *r.result;
    switch (r.kind) {
    case Kind::Add:
        if (!comp.ok) {
            logWarn("Indicator", r.config.type + u" error: "_s + comp.error);
            emit indicatorFailed(r.config.id, comp.error);
            // When a requested replacement fails, the old series go too, so the chart does not
            // keep showing outdated results.
            if (r.replaceExisting && entry(r.config.id)) removeEntryNow(r.config.id);
            return;
        }
        if (r.replaceExisting) {
            if (entry(r.config.id)) removeEntryNow(r.config.id);
        } else if (entry(r.config.id)) {
            return; // registered meanwhile
        }
        applyAdd(r.config, comp, std::nullopt, r.skipLayout);
        return;
    case Kind::Replace:
        applyReplace(r.config, comp);
        return;
    case Kind::Repair: {
        Entry* e = entry(r.config.id);
        // The indicator may have been removed while its repair was waiting.
        if (!e) return;
        // Cleared before the result is looked at, so a failed repair does not leave the entry
        // marked as queued.
        e->repairQueued = false;
        // A failed repair keeps the series that are still there, unlike a failed replacement.
        if (!comp.ok) return;
        // These are copies because removeEntryNow destroys the entry that e points to.
        const IndicatorConfig config = e->config; // the current look, not the requested one
        const int pane = e->pane;
        const bool overlay = e->overlay;
        removeEntryNow(config.id);
        // A pane indicator is put back into the pane it had, an overlay finds its place as usual,
        // and the pane layout is skipped.
        applyAdd(config, comp, overlay ? std::nullopt : std::optional<int>(pane), true);
        return;
    }
    }
}

void IndicatorPlotter::applyAdd(const IndicatorConfig& c, const PlotComputation& comp,
                                std::optional<int> forcedPane, bool skipLayout) {
    // A type unknown to the catalogue gives null and is then treated as a pane indicator without
    // markers.
    const IndicatorDef* def = getIndicatorDef(c.type);
    Entry e;
    e.config = c;
    // Every applied calculation, here and in applyReplace, takes a fresh number; a pure style
    // change keeps the old one.
    e.version = ++version_;
    e.displayedBars = comp.barCount;
    e.overlay = def ? def->overlay : false;
    e.markerType = def && def->returnsMarkers;
    // Marker types have no series of their own: their markers go to the chart, and no pane is
    // chosen or laid out.
    if (e.markerType) {
        e.pane = 0;
        chart_->setPatternMarkers(c.id, comp.markers);
        entries_.push_back(std::move(e));
        registerEntry(entries_.back());
        emit indicatorApplied(c.id);
        return;
    }
    int pane = 0;
    if (forcedPane) {
        pane = *forcedPane;
    } else if (!e.overlay) {
        // A merged indicator joins its host's pane only if the host is already on the chart, is
        // not an overlay, has series and sits in the indicator area. Otherwise it gets a pane of
        // its own, so hosts have to be added before their guests.
        const Entry* host = c.mergedWith ? entry(*c.mergedWith) : nullptr;
        pane = (host && !host->overlay && !host->series.empty() && host->pane >= chart_->firstIndicatorPane())
                   ? host->pane
                   : nextFreePane();
    }
    entries_.push_back(std::move(e));
    // From here on use this reference, as e has been moved from. It holds as long as entries_ does
    // not change.
    Entry& added = entries_.back();
    buildSeries(added, comp, pane);
    registerEntry(added);
    if (c.type == "OBV"_L1 && added.series.size() < 2)
        logWarn("OBV",
                u"incomplete series — expected plot0+plot1, got "_s + QString::number(added.series.size()));
    emit indicatorApplied(c.id);
    // Batches and repairs skip this step; a single add lays out the panes at once.
    if (!skipLayout) finishPaneLayout();
}

void IndicatorPlotter::buildSeries(Entry& e, const PlotComputation& comp, int pane) {
    auto& m = chart_->model();
    const IndicatorConfig& c = e.config;
    // Which plots become series, in order.
    std::vector<const PreparedPlot*> plots;
    // A plot without points, for instance when there are too few bars, counts as missing and gets
    // no series.
    auto prepared = [&](const QString& id) -> const PreparedPlot* {
        const PreparedPlot* p = comp.plot(id);
        return (p && !p->points.empty()) ? p : nullptr;
    };
    if (c.type == "OBV"_L1) {
        for (const auto& id : {u"plot0"_s, u"plot1"_s})
            if (const auto* p = prepared(id)) plots.push_back(p);
    } else if (isTwoLineType(c.type)) {
        // Goes by the ids plot0 to plot3 rather than by list position, and leaves out histograms
        // and hidden plots.
        for (int i = 0; i < 4; ++i) {
            const QString id = u"plot"_s + QString::number(i);
            const PlotDef* def = plotOf(e, id);
            if (def && def->type != "histogram"_L1 && c.isPlotVisible(id))
                if (const auto* p = prepared(id)) plots.push_back(p);
        }
    } else if (c.plots) {
        for (const auto& def : *c.plots)
            if (const auto* p = prepared(def.id)) plots.push_back(p);
    }

    int actualPane = pane;
    for (const PreparedPlot* p : plots) {
        // The config may lack this plot; default options then apply, but the id is still set
        // because the option and visibility lookups go by it.
        PlotDef def;
        if (const PlotDef* d = plotOf(e, p->id)) def = *d;
        def.id = p->id;
        const SeriesOptions o = seriesOptions(e, def, actualPane, p->histogram);
        const SeriesId sid =
            m.addSeries(p->histogram ? SeriesType::Histogram : SeriesType::Line, o, actualPane);
        m.setSeriesData(sid, p->points);
        // Later series go where the chart really put the first one.
        if (e.series.empty()) actualPane = m.seriesPane(sid);
        e.series.push_back({p->id, p->histogram, o.color, sid, o.visible});
    }
    // Minus one marks a pane indicator that ended up without series and so occupies no pane.
    e.pane = e.overlay ? 0 : e.series.empty() ? -1 : m.seriesPane(e.series.front().series);
    if (c.type == "OBV"_L1) applyObvScale(e);
    // The lines and fills attach to series ids, so they can be made only once the series exist.
    rebuildHLines(e);
    rebuildZoneFill(e);
    rebuildBandFill(e);
    if (c.type == "IchimokuCloud"_L1) {
        e.cloud = std::make_shared<IchimokuCloudPlugin>();
        e.cloud->setPoints(comp.cloud);
        // The cloud is attached to the main series if there is one, else to plot3, else to the
        // first series. With none of these it stays unattached but keeps its points.
        SeriesId host = chart_->mainSeries();
        if (!m.hasSeries(host))
            for (const auto& s : e.series)
                if (s.plotId == "plot3"_L1) host = s.series;
        if (!m.hasSeries(host) && !e.series.empty()) host = e.series.front().series;
        if (m.hasSeries(host)) {
            e.cloudSeries = host;
            m.attachPrimitive(host, e.cloud);
        }
        refreshCloud(e);
    }
}

void IndicatorPlotter::applyReplace(const IndicatorConfig& c, const PlotComputation& comp) {
    Entry* e = entry(c.id);
    // Data can be swapped in place only if the type is unchanged and each existing series has
    // points in the new result. If plot1 comes back empty, for example, the whole indicator is
    // rebuilt, since its line would otherwise keep values from the old parameters.
    bool inPlace = e && comp.ok && e->config.type == c.type && !e->markerType;
    if (inPlace)
        for (const auto& s : e->series) {
            const PreparedPlot* p = comp.plot(s.plotId);
            inPlace = inPlace && p && !p->points.empty();
        }
    if (!inPlace) {
        // Not replaceable in place: the indicator is rebuilt (a failed calculation leaves it
        // without series).
        if (!comp.ok) {
            logWarn("Indicator", c.type + u" error: "_s + comp.error);
            emit indicatorFailed(c.id, comp.error);
            if (e) removeEntryNow(c.id);
            finishPaneLayout();
            return;
        }
        if (e) removeEntryNow(c.id);
        // The pane is chosen afresh here, by host or next free one, and the layout runs
        // afterwards.
        applyAdd(c, comp, std::nullopt, false);
        return;
    }
    auto& m = chart_->model();
    for (const auto& s : e->series)
        m.setSeriesData(s.series, comp.plot(s.plotId)->points);
    if (e->cloud) e->cloud->setPoints(comp.cloud);
    // Must be set before applyStyle, which takes its colours, lines and fills from the entry's
    // config.
    e->config = c;
    e->version = ++version_;
    e->displayedBars = comp.barCount;
    applyStyle(*e); // the new data already carries the new bar colours
    emit indicatorApplied(c.id);
}

// ---------------------------------------------------------------- looks

SeriesOptions IndicatorPlotter::seriesOptions(const Entry& e, const PlotDef& plot, int pane,
                                              bool histogram) const {
    const IndicatorConfig& c = e.config;
    // The pane decides which price label setting applies, whether a title is shown and which
    // number format is used, so callers pass the pane the series is really in.
    const bool indicatorArea = pane >= chart_->firstIndicatorPane();
    SeriesOptions o;
    o.visible = overlay_.plotVisible(c, plot.id);
    o.priceLineVisible = false;
    o.priceScaleId = c.type == "OBV"_L1 ? obvScaleId(c.id) : u"right"_s;
    if (indicatorArea) o.priceFormat = indicatorPaneFormat();
    const bool areaLabels =
        indicatorArea ? chart_->indicatorAreaPriceLabelsEnabled() : chart_->candleAreaPriceLabelsEnabled();
    const bool plotAllows = !(c.type == "IchimokuCloud"_L1 && plot.id == "plot2"_L1);
    // Three conditions must hold: labels switched on for this area, a plot that may have one
    // (plot2 of the Ichimoku cloud may not), and no explicit false in the config. An unset value
    // counts as true.
    o.lastValueVisible = areaLabels && plotAllows && c.lastValueVisible.value_or(true);
    if (o.lastValueVisible && !indicatorArea)
        o.title = c.type == "IchimokuCloud"_L1 ? getIchimokuPlotTitle(plot.id) : plot.title;
    if (histogram) {
        // This is the series' default colour; single bars can carry their own, see
        // recolorHistograms. Colour text that does not parse falls back to the plot's line colour.
        QColor col = colorFromText(plot.color);
        if (!col.isValid()) col = plotLineColor(c.type, plot);
        o.color = col;
        o.crosshairMarkerVisible = false;
        return o;
    }
    o.color = plotLineColor(c.type, plot);
    o.lineWidth = plotLineWidth(c.type, plot);
    o.lineStyle = lineStyleFromText(plot.lineStyle);
    o.connectGaps = true;
    o.pointsOnly = plot.type == "scatter"_L1;
    o.crosshairMarkerRadius = c.type == "OBV"_L1 && plot.id == "plot1"_L1 ? 3 : 4;
    return o;
}

// Brings everything but the data in line with e.config. Pass the former config when only the look
// changed, so that histogram bars are recoloured where needed; leave it null when the points were
// just replaced.
void IndicatorPlotter::applyStyle(Entry& e, const IndicatorConfig* previous) {
    if (!chart_) return;
    auto& m = chart_->model();
    for (auto& s : e.series) {
        PlotDef def;
        if (const PlotDef* d = plotOf(e, s.plotId)) def = *d;
        def.id = s.plotId;
        const SeriesOptions o = seriesOptions(e, def, m.seriesPane(s.series), s.isHistogram);
        s.visible = o.visible;
        s.defaultColor = o.color;
        m.applySeriesOptions(s.series, o);
    }
    if (e.config.type == "OBV"_L1) applyObvScale(e);
    recolorHistograms(e, previous);
    rebuildHLines(e);
    rebuildZoneFill(e);
    rebuildBandFill(e);
    refreshCloud(e);
    registerEntry(e);
    chart_->refreshSeriesVisibility();
    // Comes last because it compares the existing series with the new config: a line just switched
    // on may have no series yet, and options alone cannot create one.
    if (seriesSetMismatch(e)) queueRepair(e);
}

void IndicatorPlotter::recolorHistograms(Entry& e, const IndicatorConfig* previous) {
    auto& m = chart_->model();
    for (const auto& s : e.series) {
        if (!s.isHistogram) continue;
        const PlotDef* now = plotOf(e, s.plotId);
        if (!now) continue;
        if (previous && previous->plots) {
            // Stays false if the former config did not list this plot, so its bars are recoloured.
            bool same = false;
            for (const auto& p : *previous->plots)
                if (p.id == s.plotId)
                    same = p.color == now->color && p.histogramUpColor == now->histogramUpColor &&
                           p.histogramDownColor == now->histogramDownColor;
            if (same) continue;
        } else if (!previous) {
            continue; // nothing changed the bar colours
        }
        // Works on a copy and writes the series back whole, because a bar's colour can depend on
        // the value before it. The first bar has no predecessor and passes an empty prev.
        auto pts = m.seriesData(s.series);
        HistogramColorizer colorizer(*now);
        std::optional<double> prev;
        for (auto& p : pts) {
            p.color = colorizer.colorFor(p.value, prev);
            prev = p.value;
        }
        m.setSeriesData(s.series, pts);
    }
}

void IndicatorPlotter::rebuildHLines(Entry& e) {
    auto& m = chart_->model();
    for (const auto& [sid, line] : e.hlines)
        m.removePriceLine(sid, line);
    e.hlines.clear();
    if (e.series.empty()) return;
    const SeriesId first = e.series.front().series;
    // A pane indicator keeps its reference lines in view (70/30 stay on screen while the
    // line moves between them); OBV has a scale of its own and overlays follow the candles.
    const bool fitLines = !e.overlay && e.config.type != "OBV"_L1;
    // Cleared before the visibility check, so a hidden indicator does not go on stretching its
    // pane to lines that are gone.
    if (fitLines) m.setSeriesAutoscaleProvider(first, {});
    if (!overlay_.effectivelyVisible(e.config)) return;
    std::vector<double> prices;
    for (const auto& h : visibleHLines(e.config)) {
        PriceLineOptions o;
        o.price = h.price;
        o.color = h.color;
        o.lineWidth = h.width;
        o.lineStyle = h.style;
        o.axisLabelVisible = false;
        e.hlines.emplace_back(first, m.createPriceLine(first, o));
        prices.push_back(h.price);
    }
    if (fitLines && !prices.empty())
        m.setSeriesAutoscaleProvider(
            first, [prices](LogicalRange, const std::function<std::optional<PriceRange>()>& own) {
                // The series' own range is widened to take in each line: values from 45 to 62 with
                // lines at 30 and 70 give 30 to 70. Without a range of its own the series reports
                // none, so the lines alone do not scale the pane.
                auto r = own();
                if (r)
                    for (double p : prices)
                        r->merge(p);
                return r;
            });
}

void IndicatorPlotter::rebuildZoneFill(Entry& e) {
    auto& m = chart_->model();
    const bool want =
        !e.series.empty() && !e.overlay && overlay_.effectivelyVisible(e.config) && wantsZoneFill(e.config);
    const SeriesId first = e.series.empty() ? kNoSeries : e.series.front().series;
    // The fill hangs on the first series, so it is detached when no longer wanted or when another
    // series has become the first.
    if (e.zoneFill && (!want || e.zoneSeries != first)) {
        m.detachPrimitive(e.zoneSeries, e.zoneFill.get());
        e.zoneFill.reset();
        e.zoneSeries = kNoSeries;
    }
    if (!want) return;
    if (!e.zoneFill) {
        e.zoneFill = std::make_shared<IndicatorFillPrimitive>(zoneFillSpec(e.config));
        e.zoneSeries = first;
        m.attachPrimitive(first, e.zoneFill);
    } else {
        // An existing fill is kept and only given its new spec, then its pane is repainted.
        e.zoneFill->setSpec(zoneFillSpec(e.config));
        m.requestRepaint(m.seriesPane(first));
    }
}

void IndicatorPlotter::rebuildBandFill(Entry& e) {
    if (e.config.type != "BollingerBands"_L1) return;
    auto& m = chart_->model();
    SeriesId basis = kNoSeries, upper = kNoSeries, lower = kNoSeries;
    for (const auto& s : e.series) {
        if (s.plotId == "plot0"_L1) basis = s.series;
        if (s.plotId == "plot1"_L1) upper = s.series;
        if (s.plotId == "plot2"_L1) lower = s.series;
    }
    // The fill hangs on plot0 and spans plot1 to plot2; if its host changed or an edge is gone, it
    // is taken off before its series ids go stale.
    if (e.bandFill && (e.bandSeries != basis || upper == kNoSeries || lower == kNoSeries)) {
        m.detachPrimitive(e.bandSeries, e.bandFill.get());
        e.bandFill.reset();
        e.bandSeries = kNoSeries;
    }
    if (basis == kNoSeries || upper == kNoSeries || lower == kNoSeries) return;
    const QColor color = bandFillColor(resolveBbBandBackground(e.config.bandBackground));
    if (!e.bandFill) {
        e.bandFill = std::make_shared<BollingerBandFillPrimitive>(upper, lower, color);
        e.bandSeries = basis;
        m.attachPrimitive(basis, e.bandFill);
    }
    e.bandFill->setBands(upper, lower);
    e.bandFill->setColor(color);
    // Hiding keeps the fill attached and only switches its drawing off, so showing it again needs
    // no rebuild.
    e.bandFill->setShown(overlay_.bandFillVisible(e.config));
    m.requestRepaint(m.seriesPane(basis));
}

void IndicatorPlotter::refreshCloud(Entry& e) {
    if (!e.cloud) return;
    const CloudSides sides = overlay_.cloudSides(e.config);
    e.cloud->setSidesVisible(sides.bullish, sides.bearish);
    e.cloud->setColors(cloudBullishColor(e.config), cloudBearishColor(e.config));
    chart_->model().requestRepaint(0);
}

// ---------------------------------------------------------------- public style operations

void IndicatorPlotter::applyIndicatorStyle(const IndicatorConfig& config) {
    Entry* e = entry(config.id);
    if (!e || !chart_) return;
    // Copied before the config is overwritten, since recolorHistograms compares the old and new
    // bar colours.
    const IndicatorConfig previous = e->config;
    e->config = enrichIndicatorConfig(config);
    applyStyle(*e, &previous);
}

void IndicatorPlotter::toggleIndicatorVisible(const QString& id, bool visible) {
    Entry* e = entry(id);
    if (!e) return;
    IndicatorConfig c = e->config;
    // Only the flag changes; the rest of the stored look is kept and goes through the normal style
    // path.
    c.hidden = !visible;
    applyIndicatorStyle(c);
}

void IndicatorPlotter::updateIndicatorPlotStyle(const QString& id, int seriesIndex, const QString& color,
                                                std::optional<int> width) {
    Entry* e = entry(id);
    // The index counts the series actually built, not the configured plots: with plot0 of an RSI
    // hidden, index 0 is plot1. Indexes outside the range are ignored.
    if (!e || seriesIndex < 0 || seriesIndex >= int(e->series.size()) || !e->config.plots) return;
    IndicatorConfig c = e->config;
    for (auto& p : *c.plots)
        if (p.id == e->series[std::size_t(seriesIndex)].plotId) {
            // An empty colour or a missing width leaves that setting as it was. Widths are held to
            // 1 to 4, so 7 becomes 4 and 0 becomes 1.
            if (!color.isEmpty()) p.color = color;
            if (width) p.lineWidth = std::clamp(*width, 1, 4);
        }
    applyIndicatorStyle(c);
}

} // namespace kx
