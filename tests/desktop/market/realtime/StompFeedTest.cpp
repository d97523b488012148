// The back-end STOMP transport and chart feed against the real kestrix-server (fed by the
// real simulator), on loopback.

#include "desktop/app/WindowContext.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/market/realtime/StompChartFeed.h"
#include "desktop/market/realtime/StompTopicBroker.h"
#include "tests/desktop/market/realtime/WarningCounter.h"
#include "tests/server/markets/SimulatedExchange.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using namespace kxtest;

namespace {

int countFrames(const QSignalSpy& spy, const QByteArray& command, const QByteArray& destination = {}) {
    int n = 0;
    for (const QList<QVariant>& args : spy)
        if (args.at(0).toByteArray() == command &&
            (destination.isEmpty() || args.at(1).toByteArray() == destination))
            ++n;
    return n;
}

} // namespace

class StompFeedTest : public QObject {
    Q_OBJECT
    SimulatedExchange sim;
    ServerUnderTest server;
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<WindowContext> window;
    quint16 port = 0;

    std::unique_ptr<StompTopicBroker>
    makeBroker(int lingerMs = 5000, int reconnectMs = 5000,
               const QByteArray& device = "3f0c1d2e-0000-4000-8000-0000000000ff") {
        StompClientOptions o;
        o.endpoint = sockJsEndpointFor(QStringLiteral("http://127.0.0.1:%1/api").arg(port));
        o.reconnectDelayMs = reconnectMs;
        o.connectHeaders = [device] { return QList<stomp::Header>{{"x-device-id", device}}; };
        StompTopicBrokerOptions b;
        b.idleLingerMs = lingerMs;
        return std::make_unique<StompTopicBroker>(o, runtime->network(), runtime.get(), b);
    }
    // The server keeps one trade per exchange time stamp, so scripted trades move the
    // simulator's clock on a little between them.
    void advance(qint64 ms) { sim.control("POST", "/_sim/clock/advance", {{"ms", ms}, {"stream", true}}); }
    void trade(const QString& market, double price, double volume) {
        sim.control(
            "POST", "/_sim/trades",
            {{"market", market},
             {"trades", QJsonArray{QJsonObject{{"price", price}, {"volume", volume}, {"side", "BID"}}}}});
    }

    // The server starts following a market's trades when its topic gets a subscriber; until
    // that is done a trade publishes nothing, so it is repeated until `arrived` holds.
    bool tradeUntil(const QString& market, double price, double volume,
                    const std::function<bool()>& arrived) {
        for (int i = 0; i < 30; ++i) {
            trade(market, price, volume);
            for (int w = 0; w < 10; ++w) {
                QTest::qWait(50);
                if (arrived()) {
                    QTest::qWait(300); // let a repeated trade that was already on its way land too
                    return true;
                }
            }
        }
        return false;
    }

private slots:
    void initTestCase() {
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        sim.control("POST", "/_sim/rate-limit", {{"enabled", false}});
        // A fixed port, so that a restarted server is found where the client looks.
        {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            port = probe.serverPort();
        }
        KX_START_SERVER(server,
                        sim.serverArgs() + QStringList{"--listen", QStringLiteral("127.0.0.1:%1").arg(port)});
        QCOMPARE(server.base().port(), int(port));
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = server.base().toString() + "/api";
        o.config.exchangeRest = sim.restBase();
        o.config.exchangeWs = sim.wsBase();
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        runtime = std::make_unique<AppRuntime>(o);
        window = std::make_unique<WindowContext>(*runtime, "main");
    }

    // Two subscribers of one destination while the session is opening: one SUBSCRIBE, sent
    // when CONNECTED arrives; heart-beats negotiated at 10 s both ways.
    void subscribeWhileConnectingSendsOnce() {
        auto broker = makeBroker();
        QSignalSpy sent(&broker->client(), &StompClient::frameSent);
        QObject ctx;
        int connectedCalls = 0;
        Unsubscribe conn =
            broker->subscribeStompConnection(&ctx, [&](bool c) { connectedCalls += c ? 1 : 0; });
        Unsubscribe a =
            broker->subscribeStompTopic("/sub/charts/KRW-BTC/1m", &ctx, [](const stomp::Frame&) {});
        Unsubscribe b =
            broker->subscribeStompTopic("/sub/charts/KRW-BTC/1m", &ctx, [](const stomp::Frame&) {});
        QVERIFY(broker->client().isConnecting());
        QCOMPARE(countFrames(sent, "SUBSCRIBE"), 0);
        QTRY_VERIFY(broker->isStompChartConnected());
        QTest::qWait(200);
        QCOMPARE(countFrames(sent, "CONNECT"), 1);
        QCOMPARE(countFrames(sent, "SUBSCRIBE", "/sub/charts/KRW-BTC/1m"), 1);
        QCOMPARE(connectedCalls, 1);
        QCOMPARE(broker->client().heartbeat().sendEveryMs, 10000);
        QCOMPARE(broker->client().heartbeat().expectEveryMs, 10000);
        a();
        QCOMPARE(countFrames(sent, "UNSUBSCRIBE"), 0); // another handler still listens
        b();
        QCOMPARE(countFrames(sent, "UNSUBSCRIBE"), 1);
        conn();
    }

