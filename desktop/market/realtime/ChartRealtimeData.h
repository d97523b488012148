#pragma once
// The live data of one chart from the chosen source: the back end's candle stream
// ("BACKEND_STOMP", the default) or trades from the exchange socket ("UPBIT_DIRECT").
// Both feeds exist for every chart; only the chosen one is enabled, and the signals of the
// other are never forwarded.
// GUI thread only.

#include "desktop/market/realtime/StompChartFeed.h"
#include "desktop/market/realtime/UpbitMarketFeeds.h"

#include <QObject>

namespace kx {

class WindowContext;

enum class ChartRealtimeSource { BackendStomp, UpbitDirect };
// A missing or unknown value is the back-end source.
ChartRealtimeSource chartRealtimeSourceFromString(QStringView value);
QString chartRealtimeSourceName(ChartRealtimeSource source); // "BACKEND_STOMP" / "UPBIT_DIRECT"

class ChartRealtimeData : public QObject {
    Q_OBJECT
public:
    // The window's brokers, back-end client and the process's market REST client.
    ChartRealtimeData(WindowContext& ctx, QObject* parent = nullptr);
    ChartRealtimeData(UpbitWsBroker& upbit, UpbitApi& api, StompTopicBroker& stomp, BackendClient& backend,
                      QObject* parent = nullptr);

    void configure(const ChartFeedParams& params, ChartRealtimeSource source);
    ChartRealtimeSource source() const { return m_source; }
    // The feed whose result is current.
    const ChartFeed& active() const;
    const ChartFeedState& state() const { return active().state(); }

    UpbitChartFeed& upbitFeed() { return m_upbit; }
    StompChartFeed& stompFeed() { return m_stomp; }

signals:
    void stateChanged();
    void tickUpdate(const kx::OHLCVBar& bar);
    void newCandle(const kx::OHLCVBar& bar);

private:
    void wire(ChartFeed& feed, ChartRealtimeSource source);

    UpbitChartFeed m_upbit;
    StompChartFeed m_stomp;
    ChartRealtimeSource m_source = ChartRealtimeSource::BackendStomp;
};

} // namespace kx
