// The simulator's WebSocket against the exchange's contract: subscription arrays that
// replace each other, snapshot and realtime streams in binary frames, ignored unknowns,
// errors that do not end anything, PING, and many clients at once.

#include "tests/exchange-sim/SimHarness.h"

#include <QJsonDocument>
#include <QtTest>

using simtest::Probe;
using simtest::Sim;

namespace {

QByteArray request(const QString& type, const QStringList& codes, const QString& extra = {},
                   const QString& format = QStringLiteral("DEFAULT")) {
    QString out =
        QStringLiteral("[{\"ticket\":\"t-1\"},{\"type\":\"%1\",\"codes\":[\"%2\"]%3},{\"format\":\"%4\"}]")
            .arg(type, codes.join(QStringLiteral("\",\"")), extra, format);
    return out.toUtf8();
}

QStringList field(const QList<QJsonObject>& list, const char* key) {
    QStringList out;
    for (const QJsonObject& o : list)
        out << o.value(QLatin1String(key)).toVariant().toString();
    return out;
}

} // namespace

class WsTest : public QObject {
    Q_OBJECT
    Sim sim;

private slots:
    void initTestCase() { QVERIFY2(sim.start(), qPrintable(sim.error())); }
    void cleanup() { sim.post(QStringLiteral("/_sim/reset")); }

