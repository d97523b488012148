// The exchange socket broker and its services against the real simulator (and the real
// server for the ticker relay), on loopback.

#include "desktop/market/UpbitApi.h"
#include "desktop/market/realtime/UpbitMarketFeeds.h"
#include "desktop/market/realtime/UpbitWsBroker.h"
#include "tests/desktop/market/realtime/WarningCounter.h"
#include "tests/server/markets/SimulatedExchange.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <stdexcept>

using namespace kx;
using namespace kxtest;

namespace {

// Returns the entries of a sent subscription frame after the first one. That first entry holds the
// ticket, whose value the tests check only by its prefix, so the rest can be compared with a fixed
// array. A frame that is not a JSON array parses to an empty one, which skips removeFirst() and
// simply fails the caller's comparison.
QJsonArray entriesWithoutTicket(const QByteArray& sent) {
    QJsonArray a = QJsonDocument::fromJson(sent).array();
    if (!a.isEmpty()) a.removeFirst();
    return a;
}

} // namespace

// One simulator, server and runtime serve all the test functions, so the simulator's state carries
// over from one to the next, while each test builds its own broker. Members are destroyed in
// reverse order: api goes before the runtime it was built on, and the server before the simulator.
class UpbitFeedsTest : public QObject {
    Q_OBJECT
    SimulatedExchange sim;
    ServerUnderTest server;
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<UpbitApi> api;

    // Asks the simulator which sockets it has open, so a test can check the far end and not just
    // what the broker believes. Each call is a new request. A missing key reads as an empty array,
    // and for that reason callers poll it with QTRY_ macros.
    QJsonArray clients() {
        return sim.control("GET", "/_sim/ws/clients").toObject().value("clients").toArray();
    }
    // Injects a single scripted trade. A test that expects it on a socket first waits until
    // clients() lists the subscription, because the broker's connected state does not show that
    // the simulator has processed the codes.
    void trade(const QString& market, double price, double volume, const char* side = "BID") {
        sim.control(
            "POST", "/_sim/trades",
            {{"market", market},
             {"trades", QJsonArray{QJsonObject{{"price", price}, {"volume", volume}, {"side", side}}}}});
    }
    void advance(qint64 ms, bool stream) {
        sim.control("POST", "/_sim/clock/advance", {{"ms", ms}, {"stream", stream}});
    }

private slots:
    // The simulator has to start first, since the server's arguments and the exchange addresses in
    // the config come from it. Exchange REST and socket traffic goes straight to the simulator;
    // only apiBase points at the server.
    void initTestCase() {
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        sim.control("POST", "/_sim/rate-limit", {{"enabled", false}});
        KX_START_SERVER(server, sim.serverArgs());
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = server.base().toString() + "/api";
        o.config.exchangeRest = sim.restBase();
        o.config.exchangeWs = sim.wsBase();
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        runtime = std::make_unique<AppRuntime>(o);
        api = std::make_unique<UpbitApi>(*runtime);
    }
    // Qt Test runs this after each test function, also after a failed one. Faults are lifted so
    // that none reaches the next test, and the wait lets the last sockets disappear: the tests
    // read clients().at(0) and would otherwise look at a predecessor's socket.
    void cleanup() {
        sim.clearFaults();
        QTRY_COMPARE_WITH_TIMEOUT(clients().size(), 0, 5000);
    }

