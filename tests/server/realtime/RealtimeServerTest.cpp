// kestrix-server's SockJS/STOMP endpoint and live candles, against the real server fed by
// the real simulator on a virtual clock.

#include "core/market/CandleTypes.h"
#include "tests/server/markets/SimulatedExchange.h"
#include "tests/server/realtime/StompTestClient.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QtTest>

using namespace kxtest;
using kx::stomp::Frame;

namespace {

// A body that is not a JSON object gives an empty object here, so a malformed message shows up as
// a failed comparison on a missing field instead of a crash.
QJsonObject bodyOf(const Frame& f) {
    return QJsonDocument::fromJson(f.body).object();
}

// Matches on the subscription id, not on the destination, because one client may hold two
// subscriptions to the same destination and each delivery names its own.
bool isMessageFor(const Frame& f, const QByteArray& subscription) {
    return f.command == "MESSAGE" && f.header("subscription") == subscription;
}

} // namespace

// A failed comparison inside the helper ends the test function as well.
#define KX_EXPECT_CANDLE(...)                                                                                \
    do {                                                                                                     \
        expectSameCandle(__VA_ARGS__);                                                                       \
        if (QTest::currentTestFailed()) return;                                                              \
    } while (false)

// One simulator and one server serve all the test functions. A test opens its own STOMP clients,
// moves the simulator's clock with advance(), and then checks what the server sent over the socket
// or what the simulator reports about the server. Clock position and watch requests carry over
// from one test to the next, so a test must not assume a fresh minute or an unwatched market.
class RealtimeServerTest : public QObject {
    Q_OBJECT
private:
    // Declared before the server so that it is destroyed after it: the server keeps its source of
    // trades until it is gone itself.
    SimulatedExchange m_sim;
    ServerUnderTest m_server;

    QUrl base() const { return m_server.base(); }

