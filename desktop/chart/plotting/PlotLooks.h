#pragma once
// How indicator plots look on the chart: colours from look texts, line widths and styles,
// histogram bar colours, the indicator-pane number format, the OBV scale padding, and the
// reference lines with their zone shading. Pure rules, no chart access; usable from any
// thread.

#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorTypes.h"
#include "desktop/chart/engine/ChartTypes.h"

#include <QColor>
#include <QString>
#include <optional>
#include <vector>

namespace kx::plotting {

// "#RRGGBB", "#RRGGBBAA", "rgb(…)" or "rgba(…)"; an invalid QColor when unreadable.
QColor colorFromText(const QString& text);

// The catalogue plot of `type` with that id, or nullptr.
const indicators::PlotDef* catalogPlot(const QString& type, const QString& plotId);

// Drawing colour of a line plot: the saved colour unless it is nearly transparent (then the
// catalogue colour, for OBV its own defaults, else #2962FF).
QColor plotLineColor(const QString& type, const indicators::PlotDef& plot);
// max(1, saved width, else catalogue width, else 1), at most 4; OBV's main line at least 2.
int plotLineWidth(const QString& type, const indicators::PlotDef& plot);
// "dashed" and "dotted"; anything else (and nothing) is solid unless `fallback` says otherwise.
chart::LineStyle lineStyleFromText(const std::optional<QString>& style,
                                   chart::LineStyle fallback = chart::LineStyle::Solid);

// Colours histogram bars by the catalogue rule. The rule yields colour texts; they are
// parsed once per distinct text.
class HistogramColorizer {
public:
    explicit HistogramColorizer(indicators::PlotDef plot);
    QRgb colorFor(double value, std::optional<double> previous);

private:
    indicators::PlotDef plot_;
    QString lastText_[2];
    QRgb lastRgb_[2] = {0, 0};
};

// Series in indicator panes: minimum step 0.01 and labels with two decimals and Korean
// digit grouping.
chart::PriceFormat indicatorPaneFormat();

// OBV scale: the range widened by 8 % of its span (of its largest magnitude when the span
// is 0, else by 1).
chart::PriceRange obvPaddedRange(const chart::PriceRange& r);

// One reference line as drawn, with its role ("과열선", "중앙선" or "침체선").
struct HLinePlan {
    double price = 0;
    QColor color;
    int width = 1;
    chart::LineStyle style = chart::LineStyle::Dashed;
    QString role;
};
// The visible reference lines of an instance, in its order. A line without a label takes
// the role its price has among all the instance's lines.
std::vector<HLinePlan> visibleHLines(const indicators::IndicatorConfig& c);

// What the zone fill of a pane indicator paints.
struct ZoneLevel {
    double price = 0;
    QColor color;      // the line's colour at 25 % opacity
    bool above = true; // over line: shade above it; under line: below it
};
struct ZoneFillSpec {
    std::vector<ZoneLevel> zones;
    // Band between the over and the under line, with its colour.
    std::optional<std::pair<double, double>> band;
    QColor bandColor;
    bool empty() const { return zones.empty() && !band; }
};
// Whether an instance gets a zone fill at all: a visible over or under line, or a band
// background that is not switched off.
bool wantsZoneFill(const indicators::IndicatorConfig& c);
ZoneFillSpec zoneFillSpec(const indicators::IndicatorConfig& c);
// Band background colour: its RGB at (its alpha, or 1) × 0.4; rgba(120,123,134,0.08) without
// a colour.
QColor zoneBackgroundColor(const std::optional<indicators::HlinesBackground>& bg);
// Bollinger band fill colour: an eight-digit colour keeps its alpha, others get 0.15.
QColor bandFillColor(const indicators::HlinesBackground& bg);
// Ichimoku cloud colours, with the defaults rgba(239,83,80,0.2) and rgba(38,166,154,0.2).
QColor cloudBullishColor(const indicators::IndicatorConfig& c);
QColor cloudBearishColor(const indicators::IndicatorConfig& c);

} // namespace kx::plotting
