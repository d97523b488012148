#include "desktop/chart/engine/Renderers.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace kx::chart {

QPen stylePen(const QColor& c, double width, LineStyle style) {
    QPen pen(c, width);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::RoundJoin);
    switch (style) {
    case LineStyle::Dashed:
        pen.setDashPattern({4.0, 3.0});
        break;
    case LineStyle::Dotted:
        pen.setDashPattern({1.0, 2.0});
        break;
    case LineStyle::Solid:
        break;
    }
    return pen;
}

namespace {

void drawBars(QPainter& p, const SeriesView& v) {
    const auto& o = *v.opts;
    p.setRenderHint(QPainter::Antialiasing, false);
    if (v.type == SeriesType::Bar || v.aggregated || v.barWidth < 3) {
        // Thin bars: one vertical line per bar (plus open/close ticks for OHLC bars).
        for (int pass = 0; pass < 2; ++pass) {
            const bool up = pass == 0;
            p.setPen(QPen(up ? (v.type == SeriesType::Bar ? o.upColor : o.wickUpColor)
                             : (v.type == SeriesType::Bar ? o.downColor : o.wickDownColor),
                          1));
            const double tick = v.type == SeriesType::Bar ? std::max(1.0, std::floor(v.barWidth / 2)) : 0;
            for (const auto& b : v.bars) {
                if (b.up != up) continue;
                const double x = std::floor(b.x) + 0.5;
                p.drawLine(QPointF(x, b.high), QPointF(x, std::max(b.low, b.high + 1)));
                if (tick > 0 && !v.aggregated) {
                    p.drawLine(QPointF(x - tick, b.open), QPointF(x, b.open));
                    p.drawLine(QPointF(x, b.close), QPointF(x + tick, b.close));
                }
            }
        }
        return;
    }
    const double half = std::floor(v.barWidth / 2);
    for (int pass = 0; pass < 2; ++pass) {
        const bool up = pass == 0;
        const QColor body = up ? o.upColor : o.downColor;
        const QColor border = up ? o.borderUpColor : o.borderDownColor;
        const QColor wick = up ? o.wickUpColor : o.wickDownColor;
        p.setPen(QPen(wick, 1));
        for (const auto& b : v.bars)
            if (b.up == up) p.drawLine(QPointF(b.x + 0.5, b.high), QPointF(b.x + 0.5, b.low));
        for (const auto& b : v.bars) {
            if (b.up != up) continue;
            const double top = std::round(std::min(b.open, b.close));
            const double h = std::max(1.0, std::round(std::max(b.open, b.close)) - top);
            const QRectF r(b.x - half, top, v.barWidth, h);
            p.fillRect(r, border);
            if (v.barWidth > 4 && h > 2 && body != border) p.fillRect(r.adjusted(1, 1, -1, -1), body);
        }
    }
}

void drawPolyline(QPainter& p, const SeriesView& v, double width) {
    // Wide solid polylines are stroked as separate segments: the raster engine draws thick
    // segments directly, while a wide polyline goes through the general path stroker,
    // which is several times slower. Square caps close the joins.
    const bool segments = width > 1.5 && p.pen().style() == Qt::SolidLine;
    static thread_local std::vector<QLineF> buf;
    for (std::size_t s = 0; s < v.segments.size(); ++s) {
        const int a = v.segments[s];
        const int b = s + 1 < v.segments.size() ? v.segments[s + 1] : int(v.points.size());
        if (b - a >= 2 && segments) {
            buf.clear();
            for (int i = a + 1; i < b; ++i)
                buf.emplace_back(v.points[std::size_t(i - 1)], v.points[std::size_t(i)]);
            p.drawLines(buf.data(), int(buf.size()));
        } else if (b - a >= 2) {
            p.drawPolyline(v.points.data() + a, b - a);
        } else if (b - a == 1) {
            p.drawPoint(v.points[std::size_t(a)]);
        }
    }
}

// Closed polygon from a run of points down (or up) to a horizontal level.
void fillToLevel(QPainter& p, const SeriesView& v, double level, const QBrush& brush) {
    QPainterPath path;
    for (std::size_t s = 0; s < v.segments.size(); ++s) {
        const int a = v.segments[s];
        const int b = s + 1 < v.segments.size() ? v.segments[s + 1] : int(v.points.size());
        if (b - a < 2) continue;
        path.moveTo(v.points[std::size_t(a)].x(), level);
        for (int i = a; i < b; ++i)
            path.lineTo(v.points[std::size_t(i)]);
        path.lineTo(v.points[std::size_t(b - 1)].x(), level);
        path.closeSubpath();
    }
    p.fillPath(path, brush);
}

// Scatter plots: a dot per value, its size following the bar spacing; dense columns as
// one-pixel spans.
void drawDots(QPainter& p, const SeriesView& v, const SeriesOptions& o) {
    if (!v.columns.empty()) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(o.color, 1));
        p.drawLines(v.columns.data(), int(v.columns.size()));
    }
    if (v.points.empty()) return;
    const double r = std::clamp(v.barWidth * 0.3, 1.0, 1.0 + std::clamp(o.lineWidth, 1, 4));
    if (v.points.size() > 4000 || r < 1.5) {
        p.setRenderHint(QPainter::Antialiasing, false);
        QPen pen(o.color, std::max(1.0, std::round(2 * r)));
        pen.setCapStyle(Qt::SquareCap);
        p.setPen(pen);
        p.drawPoints(v.points.data(), int(v.points.size()));
        return;
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(o.color);
    for (const auto& pt : v.points)
        p.drawEllipse(pt, r, r);
}

