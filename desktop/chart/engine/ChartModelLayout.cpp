// ChartModel: autoscale, axis sizing, layout and pointer queries.
#include "desktop/chart/engine/ChartModel.h"
#include "desktop/chart/engine/ChartModelPane.h"

#include <algorithm>
#include <cmath>

namespace kx::chart {

namespace {
constexpr double kAxisPadding = 16; // label padding left and right plus the tick mark
constexpr double kAxisShrinkSlack = 8;

int firstVisibleIndex(const TimeScale& ts) {
    return std::max(0, int(std::floor(ts.visibleLogicalRange().from)));
}
int lastVisibleIndex(const TimeScale& ts) {
    return std::min(ts.size() - 1, int(std::ceil(ts.visibleLogicalRange().to)));
}
} // namespace

void ChartModel::computeScales(int pane) const {
    auto& p = *panes_[std::size_t(pane)];
    const int i0 = firstVisibleIndex(time_), i1 = lastVisibleIndex(time_);
    const LogicalRange visible = time_.visibleLogicalRange();
    for (auto& scale : p.scales) {
        PriceRange raw;
        double base = kNaN;
        for (SeriesId id : p.series) {
            const Series* s = find(id);
            if (!s || !s->opts.visible || s->opts.priceScaleId != scale->id()) continue;
            if (!isNum(base) && s->first >= 0) {
                for (int i = std::max(i0, s->first); i <= std::min(i1, s->last); ++i)
                    if (s->has(i)) {
                        base = s->valueAt(i);
                        break;
                    }
            }
            auto own = [&]() -> std::optional<PriceRange> {
                PriceRange r = s->rangeOver(i0, i1);
                if (s->type == SeriesType::Histogram) r.merge(s->opts.histogramBase);
                return r.valid() ? std::optional<PriceRange>(r) : std::nullopt;
            };
            const auto r = s->autoscale ? s->autoscale(visible, own) : own();
            if (r) raw.merge(*r);
            for (const auto& prim : s->primitives)
                if (auto pr = prim->autoscaleInfo(visible)) raw.merge(*pr);
        }
        scale->setHeight(geometry_.size() > std::size_t(pane) ? geometry_[std::size_t(pane)].rect.height()
                                                              : 0);
        scale->prepare(base, isNum(raw.max) && raw.max > 0);
        if (scale->effectiveMode() == PriceScaleMode::Logarithmic && !(raw.min > 0)) {
            // Zero or negative values cannot be shown on a log scale: scale to the smallest
            // positive one instead of collapsing onto the maximum.
            double positive = INFINITY;
            for (SeriesId id : p.series) {
                const Series* s = find(id);
                if (!s || !s->opts.visible || s->opts.priceScaleId != scale->id() || s->first < 0) continue;
                const auto& lo = s->lowCol();
                for (int i = std::max(i0, s->first); i <= std::min(i1, s->last); ++i)
                    if (lo[std::size_t(i)] > 0 && lo[std::size_t(i)] < positive)
                        positive = lo[std::size_t(i)];
            }
            if (std::isfinite(positive)) raw.min = positive;
        }
        if (scale->options().autoScale) scale->setAutoPriceRange(raw);
    }
    p.ticks.clear();
    p.labelWidth = 0;
    const PriceScale* axis = axisScale(pane);
    if (!axis) return;
    p.ticks = axis->ticks(std::max(lineHeight_ * 2.2, 24.0));
    for (const auto& t : p.ticks)
        p.labelWidth = std::max(p.labelWidth, measure_(t.label));
    // Last-value and price-line labels share the axis.
    for (SeriesId id : p.series) {
        const Series* s = find(id);
        if (!s || !s->opts.visible) continue;
        const auto* sc = p.scale(s->opts.priceScaleId, false);
        if (!sc) continue;
        if (s->opts.lastValueVisible && s->last >= 0)
            p.labelWidth = std::max(p.labelWidth, measure_(sc->formatPrice(s->valueAt(s->last))));
        for (const auto& l : s->priceLines)
            if (l.opts.axisLabelVisible)
                p.labelWidth = std::max(p.labelWidth, measure_(sc->formatPrice(l.opts.price)));
    }
}

double ChartModel::computeAxisWidth() const {
    double w = 0;
    for (const auto& p : panes_)
        w = std::max(w, p->labelWidth);
    return std::max(opts_.minPriceAxisWidth, std::ceil(w + kAxisPadding));
}

void ChartModel::ensureLayout() const {
    auto relayout = [&] {
        LayoutInput in;
        in.size = size_;
        for (const auto& p : panes_)
            in.stretch.push_back(p->stretch);
        in.separator = opts_.paneSeparator;
        in.timeAxisHeight = opts_.timeAxisVisible ? std::max(26.0, std::ceil(lineHeight_ + 10)) : 0;
        in.axisWidth = axisWidth_;
        geometry_ = layoutPanes(in);
        timeAxis_ = QRectF(0, std::max(0.0, size_.height() - in.timeAxisHeight),
                           std::max(0.0, size_.width() - axisWidth_), in.timeAxisHeight);
        time_.setWidth(std::max(0.0, size_.width() - axisWidth_));
        std::fill(scalesDirty_.begin(), scalesDirty_.end(), 1);
        ticksDirty_ = true;
        layoutDirty_ = false;
    };
    if (layoutDirty_ || geometry_.size() != panes_.size()) relayout();
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < panes_.size(); ++i)
            if (scalesDirty_[i]) {
                computeScales(int(i));
                scalesDirty_[i] = 0;
            }
        const double w = computeAxisWidth();
        // Grow at once, shrink only by a margin so the plot does not twitch on every tick.
        if (w > axisWidth_ || w < axisWidth_ - kAxisShrinkSlack) {
            // Wider labels must not move the bars: the same logical range stays on screen.
            const bool hadWidth = time_.width() > 0;
            const LogicalRange keep = time_.visibleLogicalRange();
            axisWidth_ = w;
            relayout();
            if (hadWidth) time_.setVisibleLogicalRange(keep);
            // The plot width changed: ranges and labels depend on it, and the widget must
            // re-render everything.
            if (onInvalidate_) {
                InvalidationMask m;
                m.global = Invalidation::Full;
                m.timeAxis = true;
                onInvalidate_(m);
            }
            continue;
        }
        break;
    }
    if (ticksDirty_) {
        const double minSpacing = std::max(measure_(QStringLiteral("00-00 00:00")) + 16, 60.0);
        timeTicks_ = buildTimeTicks(time_, timeFmt_, minSpacing,
                                    [this](UnixTime t, TickMarkKind k) { return tickLabel(t, k); });
        ticksDirty_ = false;
    }
}

