/*
 * Lets live bars through to a chart only once it can take them: offer() holds the newest bar until
 * candlesReady() opens the gate and returns it, and later bars become actions that applyLiveBar()
 * carries out.
 */
#include "desktop/chart/history/LiveBarGate.h"

#include "desktop/chart/ChartManager.h"

namespace kx {

void LiveBarGate::setMarket(const QString& market) {
    // Naming the same market again must not close an open gate or lose the held bar.
    if (market == m_market) return;
    m_market = market;
    reset();
}

void LiveBarGate::reset() {
    m_ready = false;
    m_pending.reset();
}

std::optional<LiveBarAction> LiveBarGate::offer(const OHLCVBar& bar, bool isNewCandle,
                                                const QString& barsMarket) {
    if (!barsMarket.isEmpty() && barsMarket != m_market) return std::nullopt;
    if (!m_ready) {
        m_pending = bar;
        return std::nullopt;
    }
    return LiveBarAction{isNewCandle ? LiveBarApply::NewBar : LiveBarApply::Tick, bar};
}

std::optional<OHLCVBar> LiveBarGate::candlesReady() {
    m_ready = true;
    return std::exchange(m_pending, std::nullopt);
}

LiveBarAction resolveLateLiveBar(const OHLCVBar& live, const std::optional<OHLCVBar>& lastLoaded) {
    if (!lastLoaded || live.time > lastLoaded->time) return {LiveBarApply::NewBar, live};
    if (live.time == lastLoaded->time) return {LiveBarApply::Tick, live};
    // Feed and history disagree slightly about bucket starts: keep the loaded bar's time.
    OHLCVBar atLast = live;
    // With a last loaded bar at 120, a live bar at 119 becomes a tick at 120, so time never runs
    // backwards on the chart.
    atLast.time = lastLoaded->time;
    return {LiveBarApply::Tick, atLast};
}

void applyLiveBar(ChartManager& chart, const LiveBarAction& action) {
    if (action.apply == LiveBarApply::NewBar)
        chart.appendBar(action.bar);
    else
        chart.updateBar(action.bar);
}

} // namespace kx