void drawLineKinds(QPainter& p, const SeriesView& v, const PaneView& pane) {
    const auto& o = *v.opts;
    // Dense polylines gain nothing from antialiasing but cost a lot.
    p.setRenderHint(QPainter::Antialiasing, !v.aggregated && v.points.size() < 4000);
    if (v.type == SeriesType::Area) {
        QLinearGradient g(0, 0, 0, pane.size.height());
        g.setColorAt(0, o.topColor);
        g.setColorAt(1, o.bottomColor);
        fillToLevel(p, v, v.baseY, g);
    } else if (v.type == SeriesType::Baseline) {
        const double h = pane.size.height();
        const double base = std::clamp(v.baseY, 0.0, h);
        p.save();
        p.setClipRect(QRectF(0, 0, pane.plotWidth, base));
        QLinearGradient top(0, 0, 0, base);
        top.setColorAt(0, o.topFillColor1);
        top.setColorAt(1, o.topFillColor2);
        fillToLevel(p, v, base, top);
        p.setPen(stylePen(o.topLineColor, o.lineWidth, o.lineStyle));
        drawPolyline(p, v, o.lineWidth);
        p.setClipRect(QRectF(0, base, pane.plotWidth, h - base));
        QLinearGradient bottom(0, base, 0, h);
        bottom.setColorAt(0, o.bottomFillColor1);
        bottom.setColorAt(1, o.bottomFillColor2);
        fillToLevel(p, v, base, bottom);
        p.setPen(stylePen(o.bottomLineColor, o.lineWidth, o.lineStyle));
        drawPolyline(p, v, o.lineWidth);
        p.restore();
        return;
    }
    if (v.pointsOnly) {
        drawDots(p, v, o);
        return;
    }
    // Dense columns (several bars per pixel) are drawn one pixel wide: the band of
    // per-column extremes already shows the range, and thin lines keep the fast path.
    const int width = v.aggregated ? 1 : std::clamp(o.lineWidth, 1, 4);
    QPen pen = stylePen(o.color, width, o.lineStyle);
    if (width > 1 && o.lineStyle == LineStyle::Solid) pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (!v.columns.empty()) p.drawLines(v.columns.data(), int(v.columns.size()));
    drawPolyline(p, v, width);
}

void drawHistogram(QPainter& p, const SeriesView& v) {
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const auto& h : v.hist)
        p.fillRect(QRectF(h.x0, h.y0, h.x1 - h.x0, std::max(1.0, h.y1 - h.y0)), QColor::fromRgba(h.color));
}

