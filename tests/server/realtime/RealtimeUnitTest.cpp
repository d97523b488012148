// The server's live-candle rules and topic rules, in process: building from trades, seeding
// from the exchange's forming candle, watch leases, and who may subscribe where.

#include "core/util/Clock.h"
#include "server/realtime/CandleWatch.h"
#include "server/realtime/ExchangeTradeStream.h"
#include "server/realtime/LiveCandleBuilder.h"
#include "server/realtime/StompBroker.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace kx;
using namespace kx::server;

namespace {

// 2025-06-02 10:00:00 UTC.
constexpr qint64 kT0 = 1748858400;

// The offset counts from kT0, which is in seconds and is scaled to milliseconds here: 5000 stands
// for 10:00:05.
TradeTick trade(double price, double volume, qint64 offsetMs,
                const QString& market = QStringLiteral("KRW-BTC")) {
    return TradeTick{market, price, volume, kT0 * 1000 + offsetMs};
}

struct Published {
    QString destination;
    QJsonObject candle;
};

// A builder whose seeds the test answers by hand.
struct Harness {
    // Both lists are declared before the builder, whose callbacks write to them, so they exist
    // first and are destroyed last. The callbacks capture this, so a Harness must stay where it
    // was created.
    QList<Published> published;
    QList<std::function<void(std::optional<SeedCandle>)>> seeds;
    LiveCandleBuilder builder{
        [this](const QString& d, const QByteArray& json) {
            published.append({d, QJsonDocument::fromJson(json).object()});
        },
        [this](const QString&, Timeframe, QObject*, std::function<void(std::optional<SeedCandle>)> done) {
            // The request is kept unanswered, and its market and type are dropped: a test tells
            // seeds apart by the order in which they were asked, and may answer them late, out of
            // order or with nullopt for no candle.
            seeds.append(std::move(done));
        }};
};

// The candle's start time is in seconds while lastMs, the time of its last trade, is in
// milliseconds.
QJsonObject candle(qint64 time, double o, double h, double l, double c, double v, qint64 lastMs) {
    return QJsonObject{{"time", time}, {"open", o},   {"high", h},          {"low", l},
                       {"close", c},   {"volume", v}, {"timestamp", lastMs}};
}

} // namespace

