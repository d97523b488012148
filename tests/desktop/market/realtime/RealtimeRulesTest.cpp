// The value rules of the live feeds: minute candles folded into chart bars, order book and
// spread, trade strength, ticker code lists, back-off, payload and address reading.

#include "desktop/market/realtime/ChartRealtimeData.h"
#include "desktop/market/realtime/LiveCandleAssembler.h"
#include "desktop/market/realtime/SockJsClient.h"
#include "desktop/market/realtime/StompChartFeed.h"
#include "desktop/market/realtime/StompTopicBroker.h"
#include "desktop/market/realtime/UpbitMarketFeeds.h"
#include "desktop/market/realtime/UpbitWsBroker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace kx;

// Lets QTest carry the type through addColumn() and QFETCH(). The macro has to stand at global
// scope, ahead of its first use.
Q_DECLARE_METATYPE(kx::BarList)

namespace {

// 2025-06-02 10:00:00 UTC
constexpr std::int64_t T10 = 1748858400;
// In seconds, like the bar times: T10 + 7 * MIN is 10:07.
constexpr std::int64_t MIN = 60;

// Arguments run time, open, high, low, close, volume.
OHLCVBar bar(std::int64_t t, double o, double h, double l, double c, double v) {
    return {t, o, h, l, c, v};
}

// One minute candle fed to the assembler and the answer expected for it. `published` is compared
// on every step, also when `kind` is None.
struct Step {
    OHLCVBar minute;
    LiveCandleAssembler::Push kind;
    OHLCVBar result; // when kind != None
    bool published = false;
};

} // namespace

// Has to follow the definition of Step, since the metatype needs the complete type.
Q_DECLARE_METATYPE(std::vector<Step>)
Q_DECLARE_METATYPE(QList<kx::RecentTrade>)

