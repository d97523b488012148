#pragma once
// The real-time side of kestrix-server: the SockJS endpoint with its STOMP broker, the
// exchange trade stream, the live candle builder and the candle watch leases.
//
//   POST /api/candles/watch?market=KRW-BTC&type=1m   keep building and publishing that
//        series (a lease of `leaseMs`, renewed by every request); 204, 400 for a bad market
//        or type (or one the exchange does not list), 503 when too many markets are built.
//        No identity needed.
//
// Other modules publish through broker(): e.g. a signal service publishes to
// "/sub/signals/user/{id}" with broker().publish(destination, json). Chart topics
// ("/sub/charts/...") carry the builder's candles only.
//
// Server thread only.

#include "core/util/Clock.h"
#include "server/http/ApiModule.h"
#include "server/http/HttpServer.h"
#include "server/realtime/CandleWatch.h"
#include "server/realtime/ExchangeTradeStream.h"
#include "server/realtime/LiveCandleBuilder.h"
#include "server/realtime/SockJsEndpoint.h"
#include "server/realtime/StompBroker.h"

#include <QObject>
#include <QTimer>
#include <memory>

namespace kx::server {

class ExchangeRelay;

struct RealtimeOptions {
    QString exchangeWs; // the exchange's WebSocket address
    CandleWatchOptions watch;
    StompBrokerOptions broker;
};

class RealtimeModule : public QObject, public ApiModule {
    Q_OBJECT
public:
    // `relay` (may be null: no seeding), `verifier` and `http` must outlive the module.
    RealtimeModule(RealtimeOptions options, HttpServer& http, TokenVerifier* verifier, const Clock& clock,
                   std::shared_ptr<ExchangeRelay> relay, QObject* parent = nullptr);
    ~RealtimeModule() override;

    QString name() const override { return QStringLiteral("realtime"); }
    void registerRoutes(RouteScope& api) override;

    StompBroker& broker() { return *m_broker; }
    LiveCandleBuilder& candles() { return *m_builder; }
    CandleWatch& watch() { return *m_watch; }
    ExchangeTradeStream& tradeStream() { return *m_stream; }

private:
    void wantMarketList();
    void refreshMarketList();

    std::shared_ptr<ExchangeRelay> m_relay;
    QTimer m_marketList;
    bool m_marketListWanted = false;
    std::unique_ptr<StompBroker> m_broker;
    std::unique_ptr<SockJsEndpoint> m_endpoint;
    std::unique_ptr<LiveCandleBuilder> m_builder;
    std::unique_ptr<ExchangeTradeStream> m_stream;
    std::unique_ptr<CandleWatch> m_watch;
};

} // namespace kx::server
