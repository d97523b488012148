// ChartManager: indicator registry, marker layer, alert and Fibonacci lines.
#include "desktop/chart/ChartManager.h"

#include <algorithm>
#include <cmath>

namespace kx {

using namespace chart;

// ---------------------------------------------------------------- indicator registry

void ChartManager::registerIndicator(IndicatorEntry entry) {
    auto it =
        std::find_if(indicators_.begin(), indicators_.end(), [&](const auto& e) { return e.id == entry.id; });
    if (it != indicators_.end())
        *it = std::move(entry);
    else
        indicators_.push_back(std::move(entry));
}

void ChartManager::removeIndicator(const QString& id) {
    auto it = std::find_if(indicators_.begin(), indicators_.end(), [&](const auto& e) { return e.id == id; });
    if (it != indicators_.end()) {
        for (const auto& [sid, line] : it->hlines)
            model().removePriceLine(sid, line);
        for (const auto& [sid, prim] : it->primitives)
            model().detachPrimitive(sid, prim.get());
        for (const auto& s : it->series)
            model().removeSeries(s.series);
        indicators_.erase(it);
    }
    const auto before = patternMarkers_.size();
    std::erase_if(patternMarkers_, [&](const auto& p) { return p.first == id; });
    if (before != patternMarkers_.size()) rebuildMarkerLayer();
}

void ChartManager::removeAllIndicators() {
    while (!indicators_.empty())
        removeIndicator(indicators_.front().id);
}

const IndicatorEntry* ChartManager::indicatorEntry(const QString& id) const {
    for (const auto& e : indicators_)
        if (e.id == id) return &e;
    return nullptr;
}

QStringList ChartManager::getLoadedIndicatorIds() const {
    QStringList ids;
    for (const auto& e : indicators_)
        if (!e.hidden && (!e.series.empty() || e.hasCloud)) ids << e.id;
    return ids;
}

QStringList ChartManager::getIndicatorSeriesPlotIds(const QString& id) const {
    QStringList out;
    if (const auto* e = indicatorEntry(id))
        for (const auto& s : e->series)
            out << s.plotId;
    return out;
}

int ChartManager::getIndicatorPaneIndex(const QString& id) const {
    const auto* e = indicatorEntry(id);
    return e ? e->pane : -1;
}

QHash<QString, int> ChartManager::getIndicatorPaneMapping() const {
    QHash<QString, int> m;
    for (const auto& e : indicators_)
        m.insert(e.id, e.pane);
    return m;
}

void ChartManager::setPatternMarkers(const QString& indicatorId, std::vector<SeriesMarker> markers) {
    std::erase_if(patternMarkers_, [&](const auto& p) { return p.first == indicatorId; });
    if (!markers.empty()) patternMarkers_.emplace_back(indicatorId, std::move(markers));
    rebuildMarkerLayer();
}

void ChartManager::clearPatternMarkers() {
    patternMarkers_.clear();
    rebuildMarkerLayer();
}

// ---------------------------------------------------------------- markers

void ChartManager::rebuildMarkerLayer() {
    if (mainSeries_ == kNoSeries) return;
    std::vector<SeriesMarker> all;
    for (const auto& [id, list] : patternMarkers_)
        all.insert(all.end(), list.begin(), list.end());
    for (const auto& l : signalLabels(rawBars_, backtestSignals_, backtestShowPrice_, priceFmt_))
        all.push_back(markerForLabel(l));
    for (const auto& l : liveLabels(rawBars_, liveMarkers_, liveShowPrice_, priceFmt_))
        all.push_back(markerForLabel(l));
    for (const auto& l : extremeLabels_)
        all.push_back(markerForLabel(l));
    model().setMarkers(mainSeries_, std::move(all));
}

void ChartManager::setBacktestMarkers(const std::vector<BacktestSignal>& list, bool showPrice) {
    backtestSignals_ = list;
    backtestShowPrice_ = showPrice;
    rebuildMarkerLayer();
    emit tradeSignalLabelsChanged();
}

void ChartManager::clearBacktestMarkers() {
    backtestSignals_.clear();
    rebuildMarkerLayer();
    emit tradeSignalLabelsChanged();
}

void ChartManager::setLiveStrategyMarkers(const std::vector<LiveStrategyMarker>& markers, bool showPrice) {
    liveMarkers_ = markers;
    liveShowPrice_ = showPrice;
    rebuildMarkerLayer();
    emit tradeSignalLabelsChanged();
}

void ChartManager::clearLiveStrategyMarkers() {
    liveMarkers_.clear();
    rebuildMarkerLayer();
    emit tradeSignalLabelsChanged();
}

void ChartManager::setPriceExtremeLabelsVisible(bool visible) {
    if (visible == extremesVisible_) return;
    extremesVisible_ = visible;
    recomputePriceExtremes();
    if (!visible && !extremeLabels_.empty()) {
        extremeLabels_.clear();
        rebuildMarkerLayer();
        emit tradeSignalLabelsChanged();
    }
}

void ChartManager::recomputePriceExtremes() {
    if (!extremesVisible_) return;
    auto next = priceExtremeLabels(rawBars_, priceFmt_);
    const bool same =
        next.size() == extremeLabels_.size() &&
        std::equal(next.begin(), next.end(), extremeLabels_.begin(), [](const auto& a, const auto& b) {
            return a.time == b.time && a.text == b.text && a.isBuy == b.isBuy;
        });
    if (same) return;
    extremeLabels_ = std::move(next);
    rebuildMarkerLayer();
    emit tradeSignalLabelsChanged();
}

std::vector<TradeSignalLabelItem> ChartManager::getTradeSignalLabels() const {
    auto out = signalLabels(rawBars_, backtestSignals_, backtestShowPrice_, priceFmt_);
    const auto live = liveLabels(rawBars_, liveMarkers_, liveShowPrice_, priceFmt_);
    out.insert(out.end(), live.begin(), live.end());
    out.insert(out.end(), extremeLabels_.begin(), extremeLabels_.end());
    return out;
}

// ---------------------------------------------------------------- alert and Fibonacci lines

void ChartManager::addAlert(double price, const QString& label) {
    if (!isNum(price)) return;
    AlertLine a{price, label, 0};
    alerts_.push_back(a);
    reapplyAlerts();
}

void ChartManager::removeAlert(double price) {
    auto it = std::find_if(alerts_.begin(), alerts_.end(),
                           [&](const AlertLine& a) { return std::abs(a.price - price) < 0.0001; });
    if (it == alerts_.end()) return;
    if (it->line) model().removePriceLine(mainSeries_, it->line);
    alerts_.erase(it);
}

void ChartManager::reapplyAlerts() {
    for (auto& a : alerts_) {
        if (a.line) model().removePriceLine(mainSeries_, a.line);
        a.line = 0;
        if (mainSeries_ == kNoSeries) continue;
        PriceLineOptions o;
        o.price = a.price;
        o.color = QColor(0xFF, 0xB3, 0x00);
        o.lineWidth = 1;
        o.lineStyle = LineStyle::Dashed;
        o.axisLabelVisible = true;
        o.title = a.label.isEmpty() ? QStringLiteral("Alert ") + priceFmt_(a.price) : a.label;
        a.line = model().createPriceLine(mainSeries_, o);
    }
}

void ChartManager::drawAutoFib(int lookback) {
    clearFib();
    if (mainSeries_ == kNoSeries) return;
    for (const auto& l : fibLevels(rawBars_, lookback)) {
        PriceLineOptions o;
        o.price = l.price;
        o.color = l.color;
        o.lineWidth = l.width;
        o.lineStyle = l.style;
        o.axisLabelVisible = true;
        o.title = l.title;
        fibLines_.push_back(model().createPriceLine(mainSeries_, o));
    }
}

void ChartManager::clearFib() {
    for (auto id : fibLines_)
        model().removePriceLine(mainSeries_, id);
    fibLines_.clear();
}

} // namespace kx
