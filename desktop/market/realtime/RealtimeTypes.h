#pragma once
// Shapes shared by the realtime feeds of a window: the exchange socket feeds and the
// back-end STOMP feeds.

#include "core/market/OHLCVBar.h"

#include <QString>
#include <functional>
#include <optional>

namespace kx {

// Ends one subscription. Calling it again, or after the broker is gone, does nothing.
using Unsubscribe = std::function<void()>;

enum class WsStatus { Connecting, Connected, Disconnected, Error };
QString wsStatusName(WsStatus status); // "connecting", "connected", "disconnected", "error"

// What a chart asks of a live feed. A change of any field starts the feed over.
struct ChartFeedParams {
    QString market;    // "KRW-BTC"
    QString timeframe; // chart code, "1m" … "1M"
    bool enabled = true;
    bool deepObvHistory = false;
    int fetchCount = 0; // exchange feed only; 0: the default count
    friend bool operator==(const ChartFeedParams&, const ChartFeedParams&) = default;
};

// What a live chart feed publishes. `bars` changes only when a whole history (or the
// bootstrap collection) arrives; ticks move `latestBar` alone, so the chart is not reloaded.
struct ChartFeedState {
    BarList bars;
    QString barsMarket; // the market `bars` belong to
    std::optional<OHLCVBar> latestBar;
    WsStatus wsStatus = WsStatus::Disconnected;
    bool isLoading = false;
    QString error;
};

} // namespace kx
