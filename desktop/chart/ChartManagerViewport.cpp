// ChartManager: viewport, price-scale control and pane heights.
#include "desktop/chart/ChartManager.h"

#include <algorithm>
#include <cmath>

namespace kx {

using namespace chart;

namespace {
const QString kRight = QStringLiteral("right");
constexpr double kHiddenStretch = 0.0001;
} // namespace

// ---------------------------------------------------------------- time viewport

void ChartManager::fitContent() {
    if (!rawBars_.empty()) model().fitContent();
}

void ChartManager::zoomIn() {
    const auto r = getVisibleLogicalRange();
    if (!r) return;
    const double c = (r->from + r->to) / 2;
    const double span = std::max(5.0, r->span() * 0.8);
    model().setVisibleLogicalRange({c - span / 2, c + span / 2});
}

void ChartManager::zoomOut() {
    const auto r = getVisibleLogicalRange();
    if (!r) return;
    const double c = (r->from + r->to) / 2;
    const double span = r->span() * 1.25;
    model().setVisibleLogicalRange({c - span / 2, c + span / 2});
}

void ChartManager::scrollLeft() {
    if (const auto r = getVisibleLogicalRange())
        model().setVisibleLogicalRange({r->from - r->span() * 0.2, r->to - r->span() * 0.2});
}

void ChartManager::scrollRight() {
    if (const auto r = getVisibleLogicalRange())
        model().setVisibleLogicalRange({r->from + r->span() * 0.2, r->to + r->span() * 0.2});
}

void ChartManager::scrollToRealTime() {
    if (!rawBars_.empty()) model().scrollToRealTime();
}

void ChartManager::zoomToXRange(double x0, double x1) {
    if (rawBars_.empty()) return;
    if (x1 < x0) std::swap(x0, x1);
    if (x1 - x0 < 2) return;
    model().setVisibleLogicalRange({model().xToLogical(x0), model().xToLogical(x1)});
}

void ChartManager::panByPixelDelta(double dx, double dy, bool allowVerticalPan) {
    if (rawBars_.empty()) return;
    const double width = model().timeScale().width();
    if (dx != 0 && width > 0) {
        const auto r = model().visibleLogicalRange();
        // The content follows the pointer: dragging right reveals older bars.
        const double shift = -dx / width * r.span();
        model().setVisibleLogicalRange({r.from + shift, r.to + shift});
    }
    if (dy != 0 && allowVerticalPan) {
        auto* sc = model().priceScale(0, kRight);
        const auto* g = model().paneGeometry(0);
        if (!sc || !g || !sc->hasRange() || g->rect.height() <= 0) return;
        const double span = sc->internalMax() - sc->internalMin();
        const double d = dy / g->rect.height() * span;
        sc->setInternalRange(sc->internalMin() + d, sc->internalMax() + d);
        manualMainRange_ = true;
        model().priceScaleChanged(0);
        notifyViewportChanged();
    }
}

bool ChartManager::zoomMainPriceByWheel(double deltaY, std::optional<double> anchorY) {
    auto* sc = model().priceScale(0, kRight);
    const auto* g = model().paneGeometry(0);
    if (rawBars_.empty() || !sc || !g || !sc->hasRange() || !isNum(deltaY)) return false;
    const double factor = std::exp(deltaY * 0.0012);
    const double y = anchorY.value_or(g->rect.height() / 2);
    const double lo = sc->internalMin(), hi = sc->internalMax();
    const double span = hi - lo;
    const double anchor = sc->yToInternal(y);
    const double anchorPrice = sc->fromInternal(anchor);
    double newSpan = span * factor;
    newSpan = std::max({newSpan, span * 1e-6, std::max(std::abs(anchorPrice) * 1e-6, 1e-8)});
    if (!isNum(newSpan) || !(span > 0)) return false;
    const double rel = (anchor - lo) / span; // the anchor keeps its place on the axis
    sc->setInternalRange(anchor - rel * newSpan, anchor - rel * newSpan + newSpan);
    manualMainRange_ = true;
    model().priceScaleChanged(0);
    notifyViewportChanged();
    return true;
}

void ChartManager::autoScale() {
    manualMainRange_ = false;
    model().setPriceScaleAutoScale(0, kRight, true);
    notifyViewportChanged();
}

void ChartManager::setInitialVisibleRange(int displayCount, int extendFutureBars) {
    const auto d = defaultVisibleRange(int(rawBars_.size()), displayCount, extendFutureBars);
    if (d.kind == DefaultRange::Kind::Fit)
        model().fitContent();
    else if (d.kind == DefaultRange::Kind::Range)
        model().setVisibleLogicalRange(d.range);
}

std::optional<TimeRange> ChartManager::getVisibleTimeRange() const {
    if (rawBars_.empty()) return std::nullopt;
    return model().visibleTimeRange();
}

void ChartManager::applyVisibleTimeRange(const TimeRange& r) {
    if (!rawBars_.empty()) model().setVisibleTimeRange(r);
}

std::optional<LogicalRange> ChartManager::getVisibleLogicalRange() const {
    if (rawBars_.empty()) return std::nullopt;
    return model().visibleLogicalRange();
}

void ChartManager::applyVisibleLogicalRange(const LogicalRange& r) {
    if (!rawBars_.empty()) model().setVisibleLogicalRange(r);
}

void ChartManager::notifyViewportChanged() {
    emit viewportChanged();
    // Once more after the widget has painted, so overlays follow the final positions.
    if (!viewportEcho_.isActive()) viewportEcho_.start();
}

bool ChartManager::isMainPriceScaleLikelyCorrupt() const {
    const auto* g = model().paneGeometry(0);
    const auto* sc = model().priceScale(0, kRight);
    if (!g || g->rect.height() < 24) return true;
    if (!sc || !sc->hasRange()) return false;
    const double top = sc->yToPrice(4), bottom = sc->yToPrice(g->rect.height() - 4);
    const double lower = std::min(top, bottom), upper = std::max(top, bottom);
    if (!isNum(lower) || lower <= 0) return true;
    if (rawBars_.empty()) return false;
    const double close = rawBars_.back().close;
    return close < lower / 2 || close > upper * 2;
}

// ---------------------------------------------------------------- pane heights and layouts

void ChartManager::applyPaneVisibility() {
    const int firstInd = firstIndicatorPane();
    auto setVisible = [&](SeriesId id, bool v) {
        if (const auto* s = model().series(id); s && s->opts.visible != v) {
            auto o = s->opts;
            o.visible = v;
            model().applySeriesOptions(id, o);
        }
    };
    setVisible(mainSeries_, candlesVisible_ && !indicatorOnly_);
    setVisible(volumeSeries_, volumeVisible_ && !indicatorOnly_);
    for (const auto& e : indicators_) {
        const bool inIndicatorPane = e.pane >= firstInd;
        const bool show =
            !e.hidden && !(candleOnly_ && inIndicatorPane) && !(indicatorOnly_ && !inIndicatorPane);
        for (const auto& s : e.series)
            setVisible(s.series, show && s.visible);
    }
}

void ChartManager::setCandlesVisible(bool visible) {
    candlesVisible_ = visible;
    applyPaneVisibility();
}

int ChartManager::resetPaneHeights(std::optional<double> availableHeight) {
    double H = availableHeight.value_or(lastHeight_);
    if (!(H > 0)) H = widget_ ? widget_->height() : 0;
    if (H > 0) lastHeight_ = H;
    auto& m = model();
    const int panes = m.paneCount();
    if (panes == 0) return int(std::lround(H));
    const int firstInd = firstIndicatorPane();
    std::vector<char> holds(std::size_t(panes), 0);
    for (const auto& e : indicators_)
        if (e.pane >= 0 && e.pane < panes) holds[std::size_t(e.pane)] = 1;
    applyPaneVisibility();
    const bool volumePane = volumePaneEnabled_ && panes > 1;
    if (candleOnly_) {
        for (int i = 0; i < panes; ++i)
            m.setPaneStretch(i, i == 0 ? 1 : kHiddenStretch);
        emit paneLayoutChanged();
        return int(std::lround(H));
    }
    if (indicatorOnly_) {
        for (int i = 0; i < panes; ++i)
            m.setPaneStretch(i, (i >= firstInd || holds[std::size_t(i)]) ? 1 : kHiddenStretch);
        emit paneLayoutChanged();
        return int(std::lround(H));
    }
    int N = 0;
    for (int i = firstInd; i < panes; ++i)
        N += holds[std::size_t(i)];
    PaneHeightInput in;
    in.height = H;
    in.indicatorPanes = N;
    in.volumeShown = volumePane && volumeVisible_;
    in.compact = compact_;
    in.areaRatio = areaRatio_;
    const auto r = computePaneHeights(in);
    m.setPaneStretch(0, r.mainStretch);
    if (volumePane) m.setPaneStretch(1, in.volumeShown ? r.volumeStretch : kHiddenStretch);
    for (int i = firstInd; i < panes; ++i)
        m.setPaneStretch(i, holds[std::size_t(i)] ? r.indicatorStretch : kHiddenStretch);
    emit paneLayoutChanged();
    return r.requiredHeight;
}

void ChartManager::setPaneAreaRatio(double candleWeight, double auxWeight) {
    if (!(auxWeight > 0))
        areaRatio_.reset();
    else
        areaRatio_ = std::make_pair(std::max(0.1, candleWeight), std::max(0.1, auxWeight));
    resetPaneHeights();
}

void ChartManager::applyCandleOnlyLayout() {
    candleOnly_ = true;
    indicatorOnly_ = false;
    resetPaneHeights();
}

void ChartManager::restoreFromCandleFullscreen() {
    candleOnly_ = false;
    indicatorOnly_ = false;
    resetPaneHeights();
    autoScale();
}

void ChartManager::applyAuxIndicatorOnlyLayout() {
    indicatorOnly_ = true;
    candleOnly_ = false;
    resetPaneHeights();
}

void ChartManager::syncLayout(int width, int height) {
    if (!widget_) return;
    widget_->setGeometry(0, 0, std::max(0, width), std::max(0, height));
    resetPaneHeights(height);
}

void ChartManager::resize(int width, int height) {
    syncLayout(width, height);
}

std::vector<PaneLayout> ChartManager::getPaneLayouts() const {
    std::vector<PaneLayout> out;
    const int firstInd = firstIndicatorPane();
    for (int i = 0; i < model().paneCount(); ++i) {
        if (i >= firstInd && std::none_of(indicators_.begin(), indicators_.end(),
                                          [&](const IndicatorEntry& e) { return e.pane == i; }))
            continue;
        const auto* g = model().paneGeometry(i);
        if (g) out.push_back({i, g->rect.top(), g->rect.height()});
    }
    return out;
}

std::vector<PaneLayout> ChartManager::getIndicatorSubPaneLayouts() const {
    std::vector<PaneLayout> out;
    for (const auto& l : getPaneLayouts())
        if (l.paneIndex >= firstIndicatorPane() && l.height > 12) out.push_back(l);
    return out;
}

std::optional<PaneLayout> ChartManager::getIndicatorPaneScreenLayout(const QString& id) const {
    const int pane = getIndicatorPaneIndex(id);
    for (const auto& l : getPaneLayouts())
        if (l.paneIndex == pane) return l;
    return std::nullopt;
}

std::optional<double> ChartManager::getPaneTopY(int pane) const {
    const auto* g = model().paneGeometry(pane);
    return g ? std::optional<double>(g->rect.top()) : std::nullopt;
}

int ChartManager::getPaneIndexAtChartY(double y) const {
    return model().paneAtY(y);
}

double ChartManager::getPriceScaleWidth(int pane) const {
    const auto* g = model().paneGeometry(pane);
    return g ? g->axis.width() : 0;
}

void ChartManager::notifyPaneLayoutChanged() {
    emit paneLayoutChanged();
}

} // namespace kx
