#pragma once
// Forming candles built from the exchange's trades, one series per (market, candle type)
// that somebody watches, each published on "/sub/charts/{market}/{type}" after every trade
// that changes it. Payload: {"time": bucket start (s), "open", "high", "low", "close",
// "volume": volume of the candle so far, "timestamp": ms of its last trade}. Chart topics
// carry candles only.
//
// A series that starts (or restarts after the trade stream reconnected) asks the seed
// source for the exchange's own forming candle, because the trades before we listened
// belong to it too; trades after the seed's last trade are laid on top. Until the seed
// answers, candles are built from the trades seen so far, so publishing never waits.
//
// Buckets follow getCandleStart (calendar weeks and months). A trade older than the
// forming candle's bucket is ignored.
//
// Server thread only.

#include "core/market/OHLCVBar.h"
#include "core/market/Timeframe.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace kx::server {

struct TradeTick {
    QString market; // upper case
    double price = 0;
    double volume = 0;
    qint64 timestampMs = 0;
};

struct SeedCandle {
    OHLCVBar bar;
    qint64 lastTradeMs = 0; // the exchange's `timestamp` of the candle
};

// Asks for the exchange's forming candle of (market, timeframe); `done` gets nothing when
// it is unavailable. `done` may run later, on the server thread, while `context` lives.
using CandleSeedSource = std::function<void(const QString& market, Timeframe tf, QObject* context,
                                            std::function<void(std::optional<SeedCandle>)> done)>;

struct SeriesKey {
    QString market;
    QString type; // back-end candle type ("1m", "5m", "1d", …)
    friend bool operator==(const SeriesKey&, const SeriesKey&) = default;
};
inline size_t qHash(const SeriesKey& k, size_t seed = 0) {
    return qHashMulti(seed, k.market, k.type);
}

class LiveCandleBuilder : public QObject {
    Q_OBJECT
public:
    using Publish = std::function<void(const QString& destination, const QByteArray& json)>;

    // `seed` may be empty (no seeding).
    LiveCandleBuilder(Publish publish, CandleSeedSource seed, QObject* parent = nullptr);
    ~LiveCandleBuilder() override;

    static QString destinationOf(const SeriesKey& key);
    // The JSON payload of a candle.
    static QByteArray payload(const OHLCVBar& bar, qint64 lastTradeMs);

    // The series to keep; new ones start (and ask for a seed), missing ones are dropped.
    // Keys with an unknown type are ignored.
    void setSeries(const QSet<SeriesKey>& keys);
    QSet<SeriesKey> series() const;
    // Markets with at least one series.
    QStringList markets() const;

    void onTrade(const TradeTick& trade);
    // Trades of these markets flow from now on (a new subscription, or a new connection
    // after trades may have been missed): their series ask for a fresh seed.
    void reseedMarkets(const QStringList& markets);

    // The forming candle of a series, if any.
    std::optional<OHLCVBar> forming(const SeriesKey& key) const;

private:
    struct Series;
    void requestSeed(Series& s);
    void applySeed(const SeriesKey& key, quint64 generation, std::optional<SeedCandle> seed);
    bool apply(Series& s, const TradeTick& t);
    void publish(const Series& s);

    Publish m_publish;
    CandleSeedSource m_seed;
    QHash<SeriesKey, Series*> m_series;
    QHash<QString, std::vector<Series*>> m_byMarket;
    quint64 m_generation = 0;
};

} // namespace kx::server
