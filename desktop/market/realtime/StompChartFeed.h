#pragma once
// The back-end chart feed: history from the back end's candle history, then the chart's
// last bar kept live from the one-minute candle topic "/sub/charts/{market}/1m" (coarser
// bars are built here, see LiveCandleAssembler). It asks the back end to keep building the
// series (POST /candles/watch for "1m" and the chart's own candle type).
//
// wsStatus: "connecting" on subscribe, "connected" with the first message or 800 ms after
// subscribing, "disconnected" when the feed stops. Messages that carry a `signal` field
// (strategy signals) or no numeric `time` are not candles and are dropped.
// GUI thread only.

#include "desktop/market/realtime/ChartFeed.h"
#include "desktop/market/realtime/LiveCandleAssembler.h"
#include "desktop/market/realtime/StompTopicBroker.h"

#include <QJsonObject>
#include <QTimer>

namespace kx {

class BackendClient;

struct StompChartFeedOptions {
    int connectedFallbackMs = 800;
};

// "/sub/charts/{market}/{type}".
QString chartCandleDestination(const QString& market, const QString& candleType);
// A candle payload of the chart topic; nothing for signals and anything without a time.
std::optional<OHLCVBar> chartCandleFromJson(const QJsonObject& payload);

class StompChartFeed : public ChartFeed {
    Q_OBJECT
public:
    StompChartFeed(StompTopicBroker& broker, BackendClient& backend, StompChartFeedOptions options = {},
                   QObject* parent = nullptr);
    ~StompChartFeed() override;
    void configure(const ChartFeedParams& params) override;

    // Applies one payload of the minute stream (the feed's own topic handler; benchmarks).
    void applyPayload(const QJsonObject& payload);

private:
    void stop();
    void setStatus(WsStatus status);

    StompTopicBroker& m_broker;
    BackendClient& m_backend;
    StompChartFeedOptions m_options;
    LiveCandleAssembler m_assembler;
    quint64 m_generation = 0;
    bool m_configured = false;
    Unsubscribe m_unsub;
    QTimer m_fallback;
};

} // namespace kx
