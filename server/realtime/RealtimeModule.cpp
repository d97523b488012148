/*
 * Wires the real-time parts together: trades from the exchange stream go into the candle builder,
 * whose JSON leaves through the STOMP broker, while the watch is given all three to steer. The
 * list of known markets is loaded lazily, on the first chart subscription or valid watch request,
 * and from then on a timer keeps it fresh.
 */
#include "server/realtime/RealtimeModule.h"

#include "server/exchange/ExchangeRelay.h"
#include "server/realtime/ExchangeCandleSeed.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

namespace kx::server {

RealtimeModule::RealtimeModule(RealtimeOptions options, HttpServer& http, TokenVerifier* verifier,
                               const Clock& clock, std::shared_ptr<ExchangeRelay> relay, QObject* parent)
    : QObject(parent)
    , m_relay(std::move(relay)) {
    // The broker comes first because the endpoint keeps a reference to it and the builder's
    // publish callback a raw pointer.
    m_broker = std::make_unique<StompBroker>(verifier, options.broker);
    m_endpoint = std::make_unique<SockJsEndpoint>(http, *m_broker);
    StompBroker* broker = m_broker.get();
    m_builder = std::make_unique<LiveCandleBuilder>(
        [broker](const QString& destination, const QByteArray& json) { broker->publish(destination, json); },
        m_relay ? relayCandleSeedSource(*m_relay) : CandleSeedSource{});
    ExchangeTradeStreamOptions streamOptions;
    streamOptions.url = QUrl(options.exchangeWs);
    m_stream = std::make_unique<ExchangeTradeStream>(streamOptions);
    LiveCandleBuilder* builder = m_builder.get();
    connect(m_stream.get(), &ExchangeTradeStream::trade, builder, &LiveCandleBuilder::onTrade);
    connect(m_stream.get(), &ExchangeTradeStream::subscribed, builder, &LiveCandleBuilder::reseedMarkets);
    m_watch = std::make_unique<CandleWatch>(*m_builder, *m_stream, *m_broker, clock, options.watch);
    if (m_relay) {
        connect(&m_marketList, &QTimer::timeout, this, &RealtimeModule::refreshMarketList);
        // Single shot, because each answer restarts the timer itself; the delay thus counts from
        // the answer, and two loads never overlap.
        m_marketList.setSingleShot(true);
        // The exchange is asked only once live candles are wanted.
        connect(m_broker.get(), &StompBroker::destinationActive, this, [this](const QString& destination) {
            if (CandleWatch::chartTopic(destination)) wantMarketList();
        });
    }
}

void RealtimeModule::wantMarketList() {
    // The flag is never cleared, so later calls cost nothing. The zero delay moves the fetch out
    // of the calling signal or request handler.
    if (m_relay && !m_marketListWanted) {
        m_marketListWanted = true;
        m_marketList.start(0);
    }
}

void RealtimeModule::refreshMarketList() {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("isDetails"), QStringLiteral("false"));
    m_relay->fetch(QStringLiteral("/market/all"), query, RelayPolicy{60'000, 24 * 3600 * 1000}, this,
                   [this](const RelayAnswer& answer) {
                       // Stays empty when the load fails or is not an array, and is handed on even
                       // then.
                       QSet<QString> codes;
                       if (answer.ok() && answer.json.isArray())
                           for (const QJsonValue& v : answer.json.array())
                               codes.insert(v.toObject().value(QLatin1String("market")).toString().toUpper());
                       // An entry without a "market" string was inserted as an empty code; it must
                       // not count as a market.
                       codes.remove(QString());
                       m_watch->setKnownMarkets(codes);
                       // Listings change rarely; a failed load is tried again sooner.
                       m_marketList.start(codes.isEmpty() ? 30'000 : 3600'000);
                   });
}

RealtimeModule::~RealtimeModule() {
    // The watch listens to the broker and drives the others: it goes first.
    m_watch.reset();
    // Users go before what they use, which leaves the broker for last.
    m_stream.reset();
    m_builder.reset();
    m_endpoint.reset();
    m_broker.reset();
}

void RealtimeModule::registerRoutes(RouteScope& api) {
    m_endpoint->registerRoutes(api);
    api.add(HttpMethod::Post, QStringLiteral("/candles/watch"), {Access::Public, 64 * 1024, false},
            [this](RequestContext& ctx) -> Reply {
                const auto key = CandleWatch::parseRequest(
                    ctx.request.query.queryItemValue(QStringLiteral("market"), QUrl::FullyDecoded),
                    ctx.request.query.queryItemValue(QStringLiteral("type"), QUrl::FullyDecoded));
                if (!key) return HttpResponse::fromError(key.error());
                // Placed after parsing, so a malformed request never starts the load. The timer
                // cannot fire before this handler returns, so the first request is judged without
                // the list.
                wantMarketList();
                if (auto st = m_watch->watch(*key); !st) return HttpResponse::fromError(st.error());
                return HttpResponse::noContent();
            });
}

} // namespace kx::server