void drawMarker(QPainter& p, const MarkerItem& m, const QFontMetricsF& fm) {
    const double s = m.size;
    const QPointF c = m.center;
    p.setPen(Qt::NoPen);
    p.setBrush(m.color);
    switch (m.shape) {
    case MarkerShape::ArrowUp: {
        const QPointF pts[] = {{c.x(), c.y() - s / 2},         {c.x() + s / 2, c.y()},
                               {c.x() + s / 5, c.y()},         {c.x() + s / 5, c.y() + s / 2},
                               {c.x() - s / 5, c.y() + s / 2}, {c.x() - s / 5, c.y()},
                               {c.x() - s / 2, c.y()}};
        p.drawPolygon(pts, 7);
        break;
    }
    case MarkerShape::ArrowDown: {
        const QPointF pts[] = {{c.x(), c.y() + s / 2},         {c.x() + s / 2, c.y()},
                               {c.x() + s / 5, c.y()},         {c.x() + s / 5, c.y() - s / 2},
                               {c.x() - s / 5, c.y() - s / 2}, {c.x() - s / 5, c.y()},
                               {c.x() - s / 2, c.y()}};
        p.drawPolygon(pts, 7);
        break;
    }
    case MarkerShape::Circle:
        p.drawEllipse(c, s / 2, s / 2);
        break;
    case MarkerShape::Square:
        p.drawRect(QRectF(c.x() - s / 2, c.y() - s / 2, s, s));
        break;
    }
    if (m.text.isEmpty()) return;
    p.setPen(m.color);
    const double w = fm.horizontalAdvance(m.text);
    const double y = m.textAbove ? c.y() - s / 2 - 3 - fm.descent() : c.y() + s / 2 + 3 + fm.ascent();
    p.drawText(QPointF(c.x() - w / 2, y), m.text);
}

void drawAxisLabel(QPainter& p, const PaneView& v, double y, const QString& text, const QColor& bg,
                   const QColor& fg, const QFontMetricsF& fm) {
    const double h = fm.height() + 6;
    const double top = std::clamp(y - h / 2, 0.0, std::max(0.0, v.size.height() - h));
    const QRectF r(v.plotWidth, top, v.size.width() - v.plotWidth, h);
    p.fillRect(r, bg);
    p.setPen(fg);
    p.drawText(r.adjusted(8, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
}

} // namespace

void drawPane(QPainter& p, const PaneView& v, const std::function<void(QPainter&)>& beneath) {
    const QRectF plot(0, 0, v.plotWidth, v.size.height());
    p.fillRect(QRectF(QPointF(0, 0), v.size), v.background);
    if (v.size.height() < 1) return;
    p.setFont(v.font);
    const QFontMetricsF fm(v.font);
    p.save();
    p.setClipRect(plot);
    if (v.gridVisible && v.grid.alpha() > 0) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(v.grid, 1));
        for (double y : v.gridY)
            p.drawLine(QPointF(0, std::floor(y) + 0.5), QPointF(v.plotWidth, std::floor(y) + 0.5));
        for (double x : v.gridX)
            p.drawLine(QPointF(std::floor(x) + 0.5, 0), QPointF(std::floor(x) + 0.5, v.size.height()));
    }
    if (beneath) beneath(p);
    for (std::size_t i = 0; i < v.seriesCount; ++i) {
        const auto& s = v.series[i];
        switch (s.type) {
        case SeriesType::Candlestick:
        case SeriesType::Bar:
            drawBars(p, s);
            break;
        case SeriesType::Histogram:
            drawHistogram(p, s);
            break;
        case SeriesType::Line:
        case SeriesType::Area:
        case SeriesType::Baseline:
            drawLineKinds(p, s, v);
            break;
        }
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const auto& l : v.priceLines) {
        if (!l.line) continue;
        p.setPen(stylePen(l.color, l.width, l.style));
        const double y = std::floor(l.y) + (l.width % 2 ? 0.5 : 0);
        p.drawLine(QPointF(0, y), QPointF(v.plotWidth, y));
        if (!l.title.isEmpty()) {
            p.setPen(l.color);
            const double w = fm.horizontalAdvance(l.title);
            p.drawText(QPointF(v.plotWidth - w - 6, y - 3 - fm.descent()), l.title);
        }
    }
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const auto& m : v.markers)
        drawMarker(p, m, fm);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (const auto& t : v.titles) {
        const double w = fm.horizontalAdvance(t.text);
        p.setPen(t.color);
        p.drawText(QPointF(v.plotWidth - w - 6, t.y + fm.ascent() / 2 - 1), t.text);
    }
    p.restore();

    // Price axis.
    const QRectF axis(v.plotWidth, 0, v.size.width() - v.plotWidth, v.size.height());
    p.setPen(QPen(v.border, 1));
    p.drawLine(QPointF(axis.left() + 0.5, 0), QPointF(axis.left() + 0.5, v.size.height()));
    if (!v.hasAxis) return;
    p.setPen(v.text);
    for (const auto& t : v.ticks) {
        if (t.y < fm.height() / 2 - 1 || t.y > v.size.height() - fm.height() / 2 + 1) continue;
        p.drawLine(QPointF(axis.left(), std::floor(t.y) + 0.5),
                   QPointF(axis.left() + 4, std::floor(t.y) + 0.5));
        p.drawText(QPointF(axis.left() + 8, t.y + fm.ascent() / 2 - 1), t.label);
    }
    for (const auto& l : v.axisLabels)
        drawAxisLabel(p, v, l.y, l.text, l.background, l.foreground, fm);
}

