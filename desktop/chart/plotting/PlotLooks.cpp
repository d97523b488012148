/*
 * Settles colours, widths and styles from what the instance saved, then the catalogue where it
 * applies, then a fixed fallback. colorFromText returns an invalid QColor for unreadable text, and
 * its callers test for that to take their own default. visibleHLines gives each line it returns a
 * full look and a role, and both wantsZoneFill and zoneFillSpec pick the over and under lines by
 * that role. Only HistogramColorizer keeps state between calls, a two-entry cache without a lock,
 * so one instance must not be used from two threads at once.
 */
#include "desktop/chart/plotting/PlotLooks.h"

#include "core/indicators/HLineRoles.h"
#include "core/indicators/IndicatorRegistry.h"
#include "core/indicators/PlotColors.h"
#include "desktop/chart/engine/Formatters.h"

#include <algorithm>
#include <cmath>

namespace kx::plotting {

using namespace indicators;
using namespace Qt::StringLiterals;

QColor colorFromText(const QString& text) {
    const auto c = parseColor(text);
    if (!c) return {};
    // QColor becomes invalid when a channel is out of range, so the values are clamped first: a
    // red of 300 is drawn as 255 instead of losing the whole colour.
    QColor q(std::clamp(c->r, 0, 255), std::clamp(c->g, 0, 255), std::clamp(c->b, 0, 255));
    q.setAlphaF(float(std::clamp(c->a, 0.0, 1.0)));
    return q;
}

const PlotDef* catalogPlot(const QString& type, const QString& plotId) {
    const IndicatorDef* def = getIndicatorDef(type);
    if (!def) return nullptr;
    for (const auto& p : def->plots)
        if (p.id == plotId) return &p;
    return nullptr;
}

QColor plotLineColor(const QString& type, const PlotDef& plot) {
    QString fallback;
    // An empty catalogue colour counts as none, so OBV's own colours come into play only when the
    // catalogue offers nothing for the plot.
    if (const PlotDef* cat = catalogPlot(type, plot.id); cat && !cat->color.isEmpty())
        fallback = cat->color;
    else if (type == "OBV"_L1)
        fallback = plot.id == "plot0"_L1 ? u"#2196F3"_s : plot.id == "plot1"_L1 ? u"#FF9800"_s : u"#2962FF"_s;
    else
        fallback = QString::fromLatin1(DEFAULT_PLOT_COLOR);
    const QColor c = colorFromText(resolvePlotLineColor(plot.color, fallback));
    return c.isValid() ? c : QColor(0x29, 0x62, 0xFF);
}

int plotLineWidth(const QString& type, const PlotDef& plot) {
    int w = 1;
    if (plot.lineWidth)
        w = *plot.lineWidth;
    else if (const PlotDef* cat = catalogPlot(type, plot.id); cat && cat->lineWidth)
        w = *cat->lineWidth;
    // A saved width of 9 becomes 4. A saved 0 becomes 1, or 2 for OBV's plot0 through the next
    // line.
    w = std::clamp(w, 1, 4);
    if (type == "OBV"_L1 && plot.id == "plot0"_L1) w = std::max(w, 2);
    return w;
}

chart::LineStyle lineStyleFromText(const std::optional<QString>& style, chart::LineStyle fallback) {
    // The fallback serves only absent or blank text. Unknown text ends as solid even when the
    // caller passed dashed.
    if (!style || style->trimmed().isEmpty()) return fallback;
    const QString s = style->trimmed().toLower();
    if (s == "dashed"_L1) return chart::LineStyle::Dashed;
    if (s == "dotted"_L1) return chart::LineStyle::Dotted;
    return chart::LineStyle::Solid;
}

HistogramColorizer::HistogramColorizer(PlotDef plot)
    : plot_(std::move(plot)) {}

QRgb HistogramColorizer::colorFor(double value, std::optional<double> previous) {
    const QString text = histogramBarColor(value, previous, plot_);
    // A hit returns without reordering the slots. After texts A, B, A, a new C pushes out A,
    // because A was parsed first, even though it was used last.
    for (int i = 0; i < 2; ++i)
        if (text == lastText_[i]) return lastRgb_[i];
    QColor c = colorFromText(text);
    if (!c.isValid()) c = QColor(0x26, 0xA6, 0x9A, 0x88);
    // The newer text replaces the older cache slot; a histogram alternates two colours.
    lastText_[1] = lastText_[0];
    lastRgb_[1] = lastRgb_[0];
    lastText_[0] = text;
    lastRgb_[0] = c.rgba();
    return lastRgb_[0];
}

chart::PriceFormat indicatorPaneFormat() {
    chart::PriceFormat f;
    f.kind = chart::PriceFormat::Kind::Custom;
    f.minMove = 0.01;
    f.precision = 2;
    f.formatter = [](double v) { return chart::formatGrouped(v, 2); };
    return f;
}

chart::PriceRange obvPaddedRange(const chart::PriceRange& r) {
    if (!r.valid()) return r;
    const double span = r.max - r.min;
    // A range of 100 to 200 gets a pad of 8 and becomes 92 to 208. A flat range has no span to
    // scale from: 50 to 50 becomes 46 to 54, and 0 to 0 becomes -1 to 1.
    double pad = span * 0.08;
    if (!(span > 0)) {
        const double mag = std::max(std::abs(r.max), std::abs(r.min));
        pad = mag > 0 ? mag * 0.08 : 1;
    }
    return {r.min - pad, r.max + pad};
}

std::vector<HLinePlan> visibleHLines(const IndicatorConfig& c) {
    std::vector<HLinePlan> out;
    if (!c.hlines) return out;
    // Prices are gathered from hidden lines too, so hiding one line does not change the role
    // worked out for the others.
    QList<double> prices;
    for (const auto& h : *c.hlines)
        prices << h.price;
    for (const auto& h : *c.hlines) {
        if (!h.isVisible()) continue;
        HLinePlan p;
        p.price = h.price;
        p.color = colorFromText(h.color);
        if (!p.color.isValid()) p.color = QColor(0x60, 0x7D, 0x8B);
        p.width = std::clamp(h.lineWidth.value_or(1), 1, 4);
        p.style = lineStyleFromText(h.lineStyle, chart::LineStyle::Dashed);
        // A label decides the role ahead of the price; the price is consulted only when the
        // trimmed, canonical label is empty.
        const QString label = h.label ? canonicalHLineLabel(h.label->trimmed()) : QString();
        p.role = label.isEmpty() ? getHLineLabel(h.price, prices) : label;
        out.push_back(p);
    }
    return out;
}

bool wantsZoneFill(const IndicatorConfig& c) {
    // An absent background setting counts as switched on, so the lines are not looked at.
    // zoneFillSpec can still come back empty for such an instance, for example when it has no
    // reference lines.
    if (!c.hlinesBackground || c.hlinesBackground->visible) return true;
    for (const auto& h : visibleHLines(c))
        if (h.role == QString::fromUtf8(HLINE_OVER) || h.role == QString::fromUtf8(HLINE_UNDER)) return true;
    return false;
}

ZoneFillSpec zoneFillSpec(const IndicatorConfig& c) {
    ZoneFillSpec spec;
    std::optional<double> over, under;
    for (const auto& h : visibleHLines(c)) {
        const bool isOver = h.role == QString::fromUtf8(HLINE_OVER);
        const bool isUnder = h.role == QString::fromUtf8(HLINE_UNDER);
        if (!isOver && !isUnder) continue;
        QColor z = h.color;
        z.setAlphaF(0.25f);
        spec.zones.push_back({h.price, z, isOver});
        // Only the first over and the first under line bound the band; later ones add just their
        // own zone. Over lines at 70 and 80 with an under line at 30 give three zones and a band
        // between 70 and 30.
        if (isOver && !over) over = h.price;
        if (isUnder && !under) under = h.price;
    }
    const bool background = !c.hlinesBackground || c.hlinesBackground->visible;
    if (background && over && under) {
        spec.band = std::make_pair(*over, *under);
        spec.bandColor = zoneBackgroundColor(c.hlinesBackground);
    }
    return spec;
}

QColor zoneBackgroundColor(const std::optional<HlinesBackground>& bg) {
    const QColor c = bg ? colorFromText(bg->color) : QColor();
    // This constructor takes alpha as 0 to 255, so 0.08 × 255 = 20.4 is stored as 20.
    if (!c.isValid()) return QColor(120, 123, 134, int(std::lround(0.08 * 255)));
    QColor out = c;
    out.setAlphaF(float(c.alphaF() * 0.4));
    return out;
}

QColor bandFillColor(const HlinesBackground& bg) {
    const QString text = bg.color.trimmed();
    QColor c = colorFromText(text);
    if (!c.isValid()) c = colorFromText(QString::fromLatin1(DEFAULT_BB_BAND_BACKGROUND));
    // Read from the text because a parsed colour cannot tell a written full alpha from a missing
    // one: #2962FFFF stays opaque while #2962FF drops to 0.15.
    const bool ownAlpha =
        (text.startsWith(u'#') && text.size() == 9) || text.startsWith("rgba"_L1, Qt::CaseInsensitive);
    if (!ownAlpha) c.setAlphaF(0.15f);
    return c;
}

namespace {
QColor cloudColor(const QString& text, QColor fallback) {
    const QColor c = colorFromText(text);
    return c.isValid() ? c : fallback;
}
} // namespace

QColor cloudBullishColor(const IndicatorConfig& c) {
    // The fallback applies only when the resolved text cannot be parsed; its alpha of 51 is 0.2 ×
    // 255.
    return cloudColor(resolveIchimokuCloudColors(c.cloudColors).bullishColor, QColor(239, 83, 80, 51));
}

QColor cloudBearishColor(const IndicatorConfig& c) {
    return cloudColor(resolveIchimokuCloudColors(c.cloudColors).bearishColor, QColor(38, 166, 154, 51));
}

} // namespace kx::plotting