    // The milliseconds are virtual time. A failing QCOMPARE returns from this helper only, so the
    // calling test records the failure but runs on. The status starts at 0 so that a request
    // without an answer cannot pass as 200.
    void advance(int ms) {
        int status = 0;
        m_sim.control("POST", "/_sim/clock/advance", QJsonObject{{"ms", ms}, {"stream", true}}, &status);
        QCOMPARE(status, 200);
    }
    // The query goes into the URL as it stands, and the call is made with an empty caller, so
    // these requests carry no login.
    int watch(const QString& query) {
        return m_server.api().call({}, "POST", "/api/candles/watch?" + query).status;
    }
    // The markets whose trades the server takes from the simulator.
    QStringList serverTradeCodes() {
        // Asks the simulator which codes its websocket clients subscribed to, so the tests see the
        // server's subscriptions from the exchange's side. Missing fields read as empty arrays, so
        // the list is simply empty while the server is not connected, which lets callers poll it.
        QStringList codes;
        const QJsonArray clients =
            m_sim.control("GET", "/_sim/ws/clients").toObject().value("clients").toArray();
        for (const QJsonValue& c : clients)
            for (const QJsonValue& code : c.toObject().value("trade").toArray())
                codes.append(code.toString());
        return codes;
    }
    // Advances the simulator in small steps until `client` gets a MESSAGE of `subscription`
    // (a market may go a few seconds without trades).
    bool advanceUntilMessage(StompTestClient& client, const QByteArray& subscription) {
        // Taken before the first step so that a message received earlier cannot satisfy the wait.
        const qsizetype mark = client.frames.size();
        // At most 15 steps of 2 virtual seconds, thus 30 s of trading. Each step waits up to one
        // real second, so a market that stays silent costs about 15 s before the result is false.
        for (int i = 0; i < 15; ++i) {
            advance(2000);
            if (client.waitFor([&](const Frame& f) { return isMessageFor(f, subscription); }, 1000, mark))
                return true;
        }
        return false;
    }
    // The simulator's forming candle of that candle path, as the exchange answers it.
    QJsonObject exchangeCandle(const QString& market, const QString& path) {
        // An answer that is no JSON array, or an empty one, ends as an empty object, whose numbers
        // all read as 0 in expectSameCandle().
        int status = 0;
        const QByteArray body = m_sim.getRaw("/v1" + path + "?market=" + market + "&count=1", &status);
        return QJsonDocument::fromJson(body).array().first().toObject();
    }
    // Reads the exchange's candle once and then waits for the server to publish the same one. Call
    // it after advance() has returned and before the next step, since the target does not follow
    // later trades. Use it through KX_EXPECT_CANDLE, because a failed check here returns from this
    // function alone.
    void expectSameCandle(StompTestClient& client, const QByteArray& subscription, const QString& market,
                          const QString& path) {
        const QJsonObject want = exchangeCandle(market, path);
        // JSON numbers are doubles, which hold millisecond timestamps exactly, so the cast loses
        // nothing and times can be compared with ==.
        const qint64 lastTradeMs = qint64(want.value("timestamp").toDouble());
        const double wantVolume = want.value("candle_acc_trade_volume").toDouble();
        // Several trades can share the last millisecond: the candle is complete once a
        // message of that millisecond carries the whole volume.
        auto upToLastTrade = [&](const Frame& f) {
            return isMessageFor(f, subscription) &&
                   qint64(bodyOf(f).value("timestamp").toDouble()) == lastTradeMs;
        };
        // No start mark is passed, so a matching message that arrived before this call counts too.
        // That matters because the final candle may already be there when advance() returns.
        const auto got = client.waitFor(
            [&](const Frame& f) {
                // Volumes are sums of fractional amounts that went through JSON on both sides, so
                // they are compared within a small tolerance instead of exactly.
                return upToLastTrade(f) && qAbs(bodyOf(f).value("volume").toDouble() - wantVolume) < 1e-7;
            },
            15000);
        if (!got) {
            // Only for the failure text. The loop overwrites the value, so the last candidate
            // wins: "none" means no message reached the last trade's millisecond, while a number
            // means one did but with a different volume.
            QString seen = QStringLiteral("none");
            for (const Frame& f : std::as_const(client.frames))
                if (upToLastTrade(f)) seen = QString::number(bodyOf(f).value("volume").toDouble(), 'f', 8);
            QFAIL(
                qPrintable(QStringLiteral("%1 %2: no candle with the exchange's volume %3 at its last trade "
                                          "(last seen: %4)")
                               .arg(market, path, QString::number(wantVolume, 'f', 8), seen)));
        }
        const QJsonObject c = bodyOf(*got);
        // The conversion is used for the candle's start time alone. Prices are compared with the
        // exchange's raw fields, and the volume was already settled by the wait above.
        const auto wantBar = kx::candleToBar(want);
        QVERIFY(wantBar);
        QCOMPARE(qint64(c.value("time").toDouble()), qint64(wantBar->time));
        QCOMPARE(c.value("open").toDouble(), want.value("opening_price").toDouble());
        QCOMPARE(c.value("high").toDouble(), want.value("high_price").toDouble());
        QCOMPARE(c.value("low").toDouble(), want.value("low_price").toDouble());
        QCOMPARE(c.value("close").toDouble(), want.value("trade_price").toDouble());
    }

private slots:
    // The simulator has to run first because the server's arguments come from it. If either start
    // fails, Qt Test skips the test functions.
    void initTestCase() {
        QVERIFY2(m_sim.start({"--rate-limit", "off"}), qPrintable(m_sim.error()));
        KX_START_SERVER(m_server, m_sim.serverArgs());
    }

    void endpointAnswersLikeSockJs() {
        auto& api = m_server.api();
        const ApiReply info = api.call({}, "GET", "/api/ws/trading/info");
        QCOMPARE(info.status, 200);
        QCOMPARE(info.object().value("websocket").toBool(), true);
        QCOMPARE(info.object().value("cookie_needed").toBool(), false);
        QCOMPARE(info.object().value("origins").toArray(), QJsonArray{"*:*"});
        // The value is meant to differ from call to call, so only its type is checked.
        QVERIFY(info.object().value("entropy").isDouble());
        const ApiReply greeting = api.call({}, "GET", "/api/ws/trading");
        QCOMPARE(greeting.body, QByteArray("Welcome to SockJS!\n"));
        // Only the websocket transport is offered.
        QCOMPARE(api.call({}, "POST", "/api/ws/trading/123/abc/xhr_streaming").status, 404);

        // A bare QWebSocket is used because the path itself is under test: SockJS does not allow a
        // dot in the server or session segment, and "1.2" has one. The spy is attached before
        // open() so that an early disconnect is not missed.
        QWebSocket bad;
        QSignalSpy done(&bad, &QWebSocket::disconnected);
        bad.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/ws/trading/1.2/x/websocket").arg(base().port())));
        QVERIFY(done.wait(5000));
    }

