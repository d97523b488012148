#pragma once
// Which live candle series the server builds: those leased with POST /api/candles/watch
// (each lease lasts `leaseMs` from its latest request) and those whose chart topic
// "/sub/charts/{market}/{type}" has a subscriber right now. The set drives the candle
// builder and the exchange trade stream; it does not depend on clients being connected.
//
// Market codes are exchange codes (KRW-, BTC- or USDT- markets, upper-cased here; listed by
// the exchange once its list is known); types are the back-end candle types. At most `maxMarkets` markets are
// built at once; beyond that new leases are refused and new topics get no candles until others end.
//
// Server thread only.

#include "core/util/Clock.h"
#include "core/util/Result.h"
#include "server/realtime/ExchangeTradeStream.h"
#include "server/realtime/LiveCandleBuilder.h"
#include "server/realtime/StompBroker.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <optional>

namespace kx::server {

struct CandleWatchOptions {
    qint64 leaseMs = 10 * 60 * 1000;
    int maxMarkets = 400;
};

class CandleWatch : public QObject {
    Q_OBJECT
public:
    CandleWatch(LiveCandleBuilder& builder, ExchangeTradeStream& stream, StompBroker& broker,
                const Clock& clock, CandleWatchOptions options = {}, QObject* parent = nullptr);

    // The series of a chart topic, or nothing for any other destination.
    static std::optional<SeriesKey> chartTopic(const QString& destination);
    // The series for a watch request; an error (400) for a bad market or type.
    static Result<SeriesKey> parseRequest(const QString& market, const QString& type);

    // Leases the series until now + leaseMs; 400 for a market the exchange does not list
    // (once the list is known), 503 when the market limit is reached.
    Status watch(const SeriesKey& key);
    // The exchange's market codes. Until a list arrives any well-formed code is accepted, so
    // candles do not depend on the list being reachable; after that, topics and leases of
    // other codes get no candles, and made-up codes cannot use up the market limit.
    void setKnownMarkets(QSet<QString> markets);
    QSet<SeriesKey> wanted() const;

private:
    void recompute();
    void expire();
    int marketCount(const QSet<SeriesKey>& keys) const;

    LiveCandleBuilder& m_builder;
    ExchangeTradeStream& m_stream;
    const Clock& m_clock;
    CandleWatchOptions m_options;
    QHash<SeriesKey, qint64> m_leases; // expiry, ms
    QSet<SeriesKey> m_topics;          // chart topics with subscribers
    QSet<QString> m_known;             // empty: not known yet
    QTimer m_expiry;
};

} // namespace kx::server