const std::vector<PriceTick>& ChartModel::priceTicks(int pane) const {
    static const std::vector<PriceTick> none;
    ensureLayout();
    return (pane >= 0 && pane < paneCount()) ? panes_[std::size_t(pane)]->ticks : none;
}

const std::vector<TimeTick>& ChartModel::timeTicks() const {
    ensureLayout();
    return timeTicks_;
}

// ---------------------------------------------------------------- crosshair

int ChartModel::seriesIndexAtOrBefore(const Series& s, int i) const {
    return s.presentAtOrBefore(i);
}

void ChartModel::setCrosshairPoint(QPointF pt) {
    ensureLayout();
    const int pane = paneAtY(pt.y());
    const auto* g = paneGeometry(pane);
    if (pane < 0 || !g || pt.x() < 0 || pt.x() >= g->plot.right() || time_.size() == 0) {
        clearCrosshair();
        return;
    }
    const int index = time_.xToIndex(pt.x());
    const double logical = std::round(time_.xToLogical(pt.x()));
    CrosshairState c;
    c.visible = true;
    c.pane = pane;
    c.index = (logical >= 0 && logical <= time_.size() - 1) ? index : -1;
    double y = pt.y() - g->rect.top();
    if (opts_.crosshairMode == CrosshairMode::Magnet && c.index >= 0) {
        // Snap to the nearest value of the first shown series of the pane at that bar.
        for (SeriesId id : panes_[std::size_t(pane)]->series) {
            const Series* s = find(id);
            if (!s || !s->opts.visible || !s->has(c.index)) continue;
            const auto* sc = panes_[std::size_t(pane)]->scale(s->opts.priceScaleId, false);
            double best = kNaN;
            for (int k = 0; k < s->columns(); ++k) {
                const double vy = sc->priceToY(s->col[std::size_t(k)][std::size_t(c.index)]);
                if (isNum(vy) && (!isNum(best) || std::abs(vy - y) < std::abs(best - y))) best = vy;
            }
            if (isNum(best)) y = best;
            break;
        }
    }
    c.point = QPointF(time_.logicalToX(logical), y + g->rect.top());
    if (const auto* sc = axisScale(pane)) c.price = sc->yToPrice(y);
    const bool same = cross_.visible && c.point == cross_.point && c.pane == cross_.pane;
    cross_ = c;
    if (!same) {
        InvalidationMask m;
        m.global = Invalidation::Cursor;
        invalidate(m);
    }
}