    // Two chart slots and an order book on one market: one socket, one exact array; closing
    // one resends the same set; closing all closes the socket after the idle delay.
    void burstSharesOneSocket() {
        UpbitWsBroker b(QUrl(sim.wsBase()), {});
        QSignalSpy sent(&b, &UpbitWsBroker::subscriptionSent);
        QSignalSpy opened(&b, &UpbitWsBroker::socketOpened);
        QObject ctx;
        auto noop = [](const QJsonObject&) {};
        // Lower case, surrounding blanks, a repeated code and an empty code must all come down to
        // the single code KRW-BTC, or the expected array below would not match.
        Unsubscribe slot1 = b.subscribeUpbitTrade("krw-btc", &ctx, noop);
        Unsubscribe slot2 = b.subscribeUpbitTrade(" KRW-BTC ", &ctx, noop);
        Unsubscribe book = b.subscribeUpbitWs("orderbook", {"KRW-BTC", "KRW-BTC", ""}, &ctx, noop);
        QTRY_COMPARE(opened.count(), 1);
        QCOMPARE(sent.count(), 1);
        const QJsonArray first = QJsonDocument::fromJson(sent.at(0).at(0).toByteArray()).array();
        QVERIFY(first.at(0).toObject().value("ticket").toString().startsWith("kx-"));
        // Array comparison is order-sensitive: the orderbook entry comes before the trade entry
        // although trades were subscribed first, and the format entry closes the frame.
        const QJsonArray expected =
            QJsonDocument::fromJson(
                R"([{"type":"orderbook","codes":["KRW-BTC"]},{"type":"trade","codes":["KRW-BTC"]},
                                            {"format":"DEFAULT"}])")
                .array();
        QCOMPARE(entriesWithoutTicket(sent.at(0).at(0).toByteArray()), expected);
        QTRY_COMPARE(clients().size(), 1);
        QCOMPARE(clients().at(0).toObject().value("trade").toArray(), QJsonArray{"KRW-BTC"});

