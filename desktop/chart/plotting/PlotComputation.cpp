/*
 * Runs the calculator for one indicator and converts its result into data the chart can draw.
 * computePlots settles the plot order and has preparePlot filter, colour and extend each plot,
 * then converts the markers. The Ichimoku cloud is paired from the finished plots, so that step
 * has to come after them. When the calculator fails, the result carries its message and the bar
 * count, with ok left false. prepareColumnStorage reads plots and barCount, so it gives useful
 * sizes only once computePlots has filled them.
 */
#include "desktop/chart/plotting/PlotComputation.h"

#include "desktop/chart/plotting/PlotLooks.h"

#include <cmath>

namespace kx::plotting {

using namespace indicators;
using namespace Qt::StringLiterals;

IndicatorCalculator defaultIndicatorCalculator() {
    return
        [](const QString& type, std::span<const OHLCVBar> bars, const QJsonObject& params,
           const IndicatorChartContext& context) { return calculateIndicator(type, bars, params, context); };
}

const PreparedPlot* PlotComputation::plot(const QString& id) const {
    for (const auto& p : plots)
        if (p.id == id) return &p;
    return nullptr;
}

void PlotComputation::prepareColumnStorage() {
    std::size_t ahead = 0;
    // Takes the largest surplus of points over bars. With 1000 bars and a longest plot of 1026
    // points, ahead is 26, n is 1090 and capacity is 1090 + 68 + 512 = 1670.
    for (const auto& p : plots)
        if (!p.points.empty() && barCount > 0 && p.points.size() > barCount)
            ahead = std::max(ahead, p.points.size() - barCount);
    const std::size_t n = barCount + ahead + 64; // other indicators' future slots
    const std::size_t capacity = n + n / 16 + 512;
    columnStorage.clear();
    for (const auto& p : plots) {
        if (p.points.empty()) continue;
        std::vector<double> v;
        // assign writes every element, which is what touches the memory; reserve alone would not.
        // clear then sets the size to 0 but keeps the capacity, so the buffer is handed on empty
        // and already backed by pages.
        v.assign(capacity, 0.0);
        v.clear();
        columnStorage.push_back(std::move(v));
    }
}

bool isHistogramPlot(const IndicatorConfig& c, const QString& plotId) {
    // The instance's own plot type decides when it is set. An empty type falls through to the
    // catalogue, and a plot known to neither counts as no histogram.
    if (c.plots)
        for (const auto& p : *c.plots)
            if (p.id == plotId && !p.type.isEmpty()) return p.type == "histogram"_L1;
    const PlotDef* cat = catalogPlot(c.type, plotId);
    return cat && cat->type == "histogram"_L1;
}

chart::SeriesMarker toSeriesMarker(const MarkerData& m) {
    chart::SeriesMarker s;
    s.time = m.time;
    // Unrecognised text does not fail: the position falls to above the bar and the shape to a down
    // arrow.
    s.position = m.position == "belowBar"_L1 ? chart::MarkerPosition::BelowBar
                 : m.position == "inBar"_L1  ? chart::MarkerPosition::InBar
                                             : chart::MarkerPosition::AboveBar;
    s.shape = m.shape == "arrowUp"_L1  ? chart::MarkerShape::ArrowUp
              : m.shape == "circle"_L1 ? chart::MarkerShape::Circle
              : m.shape == "square"_L1 ? chart::MarkerShape::Square
                                       : chart::MarkerShape::ArrowDown;
    s.color = colorFromText(m.color);
    if (!s.color.isValid()) s.color = QColor(0x78, 0x7B, 0x86);
    s.text = m.text;
    return s;
}

std::vector<CloudPoint> buildCloud(const PreparedPlot* spanA, const PreparedPlot* spanB) {
    std::vector<CloudPoint> out;
    if (!spanA || !spanB) return out;
    const auto& a = spanA->points;
    const auto& b = spanB->points;
    out.reserve(std::min(a.size(), b.size()));
    std::size_t i = 0, j = 0;
    // Steps whichever side is behind until the times match, which relies on both lists being
    // ascending. Times 1, 2, 3 against 2, 3, 4 give cloud points at 2 and 3.
    while (i < a.size() && j < b.size()) {
        if (a[i].time < b[j].time)
            ++i;
        else if (b[j].time < a[i].time)
            ++j;
        else {
            out.push_back({a[i].time, a[i].value, b[j].value});
            ++i;
            ++j;
        }
    }
    // A single shared time spans no area, so it counts as no cloud.
    if (out.size() < 2) out.clear();
    return out;
}

namespace {

PreparedPlot preparePlot(const IndicatorConfig& c, const QString& id, const PlotData& data,
                         const PlotData* ahead) {
    PreparedPlot out;
    out.id = id;
    out.histogram = isHistogramPlot(c, id);
    out.points.reserve(std::size_t(data.size()) + (ahead ? std::size_t(ahead->size()) : 0));
    std::optional<HistogramColorizer> colorizer;
    if (out.histogram) {
        // The colour rule gets the instance's plot when there is one, otherwise a definition that
        // carries nothing but the id.
        PlotDef plot;
        if (c.plots)
            for (const auto& p : *c.plots)
                if (p.id == id) plot = p;
        if (plot.id.isEmpty()) plot.id = id;
        colorizer.emplace(plot);
    }
    // The previous bar of the colour rule is the previous computed value, numbers or not,
    // as the catalogue's histogram colouring reads it.
    std::optional<double> previous;
    auto add = [&](const PlotPoint& p) {
        if (std::isfinite(p.value)) {
            chart::SeriesPoint s;
            s.time = p.time;
            s.value = p.value;
            if (colorizer) s.color = colorizer->colorFor(p.value, previous);
            out.points.push_back(s);
        }
        // Set outside the check, so a dropped value still counts: after 5, NaN, 7 the bar for 7 is
        // coloured against NaN and not against 5.
        previous = p.value;
    };
    for (const auto& p : data)
        add(p);
    // Values at or before the last kept point are skipped, so the appended part cannot repeat a
    // time or step back. previous carries over, so the first future bar is coloured against the
    // last computed value.
    if (ahead)
        for (const auto& p : *ahead)
            if (out.points.empty() || p.time > out.points.back().time) add(p);
    return out;
}

} // namespace

PlotComputation computePlots(const IndicatorConfig& enriched, std::span<const OHLCVBar> bars,
                             const IndicatorChartContext& context, const IndicatorCalculator& calculator) {
    PlotComputation out;
    out.barCount = bars.size();
    auto result = calculator(enriched.type, bars, enriched.params, context);
    if (!result.ok()) {
        out.error = result.error().message;
        return out;
    }
    const IndicatorComputation& comp = *result;
    out.ok = true;
    // The instance's plots come first, followed by those the calculator returned beyond them. An
    // id for which the result holds no data is left out below.
    QStringList order;
    if (enriched.plots)
        for (const auto& p : *enriched.plots)
            order << p.id;
    for (const auto& id : comp.plots.ids())
        if (!order.contains(id)) order << id;
    for (const auto& id : order)
        if (const PlotData* data = comp.plots.value(id))
            out.plots.push_back(preparePlot(enriched, id, *data, comp.ahead.value(id)));
    out.markers.reserve(std::size_t(comp.markers.size()));
    for (const auto& m : comp.markers)
        out.markers.push_back(toSeriesMarker(m));
    // A missing span makes plot() return null, and buildCloud answers that with an empty cloud.
    if (enriched.type == "IchimokuCloud"_L1)
        out.cloud = buildCloud(out.plot(u"plot3"_s), out.plot(u"plot4"_s));
    return out;
}

} // namespace kx::plotting