// Each test builds its own Harness, so nothing carries over between them. Trades and seeds are
// passed in by direct calls and the published candles are read back from the harness.
class RealtimeUnitTest : public QObject {
    Q_OBJECT
private slots:
    // In the 1m row the trade at 10:01:00 opens a new candle of 99 with volume 0.5. The late trade
    // belongs to the minute before, so it publishes nothing and 3 messages remain.
    void tradesBuildCandlesPerType_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QJsonObject>("last");
        QTest::addColumn<int>("messages");
        // Trades: 10:00:05 100×1, 10:00:59 105×2, 10:01:00 99×0.5, then a late 10:00:30 98×4.
        QTest::newRow("1m: new minute starts with its trade only; late trade ignored")
            << "1m" << candle(kT0 + 60, 99, 99, 99, 99, 0.5, kT0 * 1000 + 60000) << 3;
        // All four trades fall between 10:00 and 10:05: the volume is 1 + 2 + 0.5 + 4 = 7.5. The
        // late trade at 98 sets the low, but the close stays at 99 and the timestamp at 10:01:00,
        // since a newer trade was already seen.
        QTest::newRow("5m: every trade is in one bucket; the late one is no close")
            << "5m" << candle(kT0, 100, 105, 98, 99, 7.5, kT0 * 1000 + 60000) << 4;
    }
    void tradesBuildCandlesPerType() {
        QFETCH(QString, type);
        QFETCH(QJsonObject, last);
        QFETCH(int, messages);
        Harness h;
        // The seed is requested within this call, which is why the next line can already answer
        // it.
        h.builder.setSeries({SeriesKey{"KRW-BTC", type}});
        h.seeds.front()(std::nullopt); // no exchange candle: build from trades alone
        for (const TradeTick& t :
             {trade(100, 1, 5000), trade(105, 2, 59000), trade(99, 0.5, 60000), trade(98, 4, 30000)})
            h.builder.onTrade(t);
        h.builder.onTrade(trade(50, 1, 61000, "KRW-ETH")); // nobody watches it
        h.builder.onTrade(trade(qQNaN(), 1, 61000));       // unusable trades change nothing
        h.builder.onTrade(trade(0, 1, 61000));
        // The exact count also shows that the empty seed and the three trades after the loop
        // published nothing. Those carry 10:01:01, later than the rest, so an accepted one would
        // have changed the result.
        QCOMPARE(h.published.size(), messages);
        QCOMPARE(h.published.back().destination, "/sub/charts/KRW-BTC/" + type);
        QCOMPARE(h.published.back().candle, last);
    }

    void seedsMergeWithTrades_data() {
        QTest::addColumn<bool>("seedFirst");
        QTest::addColumn<qint64>("seedTime");
        QTest::addColumn<QJsonObject>("last");
        // Seed: the exchange's 10:00 candle, last trade at 10:00:20, volume 10. Trades seen:
        // 10:00:10 (already in the seed) and 10:00:30.
        const QJsonObject merged = candle(kT0, 90, 120, 80, 120, 11, kT0 * 1000 + 30000);
        // The seed has high 110, close 100 and volume 10 up to 10:00:20. The trade at 10:00:10 is
        // not added again; the one at 10:00:30 raises high and close to 120 and the volume to 11.
        // Open 90 and low 80 come from the seed.
        QTest::newRow("seed answers after the trades") << false << kT0 << merged;
        QTest::newRow("seed answers before the trades") << true << kT0 << merged;
        // A seed for 09:59 says nothing about the current candle, so the two trades stand alone:
        // open 101, high 120, volume 2 + 1 = 3.
        QTest::newRow("seed of an older minute is ignored")
            << false << kT0 - 60 << candle(kT0, 101, 120, 101, 120, 3, kT0 * 1000 + 30000);
    }
    void seedsMergeWithTrades() {
        QFETCH(bool, seedFirst);
        QFETCH(qint64, seedTime);
        QFETCH(QJsonObject, last);
        Harness h;
        h.builder.setSeries({SeriesKey{"KRW-BTC", "1m"}});
        QCOMPARE(h.seeds.size(), 1);
        const SeedCandle seed{OHLCVBar{seedTime, 90, 110, 80, 100, 10}, seedTime * 1000 + 20000};
        if (seedFirst) h.seeds.front()(seed);
        h.builder.onTrade(trade(101, 2, 10000));
        h.builder.onTrade(trade(120, 1, 30000));
        // Here the trades were counted before the seed was known, so the builder has to correct
        // the candle afterwards. The result must be the same as with the seed first.
        if (!seedFirst) h.seeds.front()(seed);
        QCOMPARE(h.published.back().candle, last);
    }

    void newerSeedWinsAndKeepsBufferedTrades() {
        // A market's first seed may be asked before its trades flow; the seed asked after the
        // subscription replaces it, and trades seen meanwhile still count when newer.
        Harness h;
        h.builder.setSeries({SeriesKey{"KRW-BTC", "1m"}});
        h.builder.onTrade(trade(101, 2, 25000));
        // A market without a series gets no seed request, so there are two requests in all and not
        // three.
        h.builder.reseedMarkets({"KRW-BTC", "KRW-NONE"});
        QCOMPARE(h.seeds.size(), 2);
        h.builder.onTrade(trade(102, 1, 26000));
        // This seed already reaches 10:00:25, the exact time of the first trade, so that trade is
        // not added again. Only the trade at 10:00:26 is newer: it moves the close to 102 and the
        // volume from 12 to 13.
        h.seeds[1](SeedCandle{OHLCVBar{kT0, 90, 110, 80, 101, 12}, kT0 * 1000 + 25000});
        const int before = h.published.size();
        h.seeds[0](SeedCandle{OHLCVBar{kT0, 1, 1, 1, 1, 1}, kT0 * 1000}); // superseded: ignored
        QCOMPARE(h.published.size(), before);
        QCOMPARE(h.published.back().candle, candle(kT0, 90, 110, 80, 102, 13, kT0 * 1000 + 26000));
    }

    void payloadIsCandleOnly() {
        // The sum 0.1 + 0.2 is slightly above 0.3 as a double, yet it must be written as 0.3. The
        // text is compared as bytes, so the order of the keys and the plain form of whole numbers
        // are fixed as well.
        const QByteArray json = LiveCandleBuilder::payload(OHLCVBar{kT0, 1.5, 2, 1, 1.25, 0.1 + 0.2}, 1234);
        QCOMPARE(json, QByteArray("{\"time\":1748858400,\"open\":1.5,\"high\":2,\"low\":1,\"close\":1.25,"
                                  "\"volume\":0.3,\"timestamp\":1234}"));
    }

    void subscriptionRules_data() {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<int>("decision");
        const int allowed = int(TopicDecision::Allowed), forbidden = int(TopicDecision::Forbidden),
                  invalid = int(TopicDecision::Invalid);
        // The principal: user 12 on device 0f0e…
        QTest::newRow("chart topic") << "/sub/charts/KRW-BTC/1m" << allowed;
        QTest::newRow("verification events") << "/sub/verification-issues/events" << allowed;
        QTest::newRow("own user signals") << "/sub/signals/user/12" << allowed;
        // Device ids are compared without regard to case, as both spellings mean the same UUID.
        QTest::newRow("own device, other case")
            << "/sub/signals/device/0F0E0D0C-0B0A-4908-8706-050403020100" << allowed;
        QTest::newRow("another user's signals") << "/sub/signals/user/13" << forbidden;
        // Read as a number this would equal the user's id 12, so the rule has to hold for the
        // exact spelling.
        QTest::newRow("user id with leading zero") << "/sub/signals/user/012" << forbidden;
        QTest::newRow("another device's signals")
            << "/sub/signals/device/11111111-2222-4333-8444-555555555555" << forbidden;
        // Below /sub/signals only the caller's own topics are open; other paths there are
        // forbidden. Invalid is kept for destinations that are malformed or lie outside /sub.
        QTest::newRow("signals below a user topic") << "/sub/signals/user/12/x" << forbidden;
        QTest::newRow("signals root") << "/sub/signals" << forbidden;
        QTest::newRow("outside /sub") << "/topic/charts" << invalid;
        QTest::newRow("wildcard") << "/sub/charts/*/1m" << invalid;
        QTest::newRow("empty segment") << "/sub//x" << invalid;
    }
    void subscriptionRules() {
        QFETCH(QString, destination);
        QFETCH(int, decision);
        const StompPrincipal user{"0f0e0d0c-0b0a-4908-8706-050403020100", 12};
        QCOMPARE(int(authorizeSubscription(user, destination)), decision);
        // A guest (no verified user) never reads user signals.
        if (destination.startsWith("/sub/signals/user/"))
            QCOMPARE(authorizeSubscription(StompPrincipal{user.deviceId, std::nullopt}, destination),
                     TopicDecision::Forbidden);
    }

    // A topic must be spelled exactly: unlike parseRequest(), which accepts a lower-case market,
    // chartTopic() does not normalise it. The type keeps its case because 1m and 1M are different
    // candles.
    void chartTopicsAndWatchRequests_data() {
        QTest::addColumn<QString>("destination");
        QTest::addColumn<bool>("isChart");
        QTest::newRow("minute") << "/sub/charts/KRW-BTC/1m" << true;
        QTest::newRow("month") << "/sub/charts/KRW-BTC/1M" << true;
        QTest::newRow("BTC market") << "/sub/charts/BTC-ETH/5m" << true;
        QTest::newRow("lower-case market") << "/sub/charts/krw-btc/1m" << false;
        QTest::newRow("unknown type") << "/sub/charts/KRW-BTC/2m" << false;
        QTest::newRow("chart type spelling") << "/sub/charts/KRW-BTC/1D" << false;
        QTest::newRow("no type") << "/sub/charts/KRW-BTC" << false;
        QTest::newRow("not a market") << "/sub/charts/BTCUSD/1m" << false;
    }
    void chartTopicsAndWatchRequests() {
        QFETCH(QString, destination);
        QFETCH(bool, isChart);
        QCOMPARE(CandleWatch::chartTopic(destination).has_value(), isChart);
    }

    void leasesExpireAndMarketsAreCapped() {
        VirtualClock clock(kT0 * 1000);
        Harness h;
        ExchangeTradeStream stream(ExchangeTradeStreamOptions{}); // no address: never connects
        StompBroker broker(nullptr);
        // The options are a lease of 1000 ms and at most 2 markets. The watch works on the objects
        // declared above, so it comes last and is destroyed first.
        CandleWatch watch(h.builder, stream, broker, clock, CandleWatchOptions{1000, 2});
        QVERIFY(watch.watch({"KRW-BTC", "1m"}));
        // A second type of a market that is already watched takes no further place; the cap counts
        // markets, not series.
        QVERIFY(watch.watch({"KRW-BTC", "5m"}));
        QVERIFY(watch.watch({"KRW-ETH", "1m"}));
        const auto refused = watch.watch({"KRW-XRP", "1m"});
        QVERIFY(!refused);
        QCOMPARE(refused.error().code, 503);
        QCOMPARE(stream.markets(), QStringList({"KRW-BTC", "KRW-ETH"}));

        clock.advanceMs(600);
        QVERIFY(watch.watch({"KRW-ETH", "1m"})); // renewed
        clock.advanceMs(600);
        // At 1200 ms both KRW-BTC leases, which ran to 1000, are over, while the one renewed at
        // 600 runs to 1600. The check is retried because expiry need not happen inside
        // advanceMs().
        QTRY_COMPARE(h.builder.series(), QSet<SeriesKey>({{"KRW-ETH", "1m"}}));
        QCOMPARE(stream.markets(), QStringList({"KRW-ETH"}));
        QVERIFY(watch.watch({"KRW-XRP", "1m"})); // room again

        // Once the exchange's list is known, unlisted codes are refused and dropped.
        watch.setKnownMarkets({"KRW-ETH", "KRW-BTC"});
        // The unlisted KRW-XRP is dropped within the call, so no retry is needed. That also frees
        // the second place for KRW-BTC below.
        QCOMPARE(h.builder.series(), QSet<SeriesKey>({{"KRW-ETH", "1m"}}));
        QCOMPARE(watch.watch({"KRW-NOPE", "1m"}).error().code, 400);
        QVERIFY(watch.watch({"KRW-BTC", "1m"}));

        const auto bad = CandleWatch::parseRequest("KRW BTC", "1m");
        QVERIFY(!bad);
        QCOMPARE(bad.error().code, 400);
        QVERIFY(!CandleWatch::parseRequest("KRW-BTC", "7m"));
        // Surrounding spaces are removed and the market is put in upper case, so differently typed
        // requests lead to the same series.
        QCOMPARE(CandleWatch::parseRequest(" krw-btc ", "1m")->market, "KRW-BTC");
    }
};

QTEST_GUILESS_MAIN(RealtimeUnitTest)
#include "RealtimeUnitTest.moc"