class RealtimeRulesTest : public QObject {
    Q_OBJECT
private slots:
    // The steps of a row run in order on one assembler, so an expected bar depends on the minutes
    // before it as well as on the history.
    void minuteStreamToBars_data() {
        QTest::addColumn<QString>("timeframe");
        QTest::addColumn<BarList>("history");
        QTest::addColumn<std::vector<Step>>("steps");
        using P = LiveCandleAssembler::Push;
        // Buckets 10:00 and 10:05, the latter with volume 20. In the first row minute 10:07 falls
        // into the second: its volumes 3, 5, 9 give 20 + 3 = 23, then 25, then 29. The open stays
        // 105, while high and low only widen.
        const BarList fiveMin{bar(T10, 100, 110, 90, 105, 10), bar(T10 + 5 * MIN, 105, 108, 104, 106, 20)};

        // The same minute repeats with growing volume: the bar grows by the deltas only.
        QTest::newRow("5m volumes 3,5,9 grow the bar by 3,2,4")
            << "5m" << fiveMin
            << std::vector<Step>{{bar(T10 + 7 * MIN, 106, 107, 106, 107, 3), P::Tick,
                                  bar(T10 + 5 * MIN, 105, 108, 104, 107, 23)},
                                 {bar(T10 + 7 * MIN, 106, 109, 106, 109, 5), P::Tick,
                                  bar(T10 + 5 * MIN, 105, 109, 104, 109, 25)},
                                 {bar(T10 + 7 * MIN, 106, 109, 103, 104, 9), P::Tick,
                                  bar(T10 + 5 * MIN, 105, 109, 103, 104, 29)}};
        // 10:08 brings 20 + 2 = 22. 10:09 is another minute, so its 1 counts in full and gives 23.
        // 10:10 opens a bucket with volume 4, and its repeat with 6 adds only the difference of 2.
        QTest::newRow("5m a new minute adds its whole volume, the next bucket starts fresh")
            << "5m" << fiveMin
            << std::vector<Step>{{bar(T10 + 8 * MIN, 106, 106, 106, 106, 2), P::Tick,
                                  bar(T10 + 5 * MIN, 105, 108, 104, 106, 22)},
                                 {bar(T10 + 9 * MIN, 106, 106, 106, 106, 1), P::Tick,
                                  bar(T10 + 5 * MIN, 105, 108, 104, 106, 23)},
                                 {bar(T10 + 10 * MIN, 106, 107, 105, 107, 4), P::New,
                                  bar(T10 + 10 * MIN, 106, 107, 105, 107, 4)},
                                 {bar(T10 + 10 * MIN, 106, 108, 105, 108, 6), P::Tick,
                                  bar(T10 + 10 * MIN, 106, 108, 105, 108, 6)}};
        // History ends at 10:10; a 10:09 minute belongs to the bucket one whole bar before.
        QTest::newRow("5m stale minute ignored")
            << "5m" << BarList{bar(T10 + 5 * MIN, 1, 1, 1, 1, 1), bar(T10 + 10 * MIN, 2, 2, 2, 2, 2)}
            << std::vector<Step>{{bar(T10 + 9 * MIN, 9, 9, 9, 9, 9), P::None, {}}};
        // A history whose buckets start 2 minutes off the stream's: the bucket just before the
        // last bar is read as the last bar.
        QTest::newRow("5m shifted history bucket resolves to the last bar")
            << "5m" << BarList{bar(T10 - 3 * MIN, 1, 1, 1, 1, 1), bar(T10 + 2 * MIN, 2, 3, 2, 2, 5)}
            << std::vector<Step>{
                   {bar(T10 + 1 * MIN, 2, 4, 2, 4, 1), P::Tick, bar(T10 + 2 * MIN, 2, 4, 2, 4, 6)}};
        // With one-minute bars nothing is accumulated: volume 7 replaces the stored 2 instead of
        // making 9.
        QTest::newRow("1m payload is the bar")
            << "1m" << BarList{bar(T10, 1, 1, 1, 1, 1), bar(T10 + MIN, 2, 2, 2, 2, 2)}
            << std::vector<Step>{
                   {bar(T10 + MIN, 2, 5, 2, 5, 7), P::Tick, bar(T10 + MIN, 2, 5, 2, 5, 7)},
                   {bar(T10 + 2 * MIN, 5, 5, 5, 5, 1), P::New, bar(T10 + 2 * MIN, 5, 5, 5, 5, 1)},
                   // A minute older than the last bar says nothing about it.
                   {bar(T10, 9, 9, 9, 9, 9), P::None, {}}};
        // `published` is true only on the step that brings the series to two bars, here the 10:01
        // candle. The 10:00 repeat before it and the 10:02 candle after it leave it false.
        QTest::newRow("bootstrap from an empty history: the second candle publishes both")
            << "1m" << BarList{}
            << std::vector<Step>{
                   {bar(T10, 1, 1, 1, 1, 1), P::New, bar(T10, 1, 1, 1, 1, 1), false},
                   {bar(T10, 1, 2, 1, 2, 3), P::Tick, bar(T10, 1, 2, 1, 2, 3), false},
                   {bar(T10 + MIN, 2, 2, 2, 2, 1), P::New, bar(T10 + MIN, 2, 2, 2, 2, 1), true},
                   {bar(T10 + 2 * MIN, 3, 3, 3, 3, 1), P::New, bar(T10 + 2 * MIN, 3, 3, 3, 3, 1), false}};
        // 10:02 still belongs to the only bar, so it ticks: volume 1 + 2 = 3, high and close 3.
        // 10:05 opens the second bar and sets `published`.
        QTest::newRow("bootstrap from one bar: a candle of a later bucket publishes both")
            << "5m" << BarList{bar(T10, 1, 1, 1, 1, 1)}
            << std::vector<Step>{
                   {bar(T10 + 2 * MIN, 1, 3, 1, 3, 2), P::Tick, bar(T10, 1, 3, 1, 3, 3), false},
                   {bar(T10 + 5 * MIN, 3, 3, 3, 3, 1), P::New, bar(T10 + 5 * MIN, 3, 3, 3, 3, 1), true}};
    }
    void minuteStreamToBars() {
        QFETCH(QString, timeframe);
        QFETCH(BarList, history);
        QFETCH(std::vector<Step>, steps);
        LiveCandleAssembler a(timeframe);
        // Without a history there is nothing to fold into. This early minute must also leave no
        // trace, as some rows start with the same 10:00 minute and expect its whole volume.
        QCOMPARE(a.apply(bar(T10, 1, 1, 1, 1, 1)).kind, LiveCandleAssembler::Push::None); // before history
        a.setHistory(history);
        // Fewer than two bars counts as bootstrapping, so both an empty history and a single bar
        // do.
        QCOMPARE(a.bootstrapping(), history.size() < 2);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto out = a.apply(steps[i].minute);
            // Names the step, because the row name alone doesn't tell which of its minutes went
            // wrong.
            QVERIFY2(out.kind == steps[i].kind, qPrintable(QStringLiteral("step %1").arg(i)));
            // For None the bar carries no meaning, so it isn't compared.
            if (out.kind != LiveCandleAssembler::Push::None) QCOMPARE(out.bar, steps[i].result);
            QCOMPARE(out.published, steps[i].published);
        }
    }

    void candlePayloads_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("isCandle");
        QTest::newRow("candle")
            << QByteArray(R"({"time":1748858400,"open":1,"high":2,"low":0.5,"close":1.5,"volume":3})")
            << true;
        // Differs from the accepted row only by "signal", so that field alone makes the payload
        // something other than a candle.
        QTest::newRow("signal on the payload")
            << QByteArray(
                   R"({"time":1748858400,"open":1,"high":2,"low":0.5,"close":1.5,"volume":3,"signal":"BUY"})")
            << false;
        QTest::newRow("time as text")
            << QByteArray(R"({"time":"1748858400","open":1,"high":2,"low":1,"close":1})") << false;
        QTest::newRow("no prices") << QByteArray(R"({"time":1748858400})") << false;
    }
    // Checks only whether a candle is recognised, not the values read from it.
    void candlePayloads() {
        QFETCH(QByteArray, json);
        QFETCH(bool, isCandle);
        QCOMPARE(chartCandleFromJson(QJsonDocument::fromJson(json).object()).has_value(), isCandle);
    }

    void stompBodies() {
        // Empty, blank, cut-off and trailing text all give no value rather than an empty JSON
        // value, so a caller can tell a bad body from a real one.
        QVERIFY(!parseStompJson(QString()));
        QVERIFY(!parseStompJson(QStringLiteral("  ")));
        QVERIFY(!parseStompJson(QStringLiteral("{\"a\":")));
        QVERIFY(!parseStompJson(QStringLiteral("1,2")));
        QCOMPARE(parseStompJson(QStringLiteral("{\"a\":1}"))->toObject().value("a").toInt(), 1);
        QCOMPARE(chartCandleDestination("KRW-BTC", "1m"), QStringLiteral("/sub/charts/KRW-BTC/1m"));
    }

    // The /api part is added only where the base lacks it, and a trailing slash doesn't lead to a
    // double one.
    void endpoints_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("ends in /api") << "http://h:1/api"
                                      << "http://h:1/api/ws/trading";
        QTest::newRow("trailing slash") << "http://h:1/api/"
                                        << "http://h:1/api/ws/trading";
        QTest::newRow("bare host") << "https://h"
                                   << "https://h/api/ws/trading";
    }
    void endpoints() {
        QFETCH(QString, base);
        QFETCH(QString, endpoint);
        QCOMPARE(sockJsEndpointFor(base).toString(), endpoint);
    }

    void sources() {
        QCOMPARE(chartRealtimeSourceFromString(u"UPBIT_DIRECT"), ChartRealtimeSource::UpbitDirect);
        QCOMPARE(chartRealtimeSourceFromString(u"BACKEND_STOMP"), ChartRealtimeSource::BackendStomp);
        // Empty text falls back to the back end. The match is case-sensitive, so the lower-case
        // spelling below falls back too.
        QCOMPARE(chartRealtimeSourceFromString(u""), ChartRealtimeSource::BackendStomp);
        QCOMPARE(chartRealtimeSourceFromString(u"upbit_direct"), ChartRealtimeSource::BackendStomp);
    }

    // The delay starts at 3000 ms and doubles per retry up to a cap of 45000: retry 3 gives 24000,
    // and retry 4 would give 48000 but is held at the cap.
    void backoff() {
        QList<int> delays;
        for (int retry = 0; retry < 7; ++retry)
            delays << upbitReconnectDelayMs(retry);
        QCOMPARE(delays, (QList<int>{3000, 6000, 12000, 24000, 45000, 45000, 45000}));
        QCOMPARE(upbitReconnectDelayMs(1000), 45000); // no overflow
    }

    void orderbook() {
        const QJsonObject msg = QJsonDocument::fromJson(R"({"type":"orderbook","code":"KRW-BTC",
            "total_ask_size":3,"total_bid_size":5,"timestamp":1700,
            "orderbook_units":[{"ask_price":101,"bid_price":100,"ask_size":1,"bid_size":4},
                               {"ask_price":102,"bid_price":99,"ask_size":2,"bid_size":"x"}]})")
                                    .object();
        OrderbookState s;
        QVERIFY(applyOrderbookMessage(msg, s));
        QCOMPARE(s.asks.size(), 2);
        // Asks are stored in reverse of the message, 102 then 101, while bids keep its order with
        // the best first.
        QCOMPARE(s.asks.last().price, 101.0); // best ask last
        // Percentages are relative to the largest size on either side: the ask at 102 has size 2
        // against the bid of 4, so 50. Measured against the asks alone it would be 100.
        QCOMPARE(s.asks.first().percentage, 50.0);
        QCOMPARE(s.bids.first(), (OrderbookLevel{100, 4, 100, "bid"}));
        // An unreadable size counts as 0 and the level is kept, so the number of levels still
        // matches the message.
        QCOMPARE(s.bids.last().size, 0.0); // not a number
        QCOMPARE(s.totalBidSize, 5.0);
        // Best ask 101 minus best bid 100 gives 1, and the percentage is taken of the bid: 1 / 100
        // = 1 %.
        const OrderbookSpread sp = orderbookSpread(s);
        QCOMPARE(sp.spread, 1.0);
        QCOMPARE(sp.pct, 1.0);
        // No units: the state stays.
        QVERIFY(!applyOrderbookMessage(QJsonObject{{"orderbook_units", QJsonArray{}}}, s));
        QCOMPARE(s.asks.size(), 2);
        QCOMPARE(orderbookSpread(OrderbookState{}).spread, 0.0);
        OrderbookState zeroBid;
        zeroBid.asks = {{5, 1, 100, "ask"}};
        zeroBid.bids = {{0, 1, 100, "bid"}};
        // The percentage divides by the bid, so a bid of 0 must yield 0 instead of infinity.
        QCOMPARE(orderbookSpread(zeroBid).pct, 0.0);
    }

    void strength_data() {
        QTest::addColumn<QList<RecentTrade>>("trades");
        QTest::addColumn<bool>("live");
        QTest::addColumn<double>("expected"); // -1: none
        // Fields run price, volume, side, timestamp. Strength is bid volume over ask volume in
        // percent: 3 / 2 gives 150.
        const RecentTrade bid{1, 3, "bid", 0}, ask{1, 2, "ask", 0};
        QTest::newRow("bid over ask") << QList<RecentTrade>{bid, ask} << false << 150.0;
        // With no ask volume the ratio has no divisor. After a live trade the result is fixed at
        // 100; after a snapshot, or with no trades at all, there is none.
        QTest::newRow("no ask after a live trade") << QList<RecentTrade>{bid} << true << 100.0;
        QTest::newRow("no ask after the snapshot") << QList<RecentTrade>{bid} << false << -1.0;
        QTest::newRow("nothing") << QList<RecentTrade>{} << true << -1.0;
    }
    void strength() {
        QFETCH(QList<RecentTrade>, trades);
        QFETCH(bool, live);
        QFETCH(double, expected);
        const auto s = tradeStrength(trades, live);
        QCOMPARE(s.value_or(-1.0), expected);
    }

    // The volume arrives as text and is still read as a number, and the side is lowered to match
    // the "bid" and "ask" used elsewhere.
    void tradeFromMessage() {
        const RecentTrade t = recentTradeFromJson(
            QJsonDocument::fromJson(
                R"({"trade_price":5,"trade_volume":"0.5","ask_bid":"ASK","timestamp":99})")
                .object());
        QCOMPARE(t, (RecentTrade{5, 0.5, "ask", 99}));
    }

    void tickerCodes() {
        QStringList all;
        for (int i = 0; i < 300; ++i)
            all << QStringLiteral("KRW-M%1").arg(i, 3, 10, QLatin1Char('0'));
        // Puts a priority market in the middle of the full list, so taking both lists without
        // removing repeats would send it twice.
        all.insert(10, "KRW-BTC");
        // Mixes in a lower-case code, a market not quoted in KRW and a repeat of KRW-M002.
        const QStringList watch{"krw-m001", "KRW-M002", "BTC-ETH", "KRW-M003",
                                "KRW-M004", "KRW-M005", "KRW-M002"};
        const QStringList priority = tickerPriorityMarkets(watch);
        // KRW-BTC and KRW-USDT lead although the watch list has neither. Then come the watched
        // codes in their order, upper-cased, without BTC-ETH and the repeat: 2 + 5 = 7.
        QCOMPARE(priority, (QStringList{"KRW-BTC", "KRW-USDT", "KRW-M001", "KRW-M002", "KRW-M003", "KRW-M004",
                                        "KRW-M005"}));
        const QStringList codes = tickerSocketCodes(priority, all);
        // The list is capped at 80: the 7 priority codes and 73 of the 301 others.
        QCOMPARE(codes.size(), 80);
        QCOMPARE(codes.mid(0, 7), priority);
        // Filling follows the order of `all` and skips what is already in, so KRW-M000 is followed
        // by KRW-M006. KRW-USDT stays in the list although `all` doesn't contain it.
        QCOMPARE(codes.mid(7, 2), (QStringList{"KRW-M000", "KRW-M006"}));
        QCOMPARE(QSet<QString>(codes.begin(), codes.end()).size(), 80);
        QVERIFY(isTickerFeedPage("trend-search"));
        QVERIFY(!isTickerFeedPage("settings"));
    }
};

// Only value rules are tested, so no GUI application is created.
QTEST_GUILESS_MAIN(RealtimeRulesTest)
#include "RealtimeRulesTest.moc"
