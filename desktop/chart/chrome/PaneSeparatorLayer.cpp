/*
 * Reads separator styles from stored JSON, works out where lines go between stacked panes and
 * paints them on an overlay. Parsing yields one style for the border between main and indicator
 * panes and one for borders between indicator panes; paneSeparatorLines picks between them by pane
 * index and attaches the chosen style to each line. The widget just draws the lines last given to
 * setLines, so a changed layout or option needs a new calculation and another call.
 */
#include "desktop/chart/chrome/PaneSeparatorLayer.h"

#include "core/indicators/PlotColors.h"

#include <QJsonObject>
#include <QPainter>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kx::chrome {

// Unknown theme names get the last colour. The opacities round to 20 (0.08 × 255 = 20.4) and 38
// (0.15 × 255 = 38.25).
QColor defaultPaneSeparatorColor(const QString& theme) {
    if (theme == u"light"_s) return QColor(0, 0, 0, qRound(0.08 * 255));
    if (theme == u"blue"_s) return QColor(94, 181, 255, qRound(0.15 * 255));
    return QColor(122, 162, 247, qRound(0.15 * 255));
}

PaneSeparatorOptions defaultPaneSeparatorOptions(const QString& theme) {
    PaneSeparatorStyle s;
    s.color = defaultPaneSeparatorColor(theme);
    return {s, s};
}

namespace {

// Fields fall back one by one, so a bad entry does not discard the others. Widths are rounded,
// then limited to 1 to 4: 2.6 becomes 3 and 9 becomes 4. A missing or unknown line style means
// solid.
PaneSeparatorStyle parseStyle(const QJsonObject& o, const QString& theme) {
    PaneSeparatorStyle s;
    s.color = defaultPaneSeparatorColor(theme);
    if (o.value(u"visible"_s).isBool()) s.visible = o.value(u"visible"_s).toBool();
    if (const auto c = indicators::parseColor(o.value(u"color"_s).toString()))
        s.color = QColor(c->r, c->g, c->b, std::clamp(int(std::lround(c->a * 255)), 0, 255));
    // The finite check comes before rounding because lround has no defined result for infinity or
    // NaN.
    if (const QJsonValue w = o.value(u"width"_s); w.isDouble() && std::isfinite(w.toDouble()))
        s.width = std::clamp(int(std::lround(w.toDouble())), 1, 4);
    const QString style = o.value(u"lineStyle"_s).toString();
    s.lineStyle = style == u"dashed"_s   ? chart::LineStyle::Dashed
                  : style == u"dotted"_s ? chart::LineStyle::Dotted
                                         : chart::LineStyle::Solid;
    return s;
}

} // namespace

PaneSeparatorOptions parsePaneSeparatorOptions(const QJsonValue& stored, const QString& theme) {
    const QJsonObject o = stored.toObject();
    // A flat object holding one style applies to both kinds of border. Anything that is not an
    // object reads as empty and ends in the fallbacks.
    if (o.contains(u"visible"_s) && !o.contains(u"mainToIndicator"_s)) {
        const PaneSeparatorStyle both = parseStyle(o, theme);
        return {both, both};
    }
    return {parseStyle(o.value(u"mainToIndicator"_s).toObject(), theme),
            parseStyle(o.value(u"indicatorToIndicator"_s).toObject(), theme)};
}

// Panes of 8 pixels or less are left out first, so a line is placed between the neighbours that
// remain. The given order does not matter, as the panes are sorted by top.
std::vector<SeparatorLine> paneSeparatorLines(const std::vector<PaneLayout>& panes, int firstIndicatorPane,
                                              const PaneSeparatorOptions& options) {
    std::vector<PaneLayout> tall;
    for (const auto& p : panes)
        if (p.height > 8) tall.push_back(p);
    std::sort(tall.begin(), tall.end(),
              [](const PaneLayout& a, const PaneLayout& b) { return a.top < b.top; });
    std::vector<SeparatorLine> out;
    for (std::size_t i = 1; i < tall.size(); ++i) {
        const PaneLayout& upper = tall[i - 1];
        const PaneLayout& lower = tall[i];
        if (lower.paneIndex < firstIndicatorPane) continue;
        const PaneSeparatorStyle& s =
            upper.paneIndex < firstIndicatorPane ? options.mainToIndicator : options.indicatorToIndicator;
        if (!s.visible) continue;
        // Half the width is added because a pen is centred on its line: below a pane ending at
        // 300, a width of 2 gives y = 301 and covers 300 to 302.
        out.push_back({upper.top + upper.height + s.width / 2.0, s});
    }
    return out;
}

// Qt measures dash patterns in pen widths, so dividing keeps the lengths constant in pixels.
// Dashed at width 2 gives 3 and 2, that is 6 pixels on and 4 off. An empty list means a solid
// line.
QList<qreal> separatorDashPattern(chart::LineStyle style, int width) {
    const qreal w = std::max(1, width);
    switch (style) {
    case chart::LineStyle::Dashed:
        return {6 / w, 4 / w};
    case chart::LineStyle::Dotted:
        return {2 / w, 3 / w};
    case chart::LineStyle::Solid:
        break;
    }
    return {};
}

PaneSeparatorLayer::PaneSeparatorLayer(QWidget* parent)
    : QWidget(parent) {
    // The overlay must not take mouse input from the panes beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void PaneSeparatorLayer::setLines(std::vector<SeparatorLine> lines) {
    lines_ = std::move(lines);
    update();
}

void PaneSeparatorLayer::paintEvent(QPaintEvent*) {
    if (lines_.empty()) return;
    QPainter p(this);
    for (const auto& l : lines_) {
        QPen pen(l.style.color, l.style.width);
        // QPen's default square cap would lengthen each dash by half the width at both ends; at
        // width 4 that would close the 3-pixel gaps of a dotted line.
        pen.setCapStyle(Qt::FlatCap);
        const auto dash = separatorDashPattern(l.style.lineStyle, l.style.width);
        if (!dash.isEmpty()) pen.setDashPattern(dash);
        p.setPen(pen);
        p.drawLine(QPointF(0, l.y), QPointF(width(), l.y));
    }
}

} // namespace kx::chrome