    // The last handler leaves while the session is still opening: the session is kept until
    // it is established, then closed (DISCONNECT with a receipt) once the linger passes.
    void lingerWaitsForTheSessionToOpen() {
        auto broker = makeBroker(1);
        QSignalSpy connected(&broker->client(), &StompClient::connected);
        QSignalSpy sent(&broker->client(), &StompClient::frameSent);
        QObject ctx;
        Unsubscribe a =
            broker->subscribeStompTopic("/sub/charts/KRW-ETH/1m", &ctx, [](const stomp::Frame&) {});
        QVERIFY(broker->client().isConnecting());
        a();
        QTRY_COMPARE(connected.count(), 1);
        QTRY_VERIFY(!broker->client().isActive());
        QCOMPARE(countFrames(sent, "DISCONNECT"), 1);
        QCOMPARE(countFrames(sent, "SUBSCRIBE"), 0);
        QVERIFY(!broker->isStompChartConnected());
    }

    // Someone else's signal topic is refused with an ERROR frame, which is logged; one's own
    // device topic is accepted.
    void foreignSignalTopicIsRefused() {
        WarningCounter errors("[stompChartBroker] STOMP error");
        auto broker = makeBroker(5000, 60000, "3f0c1d2e-0000-4000-8000-00000000000a");
        QObject ctx;
        Unsubscribe own = broker->subscribeStompTopic(
            "/sub/signals/device/3f0c1d2e-0000-4000-8000-00000000000a", &ctx, [](const stomp::Frame&) {});
        QTRY_VERIFY(broker->isStompChartConnected());
        QTest::qWait(300);
        QCOMPARE(errors.count(), 0);
        QVERIFY(broker->isStompChartConnected());
        Unsubscribe other = broker->subscribeStompTopic(
            "/sub/signals/device/3f0c1d2e-0000-4000-8000-00000000000b", &ctx, [](const stomp::Frame&) {});
        QTRY_COMPARE(errors.count(), 1);
        QTRY_VERIFY(!broker->isStompChartConnected()); // the server ends that session
        QVERIFY(broker->client().isActive());          // and we will come back
        other();
        own();
    }

    // A 5-minute chart: history from the server, then live minutes; repeated minutes grow the
    // bar by their volume deltas.
    void chartFeedBuildsCoarseBars() {
        sim.control("POST", "/_sim/halt", {{"market", "KRW-SOL"}, {"halted", true}});
        auto broker = makeBroker();
        StompChartFeed feed(*broker, window->service<BackendClient>());
        QSignalSpy ticks(&feed, &ChartFeed::tickUpdate);
        QSignalSpy news(&feed, &ChartFeed::newCandle);
        feed.configure({"KRW-SOL", "5m"});
        QCOMPARE(feed.state().wsStatus, WsStatus::Connecting);
        QTRY_VERIFY_WITH_TIMEOUT(!feed.state().isLoading, 15000);
        QVERIFY(feed.state().bars.size() >= 2);
        QCOMPARE(feed.state().barsMarket, QStringLiteral("KRW-SOL"));
        QTRY_COMPARE(feed.state().wsStatus, WsStatus::Connected); // the 800 ms fallback at the latest
        QTRY_VERIFY(broker->isStompChartConnected());
        QVERIFY(tradeUntil("KRW-SOL", 250000, 0.75, [&] {
            return feed.state().latestBar && feed.state().latestBar->close == 250000.0;
        }));
        OHLCVBar first = feed.state().latestBar.value();
        QCOMPARE(first.close, 250000.0);
        QCOMPARE(first.time % 300, 0);
        advance(1000);
        trade("KRW-SOL", 251000, 0.5);
        QTRY_VERIFY(feed.state().latestBar->close == 251000.0);
        const OHLCVBar second = *feed.state().latestBar;
        QCOMPARE(second.time, first.time);
        QCOMPARE(second.open, first.open);
        QVERIFY(qAbs(second.volume - first.volume - 0.5) < 1e-9);
        QCOMPARE(second.high, std::max(first.high, 251000.0));

        feed.configure({"KRW-SOL", "5m", false});
        QCOMPARE(feed.state().wsStatus, WsStatus::Disconnected);
        QCOMPARE(broker->handlerCount("/sub/charts/KRW-SOL/1m"), 0);
    }

    // The server goes away and comes back on the same address: the client reconnects within
    // its 5 s period, subscribes again and candles resume.
    void serverRestartReconnectsAndResubscribes() {
        auto broker = makeBroker();
        QSignalSpy sent(&broker->client(), &StompClient::frameSent);
        QObject ctx;
        QList<double> closes;
        const QString dest = "/sub/charts/KRW-XRP/1m";
        bool connectedNow = false;
        Unsubscribe conn = broker->subscribeStompConnection(&ctx, [&](bool c) { connectedNow = c; });
        Unsubscribe u = broker->subscribeStompTopic(dest, &ctx, [&](const stomp::Frame& f) {
            if (const auto json = parseStompJson(stompMessageBody(f)))
                closes << json->toObject().value("close").toDouble();
        });
        QTRY_VERIFY(connectedNow);
        QVERIFY(tradeUntil("KRW-XRP", 3100, 1, [&] { return closes.contains(3100.0); }));

        server.process().terminate();
        QTRY_VERIFY_WITH_TIMEOUT(!connectedNow, 10000);
        QVERIFY(server.restart());
        QElapsedTimer since;
        since.start();
        QTRY_VERIFY_WITH_TIMEOUT(connectedNow, 8000);
        QTRY_COMPARE(countFrames(sent, "SUBSCRIBE", dest.toUtf8()), 2);
        qInfo("resubscribed %lld ms after the server was back", qint64(since.elapsed()));
        advance(1000);
        QVERIFY(tradeUntil("KRW-XRP", 3200, 1, [&] { return closes.contains(3200.0); }));
        u();
        conn();
    }
};

QTEST_GUILESS_MAIN(StompFeedTest)
#include "StompFeedTest.moc"
