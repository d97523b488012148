#pragma once
// The exchange's public REST interface under /v1: markets, candles of every unit,
// tickers, order books and recent trades, with the exchange's parameters, limits and
// error shapes.

#include "exchange-sim/model/Exchange.h"
#include "exchange-sim/net/Http.h"

#include <optional>

namespace kx::sim {

class RestApi {
public:
    explicit RestApi(Exchange& exchange)
        : m_exchange(exchange) {}

    // `request.path` starts with "/v1/".
    HttpResponse handle(const HttpRequest& request);

    // The exchange's request-rate group of a path ("candles", "ticker", …), empty when none.
    static QByteArray groupOf(const QString& path);
    // Times as the exchange takes them: ISO 8601 with 'T' or a blank, seconds optional,
    // UTC unless an offset is given. Epoch milliseconds.
    static std::optional<std::int64_t> parseTime(const QString& text);

private:
    HttpResponse marketAll(const HttpRequest& r);
    HttpResponse candles(const HttpRequest& r, const QString& unitPath);
    HttpResponse ticker(const HttpRequest& r, bool all);
    HttpResponse orderbook(const HttpRequest& r);
    HttpResponse trades(const HttpRequest& r);
    Units previousClose(int market, std::int64_t day);

    Exchange& m_exchange;
};

} // namespace kx::sim