        // slot2 still needs the trade entry, so the set stays the same, yet one frame is sent
        // again. The count is read without waiting, so the resend has to happen inside the
        // unsubscribe call.
        slot1();
        slot1(); // a second call does nothing
        QCOMPARE(sent.count(), 2);
        QCOMPARE(entriesWithoutTicket(sent.at(1).at(0).toByteArray()), expected);
        // The last trade listener is gone, so the third frame carries the order book alone.
        slot2();
        QCOMPARE(entriesWithoutTicket(sent.at(2).at(0).toByteArray()),
                 QJsonDocument::fromJson(R"([{"type":"orderbook","codes":["KRW-BTC"]},{"format":"DEFAULT"}])")
                     .array());
        book();
        QVERIFY(b.isConnected()); // the idle delay has not passed
        QTRY_VERIFY_WITH_TIMEOUT(!b.isConnected(), 1000);
        QTRY_COMPARE(clients().size(), 0);
        // Still one open in total: the idle close must not be taken for an outage and lead to a
        // reconnect.
        QCOMPARE(opened.count(), 1);
        // Even a subscription without usable codes returns a callable, so callers can invoke it
        // without a check.
        QCOMPARE(b.subscribeUpbitWs("trade", {" "}, &ctx, noop) != nullptr, true); // no codes: a no-op
        QCOMPARE(b.listenerCount(), 0);
    }

    // Unsubscribing and subscribing again within the idle delay keeps the socket.
    void switchingMarketsKeepsTheSocket() {
        UpbitWsBroker b(QUrl(sim.wsBase()), {});
        QSignalSpy opened(&b, &UpbitWsBroker::socketOpened);
        QObject ctx;
        Unsubscribe u = b.subscribeUpbitTrade("KRW-BTC", &ctx, [](const QJsonObject&) {});
        QTRY_COMPARE(opened.count(), 1);
        u();
        // No event loop runs between the two calls, so the socket has no listener only for a
        // moment. The wait that follows gives a leftover idle close time to show up, either as a
        // lost connection or as a second open.
        u = b.subscribeUpbitTrade("KRW-ETH", &ctx, [](const QJsonObject&) {});
        QTest::qWait(400);
        QVERIFY(b.isConnected());
        QCOMPARE(opened.count(), 1);
        QTRY_COMPARE(clients().at(0).toObject().value("trade").toArray(), QJsonArray{"KRW-ETH"});
        u();
    }

    // Keep-alive in both directions, counted by the simulator. Its one ping must bring exactly one
    // text pong, while the broker's own pings repeat every 150 ms, so that count is only given a
    // lower bound.
    void pingAndPong() {
        UpbitWsBrokerOptions o;
        o.pingIntervalMs = 150;
        UpbitWsBroker b(QUrl(sim.wsBase()), o);
        QObject ctx;
        Unsubscribe u = b.subscribeUpbitTrade("KRW-BTC", &ctx, [](const QJsonObject&) {});
        QTRY_VERIFY(b.isConnected());
        sim.control("POST", "/_sim/ws/ping");
        QTRY_COMPARE(clients().at(0).toObject().value("pongTextReceived").toInt(), 1);
        QTRY_VERIFY(clients().at(0).toObject().value("pingTextReceived").toInt() >= 2);
        u();
    }

    // Refused handshakes back off 1, 2, 4, 8× the base up to the cap, with one warning for
    // the whole outage; an open resets the pace.
    void backoffAndOneWarningPerOutage() {
        WarningCounter warnings("[upbitWsBroker] WebSocket 연결 실패");
        // Set before the broker exists, so the very first handshake is refused; the fault stays
        // until clearFaults().
        sim.addFault({{"path", "/websocket/v1"}, {"status", 503}});
        UpbitWsBrokerOptions o;
        o.connectDelayMs = 10;
        o.reconnectBaseMs = 40;
        o.reconnectMaxMs = 600;
        UpbitWsBroker b(QUrl(sim.wsBase()), o);
        QSignalSpy delays(&b, &UpbitWsBroker::reconnectScheduled);
        QObject ctx;
        Unsubscribe u = b.subscribeUpbitTrade("KRW-BTC", &ctx, [](const QJsonObject&) {});
        QTRY_VERIFY_WITH_TIMEOUT(delays.count() >= 6, 10000);
        QList<int> got;
        for (int i = 0; i < 6; ++i)
            got << delays.at(i).at(0).toInt();
        // Doubling from 40 gives 40, 80, 160, 320 and then 640, which the cap cuts to 600. The
        // sixth delay is scheduled after six refused attempts, at least 40 + 80 + 160 + 320 + 600
        // = 1200 ms after the first.
        QCOMPARE(got, (QList<int>{40, 80, 160, 320, 600, 600}));
        QCOMPARE(warnings.count(), 1);

        sim.clearFaults();
        QTRY_VERIFY_WITH_TIMEOUT(b.isConnected(), 5000);
        QCOMPARE(b.retryCount(), 0);
        // Drops the outage's delays so that index 0 is the first one after the successful open. It
        // must be 40 again; without the reset it would be 600.
        delays.clear();
        sim.control("POST", "/_sim/ws/close", {{"code", 1001}, {"reason", "going away"}});
        QTRY_VERIFY(delays.count() >= 1);
        QCOMPARE(delays.at(0).at(0).toInt(), 40);
        QTRY_VERIFY(b.isConnected());
        u();
    }

    // A handler that throws is logged; the other handlers still get the message.
    void handlersAreIsolated() {
        WarningCounter warnings("[upbitWsBroker] handler error");
        UpbitWsBroker b(QUrl(sim.wsBase()), {});
        QObject ctx;
        QList<double> seen;
        // Both handlers listen to the same code, so one message has to pass the throwing handler
        // and still reach the other.
        Unsubscribe bad = b.subscribeUpbitTrade(
            "KRW-XRP", &ctx, [](const QJsonObject&) { throw std::runtime_error("broken screen"); });
        Unsubscribe good = b.subscribeUpbitTrade(
            "KRW-XRP", &ctx, [&](const QJsonObject& m) { seen << m.value("trade_price").toDouble(); });
        QTRY_VERIFY(b.isConnected());
        QTRY_COMPARE(clients().at(0).toObject().value("trade").toArray(), QJsonArray{"KRW-XRP"});
        trade("KRW-XRP", 777, 1);
        // The market's natural trades are not halted here, so other prices may arrive as well and
        // each message can log a warning. Hence contains() and a lower bound instead of exact
        // values.
        QTRY_VERIFY(seen.contains(777.0));
        QVERIFY(warnings.count() >= 1);
        bad();
        good();
    }

    // A subscription made while the window is hidden is remembered but opens no socket; showing
    // the window connects without subscribing again. The 300 ms wait is 15 times the shortened
    // connect delay, so a connection that ignored visibility would be seen.
    void hiddenWindowOpensNothing() {
        UpbitWsBrokerOptions o;
        o.connectDelayMs = 20;
        UpbitWsBroker b(QUrl(sim.wsBase()), o);
        b.setWindowVisible(false);
        QObject ctx;
        Unsubscribe u = b.subscribeUpbitTrade("KRW-BTC", &ctx, [](const QJsonObject&) {});
        QTest::qWait(300);
        QVERIFY(!b.isConnected());
        QCOMPARE(clients().size(), 0);
        b.setWindowVisible(true);
        QTRY_VERIFY(b.isConnected());
        u();
    }

    // The order book and the trade list share one broker, each filling up before the scripted
    // trade is sent.
    void orderbookAndTrades() {
        UpbitWsBroker b(QUrl(sim.wsBase()), {});
        UpbitOrderbook book(b, *api);
        UpbitRecentTrades trades(b, *api);
        book.setMarket("KRW-SOL");
        trades.setMarket("krw-sol");
        QTRY_VERIFY_WITH_TIMEOUT(!book.orderbook().asks.isEmpty() && trades.trades().size() == 12, 10000);
        const OrderbookSpread s = book.spread();
        QVERIFY(s.bestAsk > s.bestBid && s.bestBid > 0);
        // Asks are kept with the best price at the end of the list, not at the front.
        QCOMPARE(s.bestAsk, book.orderbook().asks.last().price);
        QTRY_COMPARE(book.wsStatus(), WsStatus::Connected);

        QTRY_VERIFY(!clients().isEmpty() && !clients().at(0).toObject().value("trade").toArray().isEmpty());
        trade("KRW-SOL", 123450, 2.5, "ASK");
        QTRY_COMPARE(trades.trades().first().price, 123450.0);
        QCOMPARE(trades.trades().first().side, QStringLiteral("ask"));
        // The list stays at 12 entries: the new trade goes in at the front and an older one drops
        // out.
        QCOMPARE(trades.trades().size(), 12);
        QVERIFY(trades.strength().has_value());
        // The live order book follows the market that moved.
        QTRY_COMPARE(book.orderbook().connected, true);

        // A market change starts over: nothing of the old market remains.
        trades.setMarket("KRW-XRP");
        // Checked without waiting, so setMarket() itself has to clear the list and the strength
        // before the new market's trades load.
        QVERIFY(trades.trades().isEmpty());
        QVERIFY(!trades.strength());
        QTRY_VERIFY_WITH_TIMEOUT(trades.trades().size() == 12, 10000);
    }

    // The ticker subscription puts KRW-BTC and KRW-USDT first, then the priority markets. KRW-USDT
    // is needed for usdRate(), which is its trade price.
    void tickers() {
        UpbitWsBroker b(QUrl(sim.wsBase()), {});
        MarketTicker ticker(b, *api);
        QSignalSpy sent(&b, &UpbitWsBroker::subscriptionSent);
        ticker.setPriorityMarkets({"KRW-ETH", "KRW-XRP"});
        ticker.setEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(!ticker.loading() && ticker.tickers().contains("KRW-ETH"), 15000);
        QVERIFY(ticker.tickers().value("KRW-USDT").tradePrice > 0);
        QCOMPARE(ticker.usdRate(), ticker.tickers().value("KRW-USDT").tradePrice);
        QTRY_VERIFY(sent.count() >= 1);
        const QJsonArray codes =
            entriesWithoutTicket(sent.last().at(0).toByteArray()).at(0).toObject().value("codes").toArray();
        // More than 4 codes shows that other markets follow the two fixed and two priority ones;
        // 80 is the upper limit.
        QVERIFY(codes.size() <= 80 && codes.size() > 4);
        QCOMPARE(codes.at(0).toString(), QStringLiteral("KRW-BTC"));
        QCOMPARE(codes.at(1).toString(), QStringLiteral("KRW-USDT"));
        QCOMPARE(codes.at(2).toString(), QStringLiteral("KRW-ETH"));
        QVERIFY(!ticker.tickers().value("KRW-ETH").koreanName.isEmpty());

        QTRY_VERIFY(!clients().isEmpty() && !clients().at(0).toObject().value("ticker").toArray().isEmpty());
        trade("KRW-ETH", 4321000, 0.1);
        QTRY_COMPARE(ticker.tickers().value("KRW-ETH").tradePrice, 4321000.0);
        // The broker is still alive here, so the socket can only go away because disabling the
        // ticker gave up its subscription.
        ticker.setEnabled(false);
        QTRY_COMPARE(clients().size(), 0);
    }

    // A trade 59 s into the minute moves the last bar; the next minute starts a bar with that
    // trade's volume only.
    void chartFeedFromTrades() {
        // Natural trades of the market stop, so that only the scripted ones reach the feed.
        advance(59000, true);
        // Halted only after the clock has moved, so natural trades can still fill the 59 seconds
        // just passed.
        sim.control("POST", "/_sim/halt", {{"market", "KRW-ADA"}, {"halted", true}});
        UpbitWsBroker b(QUrl(sim.wsBase()), {});
        UpbitChartFeed feed(b, *api);
        QSignalSpy ticks(&feed, &ChartFeed::tickUpdate);
        QSignalSpy news(&feed, &ChartFeed::newCandle);
        feed.configure({"KRW-ADA", "1m"});
        QCOMPARE(feed.state().wsStatus, WsStatus::Connecting);
        QTRY_VERIFY_WITH_TIMEOUT(!feed.state().bars.empty(), 10000);
        QCOMPARE(feed.state().barsMarket, QStringLiteral("KRW-ADA"));
        QTRY_COMPARE(feed.state().wsStatus, WsStatus::Connected);
        QTRY_VERIFY(!clients().isEmpty() && !clients().at(0).toObject().value("trade").toArray().isEmpty());
        const OHLCVBar last = feed.state().bars.back();
        // Bar times are the start of the minute in epoch seconds. This holds only while the clock
        // is within the simulator's first minute, so a test placed earlier that calls advance()
        // would break it.
        const std::int64_t minute = std::int64_t(parseIso(kSimStart)) + 0;
        QCOMPARE(last.time, minute);

        // Above the bar's high, so the trade must move both high and close while open and low
        // stay. With a high of 700, for example, both become 705.
        const double target = last.high + 5;
        QTest::qWait(300); // trades of the minute already on their way land first
        const OHLCVBar before = *feed.state().latestBar;
        trade("KRW-ADA", target, 0.5);
        QTRY_COMPARE(feed.state().latestBar->close, target);
        const OHLCVBar t = ticks.last().at(0).value<OHLCVBar>();
        QCOMPARE(t.time, minute);
        QCOMPARE(t.open, before.open);
        QCOMPARE(t.high, target);
        QCOMPARE(t.low, before.low);
        QCOMPARE(t.close, target);
        QCOMPARE(t.volume, before.volume + 0.5);
        // A trade within the running minute is a tick and must not announce a new candle.
        QCOMPARE(news.count(), 0);
        QCOMPARE(feed.state().bars.back(), last); // published bars do not move with ticks

        // 59 s plus 1 s makes 60 s, the first second of the next minute. The new bar takes all
        // four prices from its own trade, 777, and nothing from the previous close.
        advance(1000, true);
        trade("KRW-ADA", 777, 0.25);
        QTRY_COMPARE(news.count(), 1);
        QCOMPARE(news.at(0).at(0).value<OHLCVBar>(), (OHLCVBar{minute + 60, 777, 777, 777, 777, 0.25}));
        QCOMPARE(*feed.state().latestBar, (OHLCVBar{minute + 60, 777, 777, 777, 777, 0.25}));

        // The third field switches the feed off, which clears its bars at once.
        feed.configure({"KRW-ADA", "1m", false});
        QVERIFY(feed.state().bars.empty());
    }

    // A failed history load must end the loading state with a message and no bars. The fault is
    // set before configure(), so the first request already meets it, and only the fixed start of
    // the message is compared.
    void chartFeedLoadError() {
        UpbitWsBroker b(QUrl(sim.wsBase()), {});
        UpbitChartFeed feed(b, *api);
        sim.addFault({{"path", "/v1/candles/*"}, {"status", 500}});
        feed.configure({"KRW-DOGE", "15m"});
        QTRY_VERIFY_WITH_TIMEOUT(!feed.state().isLoading, 10000);
        QVERIFY2(feed.state().error.startsWith(QStringLiteral("데이터 로딩 실패: ")),
                 qPrintable(feed.state().error));
        QVERIFY(feed.state().bars.empty());
    }

private:
    // Gives seconds, not milliseconds, to match the bar times. Qt reads an ISO string without an
    // offset as local time.
    static qint64 parseIso(const QString& iso) {
        return QDateTime::fromString(iso, Qt::ISODate).toSecsSinceEpoch();
    }
};

// Runs the slots in declaration order under a QCoreApplication, which gives the sockets and timers
// an event loop without needing a display.
QTEST_GUILESS_MAIN(UpbitFeedsTest)
#include "UpbitFeedsTest.moc"