void drawTimeAxis(QPainter& p, const TimeAxisView& v) {
    p.fillRect(QRectF(QPointF(0, 0), v.size), v.background);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(v.border, 1));
    p.drawLine(QPointF(0, 0.5), QPointF(v.size.width(), 0.5));
    p.setFont(v.font);
    const QFontMetricsF fm(v.font);
    p.setPen(v.text);
    for (const auto& t : v.ticks) {
        const double w = fm.horizontalAdvance(t.label);
        const double x = std::clamp(t.x - w / 2, 2.0, std::max(2.0, v.size.width() - w - 2));
        p.drawLine(QPointF(std::floor(t.x) + 0.5, 0), QPointF(std::floor(t.x) + 0.5, 4));
        if (tickWeight(t.kind) >= tickWeight(TickMarkKind::Day)) {
            QFont bold = v.font;
            bold.setBold(true);
            p.setFont(bold);
            p.drawText(QPointF(x, 5 + fm.ascent()), t.label);
            p.setFont(v.font);
        } else {
            p.drawText(QPointF(x, 5 + fm.ascent()), t.label);
        }
    }
}

namespace {
// Dashed crosshair lines as short solid segments: stroking a dashed pen costs far more.
void dashedLine(QPainter& p, QPointF a, QPointF b, std::vector<QLineF>& buf) {
    constexpr double on = 4, period = 7;
    buf.clear();
    const double len = std::hypot(b.x() - a.x(), b.y() - a.y());
    if (len <= 0) return;
    const QPointF d((b.x() - a.x()) / len, (b.y() - a.y()) / len);
    for (double t = 0; t < len; t += period)
        buf.emplace_back(a + d * t, a + d * std::min(t + on - 1, len));
    p.drawLines(buf.data(), int(buf.size()));
}

// One antialiased dot image per colour and radius, drawn by blitting.
const QImage& dotImage(const QColor& c, double r, qreal dpr) {
    struct Key {
        QRgb rgb;
        int r10;
        int dpr10;
        bool operator==(const Key&) const = default;
    };
    static std::vector<std::pair<Key, QImage>> cache;
    const Key key{c.rgba(), int(std::lround(r * 10)), int(std::lround(dpr * 10))};
    for (const auto& [k, img] : cache)
        if (k == key) return img;
    const double side = 2 * r + 4;
    QImage img(QSize(int(std::ceil(side * dpr)), int(std::ceil(side * dpr))),
               QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    img.fill(Qt::transparent);
    QPainter ip(&img);
    ip.setRenderHint(QPainter::Antialiasing, true);
    ip.setPen(QPen(Qt::white, 1.5));
    ip.setBrush(c);
    ip.drawEllipse(QPointF(side / 2, side / 2), r, r);
    ip.end();
    if (cache.size() > 64) cache.erase(cache.begin());
    cache.emplace_back(key, std::move(img));
    return cache.back().second;
}
} // namespace

void drawCrosshair(QPainter& p, const CrosshairView& v) {
    if (!v.visible) return;
    static thread_local std::vector<QLineF> dashes;
    p.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(v.color, 0);
    pen.setCosmetic(true);
    p.setPen(pen);
    const double x = std::floor(v.x) + 0.5, y = std::floor(v.y) + 0.5;
    dashedLine(p, QPointF(x, v.top), QPointF(x, v.bottom), dashes);
    if (!v.hLine.isEmpty()) dashedLine(p, QPointF(v.hLine.left(), y), QPointF(v.hLine.right(), y), dashes);
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    for (const auto& d : v.dots) {
        const QImage& img = dotImage(d.color, d.r, dpr);
        const double half = (2 * d.r + 4) / 2;
        p.drawImage(QPointF(d.c.x() - half, d.c.y() - half), img);
    }
    p.setFont(v.font);
    if (!v.priceText.isEmpty()) {
        p.fillRect(v.priceLabel, v.labelBackground);
        p.setPen(v.labelText);
        p.drawText(v.priceLabel.adjusted(8, 0, -4, 0), Qt::AlignLeft | Qt::AlignVCenter, v.priceText);
    }
    if (!v.timeText.isEmpty()) {
        p.fillRect(v.timeLabel, v.labelBackground);
        p.setPen(v.labelText);
        p.drawText(v.timeLabel, Qt::AlignCenter, v.timeText);
    }
}

} // namespace kx::chart
