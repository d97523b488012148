#include "desktop/chart/engine/SceneViews.h"

#include "desktop/chart/engine/ChartModel.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace kx::chart {

QFont chartFont(const ChartOptions& o) {
    QFont f = o.fontFamily.isEmpty() ? QFont() : QFont(o.fontFamily);
    f.setPixelSize(o.fontSize);
    return f;
}

namespace {

QColor contrastText(const QColor& bg) {
    const double l = 0.299 * bg.redF() + 0.587 * bg.greenF() + 0.114 * bg.blueF();
    return l > 0.6 ? QColor(0x13, 0x17, 0x22) : QColor(Qt::white);
}

QColor opaque(QColor c) {
    c.setAlpha(255);
    return c;
}

struct Range {
    int i0, i1;
};

// Calls f(x, first, last) for every pixel column of [r.i0, r.i1] holding at least one
// index, with x the column's centre. Index bounds come from arithmetic, not per bar.
template <class F> void forEachColumn(const TimeScale& ts, Range r, F&& f) {
    const double spacing = ts.barSpacing();
    const double x0 = ts.logicalToX(0);
    int i = r.i0;
    while (i <= r.i1) {
        const double col = std::floor(x0 + i * spacing);
        // Last index whose x still falls in this column.
        int last = int(std::floor((col + 1 - x0) / spacing - 1e-9));
        last = std::clamp(last, i, r.i1);
        while (last < r.i1 && std::floor(x0 + (last + 1) * spacing) == col)
            ++last;
        f(col + 0.5, i, last);
        i = last + 1;
    }
}

Range visibleIndices(const ChartModel& m, const Series& s) {
    const auto r = m.timeScale().visibleLogicalRange();
    const int i0 = std::max({0, s.first, int(std::floor(r.from)) - 1});
    const int i1 = std::min({m.timeScale().size() - 1, s.last, int(std::ceil(r.to)) + 1});
    return {i0, i1};
}

void buildBars(const ChartModel& m, const Series& s, const PriceScale& sc, Range r, SeriesView& v) {
    const auto& ts = m.timeScale();
    const double spacing = ts.barSpacing();
    v.aggregated = spacing < 1.0;
    v.barWidth = std::max(1.0, std::floor(spacing * 0.8));
    if (v.barWidth >= 3 && int(v.barWidth) % 2 == 0) v.barWidth -= 1; // odd widths keep the wick centred
    const auto &o = s.col[0], &h = s.col[1], &l = s.col[2], &c = s.col[3];
    if (!v.aggregated) {
        for (int i = r.i0; i <= r.i1; ++i) {
            const auto k = std::size_t(i);
            if (!isNum(c[k])) continue;
            v.bars.push_back({std::round(ts.logicalToX(i)), sc.priceToY(o[k]), sc.priceToY(h[k]),
                              sc.priceToY(l[k]), sc.priceToY(c[k]), c[k] >= o[k]});
        }
        return;
    }
    // Below one pixel per bar: one bar per pixel column with the column's extremes, so a
    // spike anywhere in the column stays visible. Prices are aggregated before converting.
    forEachColumn(ts, r, [&](double x, int a, int b) {
        double co = kNaN, cc = kNaN;
        for (int i = a; i <= b && !isNum(co); ++i)
            co = isNum(c[std::size_t(i)]) ? o[std::size_t(i)] : kNaN;
        for (int i = b; i >= a && !isNum(cc); --i)
            cc = c[std::size_t(i)];
        const PriceRange range = s.minmax.query(l, h, a, b);
        const double ch = range.max, cl = range.min;
        if (isNum(co) && range.valid())
            v.bars.push_back(
                {x, sc.priceToY(co), sc.priceToY(ch), sc.priceToY(cl), sc.priceToY(cc), cc >= co});
    });
}

void buildLine(const ChartModel& m, const Series& s, const PriceScale& sc, Range r, SeriesView& v) {
    const auto& ts = m.timeScale();
    const double spacing = ts.barSpacing();
    const auto& val = s.col[0];
    const bool bridge = s.type == SeriesType::Line && s.opts.connectGaps;
    const bool dots = s.type == SeriesType::Line && s.opts.pointsOnly;
    v.aggregated = spacing < 1.0;
    v.barWidth = spacing;
    v.pointsOnly = dots;
    bool inRun = false;
    double prevY = 0;
    auto add = [&](double x, double price) {
        const double y = sc.priceToY(price);
        if (!isNum(y)) {
            inRun = false;
            return;
        }
        if (!inRun) {
            v.segments.push_back(int(v.points.size()));
            inRun = !dots;
        }
        v.points.emplace_back(x, y);
    };
    if (!v.aggregated) {
        for (int i = r.i0; i <= r.i1; ++i) {
            const double p = val[std::size_t(i)];
            if (!isNum(p)) {
                inRun = inRun && bridge;
                continue;
            }
            add(ts.logicalToX(i), p);
        }
        return;
    }
    forEachColumn(ts, r, [&](double x, int a, int b) {
        const PriceRange range = s.minmax.query(val, val, a, b);
        const double lo = range.min, hi = range.max;
        if (!range.valid()) {
            inRun = inRun && bridge; // a column without values breaks the line unless bridged
            return;
        }
        if (dots) {
            // Scatter: the column's spread as a short vertical span, never joined.
            const double y1 = sc.priceToY(lo), y2 = sc.priceToY(hi);
            if (isNum(y1) && isNum(y2)) v.columns.emplace_back(x, y1, x, std::min(y2, y1 - 1));
            return;
        }
        double first = kNaN, last = kNaN;
        for (int i = a; i <= b && !isNum(first); ++i)
            first = val[std::size_t(i)];
        for (int i = b; i >= a && !isNum(last); --i)
            last = val[std::size_t(i)];
        if (s.type == SeriesType::Line) {
            // One vertical span per column, stretched to meet the previous column's last
            // value so the line stays connected.
            double y1 = sc.priceToY(lo), y2 = sc.priceToY(hi);
            const double yLast = sc.priceToY(last);
            if (!isNum(y1) || !isNum(y2) || !isNum(yLast)) {
                inRun = false;
                return;
            }
            if (inRun) {
                y1 = std::max(y1, prevY);
                y2 = std::min(y2, prevY);
            }
            v.columns.emplace_back(x, y1, x, y2);
            prevY = yLast;
            inRun = true;
            return;
        }
        // All four points share the column's x, so the drawn span is lo..hi whatever their
        // order; first and last connect the neighbouring columns.
        add(x, first);
        add(x, lo);
        add(x, hi);
        add(x, last);
    });
}

void buildHistogram(const ChartModel& m, const Series& s, const PriceScale& sc, Range r, SeriesView& v) {
    const auto& ts = m.timeScale();
    const double spacing = ts.barSpacing();
    const auto& val = s.col[0];
    const double base = s.opts.histogramBase;
    v.baseY = sc.priceToY(base);
    if (!isNum(v.baseY)) v.baseY = sc.height();
    const QRgb def = s.opts.color.rgba();
    auto colorAt = [&](std::size_t k) {
        return (!s.colors.empty() && qAlpha(s.colors[k])) ? s.colors[k] : def;
    };
    v.aggregated = spacing < 2.0;
    if (!v.aggregated) {
        const double w = std::max(1.0, std::floor(spacing * 0.8));
        for (int i = r.i0; i <= r.i1; ++i) {
            const auto k = std::size_t(i);
            if (!isNum(val[k])) continue;
            const double x = std::round(ts.logicalToX(i) - w / 2);
            const double y = sc.priceToY(val[k]);
            if (isNum(y))
                v.hist.push_back({x, x + w, std::min(y, v.baseY), std::max(y, v.baseY), colorAt(k)});
        }
        return;
    }
    forEachColumn(ts, r, [&](double x, int a, int b) {
        const PriceRange range = s.minmax.query(val, val, a, b);
        if (!range.valid()) return;
        const double ext = std::abs(range.max - base) >= std::abs(range.min - base) ? range.max : range.min;
        QRgb extColor = def;
        for (int i = a; i <= b; ++i)
            if (val[std::size_t(i)] == ext) {
                extColor = colorAt(std::size_t(i)); // the colour of the bar that sets the column
                break;
            }
        const double y = sc.priceToY(ext);
        if (isNum(y))
            v.hist.push_back({x - 0.5, x + 0.5, std::min(y, v.baseY), std::max(y, v.baseY), extColor});
    });
}

QColor lastValueColor(const Series& s) {
    if (s.isBarKind()) {
        const auto k = std::size_t(s.last);
        return s.col[3][k] >= s.col[0][k] ? s.opts.upColor : s.opts.downColor;
    }
    if (s.type == SeriesType::Histogram && !s.colors.empty() && qAlpha(s.colors[std::size_t(s.last)]))
        return QColor::fromRgba(s.colors[std::size_t(s.last)]);
    if (s.type == SeriesType::Baseline)
        return s.col[0][std::size_t(s.last)] >= s.opts.baseValue ? s.opts.topLineColor
                                                                 : s.opts.bottomLineColor;
    return s.opts.color;
}

void buildMarkers(const ChartModel& m, const Series& s, const PriceScale& sc, PaneView& out) {
    const auto& ts = m.timeScale();
    if (s.markers.empty() || ts.size() == 0) return;
    const double size = std::clamp(ts.barSpacing() * 0.9, 7.0, 12.0);
    const double gap = 4;
    const auto r = ts.visibleLogicalRange();
    // Markers on one bar stack outward from the bar in list order.
    int lastIndex = -1;
    double aboveOffset = 0, belowOffset = 0;
    for (const auto& mk : s.markers) {
        const double l = ts.timeToLogical(mk.time);
        if (!isNum(l) || l < r.from - 2 || l > r.to + 2) continue;
        const int idx = std::clamp(int(std::lround(l)), 0, ts.size() - 1);
        if (idx != lastIndex) {
            lastIndex = idx;
            aboveOffset = belowOffset = 0;
        }
        const double x = ts.logicalToX(l);
        const int bi = s.presentAtOrBefore(idx);
        double hiY = kNaN, loY = kNaN;
        if (bi >= 0) {
            hiY = sc.priceToY(s.highCol()[std::size_t(bi)]);
            loY = sc.priceToY(s.lowCol()[std::size_t(bi)]);
        }
        if (!isNum(hiY) || !isNum(loY)) continue;
        MarkerItem it{QPointF(x, 0), mk.shape, mk.color, size, mk.text, true};
        switch (mk.position) {
        case MarkerPosition::AboveBar:
            it.center.setY(hiY - gap - aboveOffset - size / 2);
            aboveOffset += size + gap + (mk.text.isEmpty() ? 0 : m.lineHeight());
            it.textAbove = true;
            break;
        case MarkerPosition::BelowBar:
            it.center.setY(loY + gap + belowOffset + size / 2);
            belowOffset += size + gap + (mk.text.isEmpty() ? 0 : m.lineHeight());
            it.textAbove = false;
            break;
        case MarkerPosition::InBar:
            it.center.setY((hiY + loY) / 2);
            break;
        }
        out.markers.push_back(std::move(it));
    }
}

} // namespace

