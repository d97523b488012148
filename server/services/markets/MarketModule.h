#pragma once
// Market data relayed from the exchange (no identity needed):
//   GET /markets/all?isDetails=true|false   the exchange's market list, in its shape
//   GET /markets/tickers[?markets=A,B]      24-hour tickers in the exchange's shape; without
//                                           `markets` every KRW market
//   GET /candles/history?market&type&count&to
//                                           ascending bars {time (s), open, high, low, close,
//                                           volume}; type 1m 3m 5m 10m 15m 30m 1h 4h 1d 1w 1M;
//                                           count 1…1000 (200 when absent); `to` UTC
//                                           "YYYY-MM-DDTHH:MM:SS", exclusive
//
// Every upstream call goes through the shared ExchangeRelay, so identical requests from any
// number of clients cost one exchange request. Tickers are read per quote currency with
// the exchange's all-tickers call and filtered here, so differing market lists share it too.
// Bad market codes, types, counts and times answer 400; exchange failures answer 404 (no
// such market), 429 (the exchange keeps refusing; Retry-After) or 502.

#include "core/util/Clock.h"
#include "server/exchange/ExchangeRelay.h"
#include "server/http/ApiModule.h"
#include "server/services/markets/CandleHistory.h"

#include <QObject>
#include <memory>

namespace kx::server {

class MarketModule : public QObject, public ApiModule {
    Q_OBJECT
public:
    static constexpr qint64 kMarketListFreshMs = 10 * 60 * 1000;
    static constexpr qint64 kTickerFreshMs = 1000;
    static constexpr int kMaxTickerMarkets = 500;

    MarketModule(std::shared_ptr<ExchangeRelay> relay, const Clock& clock, QObject* parent = nullptr);
    QString name() const override { return QStringLiteral("markets"); }
    void registerRoutes(RouteScope& api) override;

    // The answer for an exchange failure (status 0: no answer; 2xx: unreadable answer).
    static HttpResponse exchangeFailure(int status);

private:
    Reply marketsAll(RequestContext& ctx);
    Reply tickers(RequestContext& ctx);
    Reply candleHistory(RequestContext& ctx);

    std::shared_ptr<ExchangeRelay> m_relay;
    CandleHistory m_history;
};

} // namespace kx::server