    void watchRequests_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::newRow("minute") << "market=KRW-ETH&type=1m" << 204;
        QTest::newRow("lower-case market") << "market=krw-eth&type=5m" << 204;
        // The type is case-sensitive: 1M is the month and 1m the minute, and both are accepted.
        // The market's case, in contrast, does not matter here.
        QTest::newRow("month") << "market=KRW-ETH&type=1M" << 204;
        QTest::newRow("bad market") << "market=ETH&type=1m" << 400;
        QTest::newRow("market the exchange does not list") << "market=KRW-NOPE&type=1m" << 400;
        QTest::newRow("bad type") << "market=KRW-ETH&type=2m" << 400;
        QTest::newRow("nothing") << "" << 400;
    }
    // The macro evaluates watch() again on every attempt, so each retry is a new POST. This lets
    // the row with the unlisted market settle on 400 once the list is known.
    void watchRequests() {
        QFETCH(QString, query);
        QFETCH(int, status);
        // The server loads the exchange's market list right after it starts.
        QTRY_COMPARE_WITH_TIMEOUT(watch(query), status, 10000);
    }

    // The same STOMP conversation must work inside SockJS framing and over a plain websocket.
    void sessionLifecycle_data() {
        QTest::addColumn<bool>("sockJs");
        QTest::newRow("SockJS") << true;
        QTest::newRow("plain websocket") << false;
    }
    void sessionLifecycle() {
        QFETCH(bool, sockJs);
        StompTestClient client(base(), sockJs);
        QVERIFY(client.open());
        // SockJS announces a session with an open frame before any STOMP data; the plain endpoint
        // must not send one.
        QCOMPARE(client.sawOpenFrame, sockJs);
        const auto connected = client.connect();
        QVERIFY(connected);
        QCOMPARE(connected->header("version"), QByteArray("1.2"));
        QCOMPARE(connected->header("heart-beat"), QByteArray("10000,10000"));
        QVERIFY(!connected->header("session").isEmpty());

        QCOMPARE(watch("market=KRW-BTC&type=1m"), 204);
        // Two subscriptions to one destination each get every message.
        client.subscribe("a", "/sub/charts/KRW-BTC/1m", "r-a");
        client.subscribe("b", "/sub/charts/KRW-BTC/1m", "r-b");
        // Both receipts are awaited before the clock moves, so neither subscription can miss the
        // first candle message.
        for (const QByteArray r : {"r-a", "r-b"})
            QVERIFY(client.waitFor(
                [&](const Frame& f) { return f.command == "RECEIPT" && f.header("receipt-id") == r; }));
        QVERIFY(advanceUntilMessage(client, "a"));
        const auto a = client.waitFor([](const Frame& f) { return isMessageFor(f, "a"); });
        const auto b = client.waitFor([](const Frame& f) { return isMessageFor(f, "b"); });
        QVERIFY(a && b);
        QCOMPARE(a->header("destination"), QByteArray("/sub/charts/KRW-BTC/1m"));
        QCOMPARE(a->header("content-type"), QByteArray("application/json"));
        // The two deliveries share a destination but need ids of their own, since a message-id
        // identifies one delivery to one subscription.
        QVERIFY(a->header("message-id") != b->header("message-id"));
        QVERIFY(bodyOf(*a).value("time").isDouble());
        QVERIFY(!bodyOf(*a).contains("signal"));

        Frame unsubscribe("UNSUBSCRIBE");
        unsubscribe.add("id", "a").add("receipt", "u-a");
        client.send(unsubscribe);
        // The receipt shows that the server has handled the UNSUBSCRIBE. Only then is the mark
        // below taken, so messages for "a" that were still on their way do not count against it.
        QVERIFY(client.waitFor(
            [](const Frame& f) { return f.command == "RECEIPT" && f.header("receipt-id") == "u-a"; }));
        const qsizetype afterUnsubscribe = client.frames.size();
        // A message for "b" proves that the topic is still publishing; without it, the silence on
        // "a" checked next would prove nothing.
        QVERIFY(advanceUntilMessage(client, "b"));
        QVERIFY(!client.waitFor([](const Frame& f) { return isMessageFor(f, "a"); }, 200, afterUnsubscribe));

        Frame disconnect("DISCONNECT");
        disconnect.add("receipt", "bye");
        client.send(disconnect);
        // The receipt has to arrive before the server closes the connection, so it is awaited
        // first and the close after it.
        QVERIFY(client.waitFor(
            [](const Frame& f) { return f.command == "RECEIPT" && f.header("receipt-id") == "bye"; }));
        QVERIFY(client.waitClosed());
    }

    // Each row gives the version for an initial CONNECT, the raw bytes sent after it, and the
    // message header expected in the ERROR frame.
    void protocolErrorsEndOnlyThatSession_data() {
        QTest::addColumn<QByteArray>("connectVersion"); // empty: do not connect first
        QTest::addColumn<QByteArray>("wire");
        QTest::addColumn<QByteArray>("message");
        auto frame = [](const char* cmd, QList<kx::stomp::Header> headers) {
            Frame f(cmd);
            f.headers = headers;
            return kx::stomp::encode(f);
        };
        // The length is given explicitly because the closing NUL belongs to the frame and would
        // otherwise end the string early: 9 for the command, 1 newline, 5 for the header, 2
        // newlines and the NUL make 18. STOMP 1.2 defines no \t escape, so the header cannot be
        // decoded.
        QTest::newRow("undefined escape") << QByteArray("1.2") << QByteArray("SUBSCRIBE\nid:\\t\n\n\0", 18)
                                          << QByteArray("malformed frame");
        QTest::newRow("garbage") << QByteArray("1.2") << QByteArray("hello\n\n\0", 8)
                                 << QByteArray("malformed frame");
        QTest::newRow("clients cannot publish")
            << QByteArray("1.2") << frame("SEND", {{"destination", "/sub/charts/KRW-BTC/1m"}})
            << QByteArray("sending is not allowed");
        QTest::newRow("subscribe before CONNECT")
            << QByteArray() << frame("SUBSCRIBE", {{"id", "x"}, {"destination", "/sub/charts/KRW-BTC/1m"}})
            << QByteArray("not connected");
        // The offender's CONNECT carries no Authorization header, so it has no claim to any user's
        // or device's signals.
        QTest::newRow("someone else's user signals")
            << QByteArray("1.2") << frame("SUBSCRIBE", {{"id", "x"}, {"destination", "/sub/signals/user/1"}})
            << QByteArray("access denied");
        QTest::newRow("someone else's device signals")
            << QByteArray("1.2")
            << frame(
                   "SUBSCRIBE",
                   {{"id", "x"}, {"destination", "/sub/signals/device/11111111-2222-4333-8444-555555555555"}})
            << QByteArray("access denied");
        QTest::newRow("destination outside /sub")
            << QByteArray("1.2") << frame("SUBSCRIBE", {{"id", "x"}, {"destination", "/queue/a"}})
            << QByteArray("unknown destination");
        // Nothing is sent after the CONNECT; the version alone must bring the error.
        QTest::newRow("unsupported version")
            << QByteArray("9.9") << QByteArray() << QByteArray("unsupported protocol version");
    }
    void protocolErrorsEndOnlyThatSession() {
        QFETCH(QByteArray, connectVersion);
        QFETCH(QByteArray, wire);
        QFETCH(QByteArray, message);

        // The bystander is connected and subscribed before the offender appears, so the checks at
        // the end show that an existing session survives the other one's error.
        StompTestClient bystander(base(), true);
        QVERIFY(bystander.open());
        QVERIFY(bystander.connect());
        QCOMPARE(watch("market=KRW-BTC&type=1m"), 204);
        bystander.subscribe("s", "/sub/charts/KRW-BTC/1m", "rs");
        QVERIFY(bystander.waitCommand("RECEIPT"));

        StompTestClient offender(base(), true);
        QVERIFY(offender.open());
        if (!connectVersion.isEmpty()) {
            // Built by hand so that the version can vary by row. The row's bytes follow without
            // waiting for CONNECTED, relying on the websocket to keep the order of frames.
            Frame connect("CONNECT");
            connect.add("accept-version", connectVersion).add("heart-beat", "0,0");
            offender.send(connect);
        }
        if (!wire.isEmpty()) offender.sendRaw(wire);
        const auto error = offender.waitCommand("ERROR");
        QVERIFY(error);
        QCOMPARE(error->header("message"), message);
        QVERIFY(offender.waitClosed());
        // A missing SockJS close frame reads as 0 and fails. The code 3000 is the one SockJS uses
        // for a session closed by the server.
        QCOMPARE(offender.sockJsCloseCode.value_or(0), 3000);

        QVERIFY(advanceUntilMessage(bystander, "s"));
        QVERIFY(bystander.isOpen());
    }

    void ownSignalTopicsNeedAVerifiedToken() {
        const Caller admin = m_server.admin();
        QVERIFY(!admin.token.isEmpty());
        // Returns a word for the stage reached, so a failed comparison names the step that went
        // wrong. Each call opens a new client, so no answer from an earlier call can be picked up.
        auto subscribeOwn = [&](const QByteArray& token) {
            StompTestClient client(base(), true);
            if (!client.open()) return QByteArray("no connection");
            if (!client.connect({{"Authorization", "Bearer " + token},
                                 {"x-user-id", admin.userId},
                                 {"x-device-id", admin.deviceId}}))
                return QByteArray("no CONNECTED");
            client.subscribe("u", "/sub/signals/user/" + QString::fromLatin1(admin.userId), "ru");
            // Waits for either outcome, so a refusal is reported at once instead of after a
            // timeout.
            const auto answer =
                client.waitFor([](const Frame& f) { return f.command == "RECEIPT" || f.command == "ERROR"; });
            if (!answer || answer->command == "ERROR") return QByteArray("user refused");
            client.subscribe("d", "/sub/signals/device/" + QString::fromLatin1(admin.deviceId), "rd");
            const auto device = client.waitFor(
                [](const Frame& f) { return f.header("receipt-id") == "rd" || f.command == "ERROR"; });
            return device && device->command == "RECEIPT" ? QByteArray("ok") : QByteArray("device refused");
        };
        QCOMPARE(subscribeOwn(admin.token), QByteArray("ok"));
        // The user and device headers are the same as in the accepted case and only the token
        // differs. CONNECT still succeeds, but the user topic is refused: the ids a client states
        // about itself grant nothing.
        QCOMPARE(subscribeOwn("forged-token"), QByteArray("user refused"));
    }

    void liveCandlesMatchTheExchange() {
        // Trades happen before anyone watches: the server's first candle must include them
        // (seeded from the exchange's forming candle), then follow every later trade, a new
        // minute, and a lost trade stream.
        advance(20000);
        // Counting starts before the first watch request so that the earliest seed request is
        // included.
        const int seeds = m_sim.startCounting("/v1/candles/*");
        QCOMPARE(watch("market=KRW-XRP&type=5m"), 204);
        StompTestClient client(base(), true);
        QVERIFY(client.open());
        QVERIFY(client.connect());
        client.subscribe("m1", "/sub/charts/KRW-XRP/1m");
        client.subscribe("m5", "/sub/charts/KRW-XRP/5m");
        // The clock must not move until the server is subscribed to the trades; those made earlier
        // would reach it only through a seed.
        QTRY_VERIFY_WITH_TIMEOUT(serverTradeCodes().contains("KRW-XRP"), 10000);
        // The 1m and the 5m series each need a candle from the exchange, hence at least two
        // requests. The pause after it leaves time for the answers to be taken in, as a counted
        // request need not be answered yet.
        QTRY_VERIFY_WITH_TIMEOUT(m_sim.counted(seeds) >= 2, 10000);
        QTest::qWait(500);
        m_sim.stopCounting(seeds);

        advance(25000);
        KX_EXPECT_CANDLE(client, "m1", "KRW-XRP", "/candles/minutes/1");
        KX_EXPECT_CANDLE(client, "m5", "KRW-XRP", "/candles/minutes/5");
        advance(40000); // into the next minute
        KX_EXPECT_CANDLE(client, "m1", "KRW-XRP", "/candles/minutes/1");
        KX_EXPECT_CANDLE(client, "m5", "KRW-XRP", "/candles/minutes/5");

        // Drops the simulator's websocket connections while the clock stands still. The server has
        // to reconnect and subscribe again by itself before the next advance().
        m_sim.control("POST", "/_sim/ws/close", QJsonObject{{"code", 1001}, {"reason", "test"}});
        QTRY_VERIFY_WITH_TIMEOUT(serverTradeCodes().contains("KRW-XRP"), 10000);
        QTest::qWait(1500); // the fresh seed after the reconnect
        advance(30000);
        KX_EXPECT_CANDLE(client, "m1", "KRW-XRP", "/candles/minutes/1");
        KX_EXPECT_CANDLE(client, "m5", "KRW-XRP", "/candles/minutes/5");
    }

    void abruptCloseEndsTheSubscriptions() {
        // A topic nobody leased lives as long as its subscriber; a client that vanishes
        // without DISCONNECT takes its subscriptions along.
        StompTestClient client(base(), false);
        QVERIFY(client.open());
        QVERIFY(client.connect());
        // No other test here uses this market and no watch request is made for it, so its presence
        // in the trade codes depends on this one subscription.
        client.subscribe("x", "/sub/charts/KRW-DOGE/1m", "rx");
        QVERIFY(client.waitCommand("RECEIPT"));
        QTRY_VERIFY_WITH_TIMEOUT(serverTradeCodes().contains("KRW-DOGE"), 10000);
        client.abort();
        QTRY_VERIFY_WITH_TIMEOUT(!serverTradeCodes().contains("KRW-DOGE"), 10000);
    }
};

// Runs the tests with a QCoreApplication: sockets and timers get their event loop, and no display
// is needed.
QTEST_GUILESS_MAIN(RealtimeServerTest)
#include "RealtimeServerTest.moc"