void buildPaneView(const ChartModel& m, int pane, PaneView& out) {
    const auto& o = m.options();
    const auto* g = m.paneGeometry(pane);
    out.seriesCount = 0;
    out.gridX.clear();
    out.gridY.clear();
    out.priceLines.clear();
    out.markers.clear();
    out.ticks.clear();
    out.axisLabels.clear();
    out.titles.clear();
    if (!g) return;
    out.size = g->rect.size();
    out.plotWidth = g->plot.width();
    out.background = o.background;
    out.text = o.text;
    out.grid = o.grid;
    out.border = o.border;
    out.gridVisible = o.gridVisible;
    out.font = chartFont(o);
    const auto* axis = m.axisScale(pane);
    out.hasAxis = axis != nullptr;
    out.ticks = m.priceTicks(pane);
    for (const auto& t : out.ticks)
        out.gridY.push_back(t.y);
    for (const auto& t : m.timeTicks())
        out.gridX.push_back(t.x);

    for (SeriesId id : m.paneSeries(pane)) {
        const Series* s = m.series(id);
        if (!s || !s->opts.visible) continue;
        const auto* sc = m.priceScale(pane, s->opts.priceScaleId);
        if (!sc || !sc->hasRange()) continue;
        if (out.series.size() <= out.seriesCount) out.series.emplace_back();
        SeriesView& v = out.series[out.seriesCount++];
        v.clear();
        v.id = id;
        v.type = s->type;
        v.opts = &s->opts;
        if (s->first >= 0) {
            Range r = visibleIndices(m, *s);
            if (s->type == SeriesType::Line && s->opts.connectGaps && !s->opts.pointsOnly) {
                // A bridged line enters and leaves the view from its nearest points outside.
                if (const int before = s->presentAtOrBefore(r.i0); before >= 0) r.i0 = before;
                if (const int after = s->presentAtOrAfter(r.i1); after >= 0) r.i1 = after;
            }
            switch (s->type) {
            case SeriesType::Candlestick:
            case SeriesType::Bar:
                buildBars(m, *s, *sc, r, v);
                break;
            case SeriesType::Histogram:
                buildHistogram(m, *s, *sc, r, v);
                break;
            case SeriesType::Line:
            case SeriesType::Area:
            case SeriesType::Baseline:
                buildLine(m, *s, *sc, r, v);
                v.baseY = s->type == SeriesType::Area ? out.size.height() : sc->priceToY(s->opts.baseValue);
                if (!isNum(v.baseY)) v.baseY = out.size.height();
                break;
            }
        }
        for (const auto& l : s->priceLines) {
            const double y = sc->priceToY(l.opts.price);
            if (!isNum(y) || y < -1 || y > out.size.height() + 1) continue;
            out.priceLines.push_back({y, l.opts.color, std::clamp(l.opts.lineWidth, 1, 4), l.opts.lineStyle,
                                      l.opts.lineVisible, l.opts.title});
            if (l.opts.axisLabelVisible && out.hasAxis)
                out.axisLabels.push_back({y, sc->formatPrice(l.opts.price), opaque(l.opts.color),
                                          contrastText(opaque(l.opts.color))});
        }
        if (s->opts.lastValueVisible && s->last >= 0 && out.hasAxis) {
            const double y = sc->priceToY(s->valueAt(s->last));
            if (isNum(y) && y >= 0 && y <= out.size.height()) {
                const QColor bg = opaque(lastValueColor(*s));
                out.axisLabels.push_back({y, sc->formatPrice(s->valueAt(s->last)), bg, contrastText(bg)});
                if (!s->opts.title.isEmpty()) out.titles.push_back({y, s->opts.title, bg});
                if (s->opts.priceLineVisible)
                    out.priceLines.push_back({y, bg, 1, LineStyle::Dotted, true, {}});
            }
        }
        buildMarkers(m, *s, *sc, out);
    }
}