void ChartModel::setCrosshairAt(int index, double price, int pane) {
    ensureLayout();
    const auto* g = paneGeometry(pane);
    const auto* sc = axisScale(pane);
    if (!g || !sc || index < 0 || index >= time_.size()) return;
    const double y = sc->priceToY(price);
    if (!isNum(y)) return;
    cross_.visible = true;
    cross_.pane = pane;
    cross_.index = index;
    cross_.price = price;
    cross_.point = QPointF(time_.logicalToX(index), g->rect.top() + y);
    InvalidationMask m;
    m.global = Invalidation::Cursor;
    invalidate(m);
}

void ChartModel::clearCrosshair() {
    if (!cross_.visible) return;
    cross_ = {};
    InvalidationMask m;
    m.global = Invalidation::Cursor;
    invalidate(m);
}

ChartPointerEvent ChartModel::pointerEventAt(QPointF pt) const {
    ensureLayout();
    ChartPointerEvent e;
    e.point = pt;
    e.pane = paneAtY(pt.y());
    const auto* g = paneGeometry(e.pane);
    if (e.pane < 0 || !g || time_.size() == 0) return e;
    e.inside = g->plot.contains(pt);
    const double logical = std::round(time_.xToLogical(pt.x()));
    e.logical = logical;
    const double y = pt.y() - g->rect.top();
    if (const auto* sc = axisScale(e.pane)) e.price = sc->yToPrice(y);
    if (logical < 0 || logical > time_.size() - 1) return e;
    const int index = int(logical);
    e.time = time_.times()[std::size_t(index)];
    for (const auto& sp : series_) {
        const Series& s = *sp;
        if (s.has(index)) e.values.push_back(s.valueRecord(index));
    }
    if (!e.inside) return e;
    // Hovered: the topmost shown series of the pane whose drawing lies under the point.
    const auto& ids = panes_[std::size_t(e.pane)]->series;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        const Series* s = find(*it);
        if (!s || !s->opts.visible || !s->has(index)) continue;
        const auto* sc = panes_[std::size_t(e.pane)]->scale(s->opts.priceScaleId, false);
        if (!sc) continue;
        const auto k = std::size_t(index);
        bool hit = false;
        if (s->isBarKind()) {
            const double yh = sc->priceToY(s->col[1][k]);
            const double yl = sc->priceToY(s->col[2][k]);
            hit = isNum(yh) && isNum(yl) && y >= yh - 3 && y <= yl + 3;
        } else if (s->type == SeriesType::Histogram) {
            const double yv = sc->priceToY(s->col[0][k]);
            const double yb = sc->priceToY(s->opts.histogramBase);
            hit = isNum(yv) && isNum(yb) && y >= std::min(yv, yb) - 2 && y <= std::max(yv, yb) + 2;
        } else {
            const double yv = sc->priceToY(s->col[0][k]);
            hit = isNum(yv) && std::abs(y - yv) <= std::max(4.0, s->opts.lineWidth / 2.0 + 3);
        }
        if (hit) {
            e.hoveredSeries = s->id;
            break;
        }
    }
    return e;
}

} // namespace kx::chart
