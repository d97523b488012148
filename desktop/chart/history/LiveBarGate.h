#pragma once
// Routing of live bars from a chart feed to a chart that may not be ready for them yet.
//
// Until the chart reports that its candles are ready (first paint done, main series
// present) a live bar is held as the one pending bar, a newer one replacing it; when the
// chart becomes ready the pending bar is handed back to be applied as a tick. Bars whose
// feed belongs to another market than the slot shows (a market switch in progress) are
// dropped. Plain value type; GUI thread only.

#include "core/market/OHLCVBar.h"

#include <QString>
#include <optional>

namespace kx {

class ChartManager;

// How a live bar goes onto the chart.
enum class LiveBarApply {
    Tick,   // ChartManager::updateBar
    NewBar, // ChartManager::appendBar
};

struct LiveBarAction {
    LiveBarApply apply = LiveBarApply::Tick;
    OHLCVBar bar;
    friend bool operator==(const LiveBarAction&, const LiveBarAction&) = default;
};

class LiveBarGate {
public:
    // The market shown by the slot. A different market (or reset()) drops the pending bar
    // and waits for the chart to be ready again.
    void setMarket(const QString& market);
    QString market() const { return m_market; }
    // A timeframe change or a reload of the chart: pending bar dropped, not ready.
    void reset();

    // A live bar of the feed whose bars belong to `barsMarket` (empty: unknown, accepted).
    // `isNewCandle` is how the feed reported it. Answers what to apply now, or nothing when
    // the bar was held or dropped.
    std::optional<LiveBarAction> offer(const OHLCVBar& bar, bool isNewCandle, const QString& barsMarket);

    // The chart reports its candles ready: from now on bars pass; the pending bar, if any, is
    // returned to be applied as a tick.
    std::optional<OHLCVBar> candlesReady();

    bool isReady() const { return m_ready; }
    const std::optional<OHLCVBar>& pending() const { return m_pending; }

private:
    QString m_market;
    bool m_ready = false;
    std::optional<OHLCVBar> m_pending;
};

// A live bar that arrived before the chart engine existed, against the last bar loaded into
// the new engine: same time → tick; later → new bar; earlier → tick carrying the live prices
// at the last bar's time. No last bar → new bar.
LiveBarAction resolveLateLiveBar(const OHLCVBar& live, const std::optional<OHLCVBar>& lastLoaded);

// Applies an action to a chart (updateBar or appendBar).
void applyLiveBar(ChartManager& chart, const LiveBarAction& action);

} // namespace kx