    void snapshotThenRealtime() {
        Probe p;
        QVERIFY(p.open(sim.wsUrl()));
        p.send("[{\"ticket\":\"kx-1\"},{\"type\":\"ticker\",\"codes\":[\"KRW-BTC\"]},{\"type\":\"orderbook\","
               "\"codes\":[\"KRW-BTC\"]},"
               "{\"type\":\"trade\",\"codes\":[\"KRW-BTC\"]},{\"format\":\"DEFAULT\"}]");
        QVERIFY(p.waitFor(3));
        p.settle();
        QVERIFY(p.text.isEmpty()); // everything comes in binary frames
        const QList<QJsonObject> snaps = p.objects();
        QCOMPARE(field(snaps, "type"), QStringList({"ticker", "orderbook", "trade"}));
        QCOMPARE(field(snaps, "stream_type"), QStringList({"SNAPSHOT", "SNAPSHOT", "SNAPSHOT"}));
        QCOMPARE(snaps[1].value(QStringLiteral("orderbook_units")).toArray().size(), 30);
        const QJsonObject restTicker =
            sim.get(QStringLiteral("/v1/ticker?markets=KRW-BTC")).array()[0].toObject();
        QCOMPARE(snaps[0].value(QStringLiteral("trade_price")),
                 restTicker.value(QStringLiteral("trade_price")));
        QCOMPARE(snaps[2].value(QStringLiteral("sequential_id")).toDouble(),
                 sim.get(QStringLiteral("/v1/trades/ticks?market=KRW-BTC"))
                     .array()[0]
                     .toObject()
                     .value(QStringLiteral("sequential_id"))
                     .toDouble());

        p.clear();
        sim.advance(10'000);
        p.settle(500);
        const QList<QJsonObject> live = p.objects();
        QStringList tradeIds;
        for (const QJsonObject& o : live) {
            QCOMPARE(o.value(QStringLiteral("stream_type")).toString(), QStringLiteral("REALTIME"));
            QCOMPARE(o.value(QStringLiteral("code")).toString(), QStringLiteral("KRW-BTC"));
            if (o.value(QStringLiteral("type")).toString() == u"trade") {
                tradeIds << QString::number(qint64(o.value(QStringLiteral("sequential_id")).toDouble()));
                for (const char* k :
                     {"trade_price", "trade_volume", "ask_bid", "trade_timestamp", "trade_date", "trade_time",
                      "best_ask_price", "best_bid_price", "prev_closing_price", "change"})
                    QVERIFY2(o.contains(QLatin1String(k)), k);
            }
        }
        QVERIFY(tradeIds.size() >= 5);
        // The stream carries exactly the trades the REST history shows, newest last.
        const QJsonArray rest =
            sim.get(QStringLiteral("/v1/trades/ticks?market=KRW-BTC&count=%1").arg(tradeIds.size())).array();
        QStringList restIds;
        for (const QJsonValue& v : rest)
            restIds.prepend(
                QString::number(qint64(v.toObject().value(QStringLiteral("sequential_id")).toDouble())));
        QCOMPARE(tradeIds, restIds);
        // Ticker after the last trade agrees with REST.
        QJsonObject lastTicker;
        for (const QJsonObject& o : live)
            if (o.value(QStringLiteral("type")).toString() == u"ticker") lastTicker = o;
        const QJsonObject nowTicker =
            sim.get(QStringLiteral("/v1/ticker?markets=KRW-BTC")).array()[0].toObject();
        for (const char* k : {"trade_price", "acc_trade_volume", "acc_trade_price_24h", "high_price",
                              "low_price", "signed_change_rate"})
            QCOMPARE(lastTicker.value(QLatin1String(k)), nowTicker.value(QLatin1String(k)));
    }

    void snapshotOnlyAndRealtimeOnly() {
        Probe snapshotOnly;
        Probe realtimeOnly;
        QVERIFY(snapshotOnly.open(sim.wsUrl()) && realtimeOnly.open(sim.wsUrl()));
        snapshotOnly.send(request(QStringLiteral("trade"), {QStringLiteral("KRW-ETH")},
                                  QStringLiteral(",\"isOnlySnapshot\":true")));
        realtimeOnly.send(request(QStringLiteral("trade"), {QStringLiteral("KRW-ETH")},
                                  QStringLiteral(",\"is_only_realtime\":true")));
        QVERIFY(snapshotOnly.waitFor(1));
        realtimeOnly.settle();
        QCOMPARE(realtimeOnly.binary.size(), 0);
        sim.advance(60'000);
        snapshotOnly.settle();
        realtimeOnly.settle();
        QCOMPARE(snapshotOnly.binary.size(), 1);
        QVERIFY(realtimeOnly.binary.size() >= 2);
        QVERIFY(!field(realtimeOnly.objects(), "stream_type").contains(QStringLiteral("SNAPSHOT")));
    }

    void newArrayReplacesTheSubscription() {
        Probe p;
        QVERIFY(p.open(sim.wsUrl()));
        p.send(request(QStringLiteral("trade"), {QStringLiteral("KRW-BTC"), QStringLiteral("KRW-XRP")}));
        QVERIFY(p.waitFor(2));
        p.send(request(QStringLiteral("trade"), {QStringLiteral("KRW-ETH")},
                       QStringLiteral(",\"isOnlyRealtime\":true")));
        p.settle();
        p.clear();
        sim.advance(5'000);
        p.settle();
        QVERIFY(!p.binary.isEmpty());
        const QStringList codes = field(p.objects(), "code");
        QCOMPARE(QSet<QString>(codes.begin(), codes.end()), QSet<QString>({QStringLiteral("KRW-ETH")}));
    }

    void unknownTypesAndCodesAreIgnored() {
        Probe p;
        QVERIFY(p.open(sim.wsUrl()));
        p.send("[{\"ticket\":\"t\"},{\"type\":\"candle.1s\",\"codes\":[\"KRW-BTC\"]},{\"type\":\"trade\","
               "\"codes\":[\"KRW-NOPE\",\"krw-btc\",\"KRW-DOGE\"]}]");
        QVERIFY(p.waitFor(1));
        p.settle();
        const QList<QJsonObject> got = p.objects();
        QCOMPARE(got.size(), 1);
        QCOMPARE(got[0].value(QStringLiteral("code")).toString(), QStringLiteral("KRW-DOGE"));
        QVERIFY(!got[0].contains(QStringLiteral("error")));
    }

    void malformedRequestsAnswerWithErrors_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QString>("error");
        QTest::newRow("not JSON") << QByteArray("hello") << "WRONG_FORMAT";
        QTest::newRow("object, not array") << QByteArray("{\"ticket\":\"t\"}") << "WRONG_FORMAT";
        QTest::newRow("no ticket") << QByteArray("[{\"type\":\"trade\",\"codes\":[\"KRW-BTC\"]}]")
                                   << "NO_TICKET";
        QTest::newRow("no type") << QByteArray("[{\"ticket\":\"t\"},{\"format\":\"DEFAULT\"}]") << "NO_TYPE";
        QTest::newRow("no codes") << QByteArray("[{\"ticket\":\"t\"},{\"type\":\"trade\"}]") << "NO_CODES";
        QTest::newRow("truncated") << QByteArray("[{\"ticket\":\"t\"},{\"type\":\"tra") << "WRONG_FORMAT";
    }
    void malformedRequestsAnswerWithErrors() {
        QFETCH(QByteArray, frame);
        QFETCH(QString, error);
        Probe p;
        QVERIFY(p.open(sim.wsUrl()));
        p.socket().sendBinaryMessage(frame);
        QVERIFY(p.waitFor(1));
        QCOMPARE(
            p.objects()[0].value(QStringLiteral("error")).toObject().value(QStringLiteral("name")).toString(),
            error);
        // The connection and the server carry on.
        p.clear();
        p.send(request(QStringLiteral("ticker"), {QStringLiteral("KRW-BTC")}));
        QVERIFY(p.waitFor(1));
        QCOMPARE(p.objects()[0].value(QStringLiteral("type")).toString(), QStringLiteral("ticker"));
        QCOMPARE(sim.get(QStringLiteral("/v1/market/all")).status, 200);
    }

    void pingBothWays() {
        Probe p;
        QVERIFY(p.open(sim.wsUrl()));
        p.send("PING");
        QVERIFY(p.waitFor(1));
        QCOMPARE(p.binary.first(), QByteArray("{\"status\":\"UP\"}"));
        p.clear();
        sim.post(QStringLiteral("/_sim/ws/ping"));
        QVERIFY(p.waitFor(1));
        QCOMPARE(p.text, QStringList({QStringLiteral("PING")}));
        p.send("PONG");
        p.settle();
        const QJsonArray clients =
            sim.get(QStringLiteral("/_sim/ws/clients")).object().value(QStringLiteral("clients")).toArray();
        QCOMPARE(clients.size(), 1);
        QCOMPARE(clients[0].toObject().value(QStringLiteral("pongTextReceived")).toInt(), 1);
    }

    void otherPathsAreRefused() {
        Probe p;
        QUrl url = sim.wsUrl();
        url.setPath(QStringLiteral("/websocket/v2"));
        QVERIFY(!p.open(url, 3000));
    }

    void formatsAndBookDepth_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("list");
        QTest::addColumn<QString>("typeKey");
        QTest::addColumn<QString>("unitsKey");
        QTest::newRow("DEFAULT") << "DEFAULT" << false << "type"
                                 << "orderbook_units";
        QTest::newRow("SIMPLE") << "SIMPLE" << false << "ty"
                                << "obu";
        QTest::newRow("JSON_LIST") << "JSON_LIST" << true << "type"
                                   << "orderbook_units";
        QTest::newRow("SIMPLE_LIST") << "SIMPLE_LIST" << true << "ty"
                                     << "obu";
    }
    void formatsAndBookDepth() {
        QFETCH(QString, format);
        QFETCH(bool, list);
        QFETCH(QString, typeKey);
        QFETCH(QString, unitsKey);
        Probe p;
        QVERIFY(p.open(sim.wsUrl()));
        p.send(request(QStringLiteral("orderbook"), {QStringLiteral("KRW-BTC.5")}, {}, format));
        QVERIFY(p.waitFor(1));
        const QJsonDocument doc = QJsonDocument::fromJson(p.binary.first());
        QCOMPARE(doc.isArray(), list);
        const QJsonObject o = list ? doc.array().first().toObject() : doc.object();
        QCOMPARE(o.value(typeKey).toString(), QStringLiteral("orderbook"));
        QCOMPARE(o.value(unitsKey).toArray().size(), 5);
    }

    void requestAndConnectionLimits() {
        Sim limited;
        QVERIFY2(limited.start({QStringLiteral("--rate-limit"), QStringLiteral("on")}),
                 qPrintable(limited.error()));
        Probe p;
        QVERIFY(p.open(limited.wsUrl()));
        for (int k = 0; k < 6; ++k)
            p.send(request(QStringLiteral("ticker"), {QStringLiteral("KRW-BTC")}));
        QVERIFY(p.waitFor(6));
        QCOMPARE(p.objects()
                     .last()
                     .value(QStringLiteral("error"))
                     .toObject()
                     .value(QStringLiteral("name"))
                     .toString(),
                 QStringLiteral("TOO_MANY_REQUESTS"));
        // Five connections a second from one address: of ten opened at once, five at
        // most get through.
        std::vector<std::unique_ptr<QWebSocket>> burst;
        for (int k = 0; k < 10; ++k) {
            burst.push_back(std::make_unique<QWebSocket>());
            burst.back()->open(limited.wsUrl());
        }
        QDeadlineTimer deadline(10000);
        auto settled = [&] {
            for (const auto& w : burst)
                if (w->state() == QAbstractSocket::ConnectingState ||
                    w->state() == QAbstractSocket::HostLookupState)
                    return false;
            return true;
        };
        while (!settled() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        int opened = 0;
        for (const auto& w : burst)
            opened += w->state() == QAbstractSocket::ConnectedState ? 1 : 0;
        QVERIFY2(opened >= 1 && opened <= 5, qPrintable(QString::number(opened)));
    }

    void realClockStreamsAsTimePasses() {
        Sim live;
        QVERIFY2(live.start({QStringLiteral("--clock"), QStringLiteral("real"),
                             QStringLiteral("--trade-rate"), QStringLiteral("KRW-BTC=20")}),
                 qPrintable(live.error()));
        Probe p;
        QVERIFY(p.open(live.wsUrl()));
        p.send(request(QStringLiteral("trade"), {QStringLiteral("KRW-BTC")},
                       QStringLiteral(",\"isOnlyRealtime\":true")));
        QVERIFY(p.waitFor(5, 15000));
        for (const QJsonObject& o : p.objects()) {
            const qint64 lag = QDateTime::currentMSecsSinceEpoch() -
                               qint64(o.value(QStringLiteral("trade_timestamp")).toDouble());
            QVERIFY2(lag >= -50 && lag < 5000, qPrintable(QString::number(lag)));
        }
    }

    void manyClientsSeeTheSameStream() {
        std::vector<std::unique_ptr<Probe>> probes;
        for (int k = 0; k < 30; ++k) {
            probes.push_back(std::make_unique<Probe>());
            QVERIFY(probes.back()->open(sim.wsUrl()));
            probes.back()->send(request(QStringLiteral("trade"),
                                        {QStringLiteral("KRW-BTC"), QStringLiteral("KRW-ETH")},
                                        QStringLiteral(",\"isOnlyRealtime\":true")));
        }
        probes.back()->settle();
        sim.advance(10'000);
        probes.back()->settle(800);
        const QList<QByteArray> reference = probes.front()->binary;
        QVERIFY(reference.size() >= 10);
        for (const auto& p : probes)
            QCOMPARE(p->binary, reference);
    }
};

QTEST_GUILESS_MAIN(WsTest)
#include "WsTest.moc"
