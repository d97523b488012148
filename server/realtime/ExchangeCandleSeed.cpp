#include "server/realtime/ExchangeCandleSeed.h"

#include "core/market/CandleTypes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QUrlQuery>

namespace kx::server {

CandleSeedSource relayCandleSeedSource(ExchangeRelay& relay) {
    return [&relay](const QString& market, Timeframe tf, QObject* context,
                    std::function<void(std::optional<SeedCandle>)> done) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("market"), market);
        query.addQueryItem(QStringLiteral("count"), QStringLiteral("1"));
        relay.fetch(exchangeCandlePath(timeframeCode(tf)), query, RelayPolicy{0, 0}, context,
                    [done = std::move(done)](const RelayAnswer& answer) {
                        if (!answer.ok() || !answer.json.isArray() || answer.json.array().isEmpty()) {
                            done(std::nullopt);
                            return;
                        }
                        const QJsonObject candle = answer.json.array().first().toObject();
                        const auto bar = candleToBar(candle);
                        if (!bar) {
                            done(std::nullopt);
                            return;
                        }
                        done(SeedCandle{*bar, qint64(candle.value(QLatin1String("timestamp")).toDouble())});
                    });
    };
}

} // namespace kx::server