void buildTimeAxisView(const ChartModel& m, TimeAxisView& out) {
    const auto& o = m.options();
    out.size = m.timeAxisRect().size();
    out.background = o.background;
    out.text = o.text;
    out.border = o.border;
    out.font = chartFont(o);
    out.ticks = m.timeTicks();
}

QRegion CrosshairView::region() const {
    if (!visible) return {};
    // A handful of rectangles: a fragmented region makes every repaint clip band by band.
    double half = 2.5;
    for (const auto& d : dots)
        half = std::max(half, d.r + 3);
    QRegion r(QRectF(x - half, top, 2 * half, bottom - top).toAlignedRect());
    r += QRectF(hLine.left(), y - 2, hLine.width(), 5).toAlignedRect();
    r += priceLabel.adjusted(-1, -1, 1, 1).toAlignedRect();
    r += timeLabel.adjusted(-1, -1, 1, 1).toAlignedRect();
    return r;
}

void buildCrosshairView(const ChartModel& m, CrosshairView& out) {
    const auto& c = m.crosshair();
    out.dots.clear();
    out.visible = c.visible;
    if (!c.visible) return;
    const auto& o = m.options();
    out.font = chartFont(o);
    out.color = o.crosshair;
    out.labelBackground = o.crosshairLabelBackground;
    out.labelText = QColor(Qt::white);
    out.x = c.point.x();
    out.y = c.point.y();
    out.top = 0;
    const auto* last = m.paneGeometry(m.paneCount() - 1);
    out.bottom = last ? last->rect.bottom() : m.size().height();
    const auto* g = m.paneGeometry(c.pane);
    out.hLine = g ? g->plot : QRectF();
    const double lh = m.lineHeight() + 6;
    out.priceText.clear();
    out.priceLabel = {};
    if (const auto* sc = m.axisScale(c.pane); sc && g) {
        out.priceText = sc->formatPrice(sc->yToPrice(out.y - g->rect.top()));
        out.priceLabel = QRectF(g->axis.left(), out.y - lh / 2, g->axis.width(), lh);
    }
    out.timeText.clear();
    out.timeLabel = {};
    if (c.index >= 0) {
        out.timeText = m.crosshairTimeLabel(m.timeScale().times()[std::size_t(c.index)]);
        const double w = m.textWidth(out.timeText) + 16;
        const QRectF ta = m.timeAxisRect();
        const double left = std::clamp(out.x - w / 2, 0.0, std::max(0.0, ta.width() - w));
        out.timeLabel = QRectF(left, ta.top(), w, std::min(lh + 2, ta.height()));
        // Markers on line-like series at the crosshair bar.
        for (int p = 0; p < m.paneCount(); ++p) {
            const auto* pg = m.paneGeometry(p);
            for (SeriesId id : m.paneSeries(p)) {
                const Series* s = m.series(id);
                if (!s || !s->opts.visible || !s->opts.crosshairMarkerVisible || s->isBarKind() ||
                    s->type == SeriesType::Histogram || !s->has(c.index))
                    continue;
                const double y = m.priceToY(id, s->valueAt(c.index));
                if (isNum(y) && y >= 0 && y <= pg->rect.height())
                    out.dots.push_back(
                        {QPointF(out.x, pg->rect.top() + y), s->opts.crosshairMarkerRadius,
                         s->type == SeriesType::Baseline ? s->opts.topLineColor : s->opts.color});
            }
        }
    }
}

} // namespace kx::chart
