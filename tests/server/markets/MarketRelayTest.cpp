// The real kestrix-server relaying the real simulator: shapes, validation, history paging,
// request sharing and the exchange's rate limits.

#include "core/market/CandleTypes.h"
#include "core/market/Timeframe.h"
#include "tests/server/markets/SimulatedExchange.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QtTest>
#include <memory>

using namespace kxtest;

namespace {

struct Answer {
    int status = 0;
    QByteArray body;
};

// GETs every URL at once, each from its own access manager (so each has its own
// connection, as separate clients would).
QList<Answer> parallelGets(const QStringList& urls) {
    std::vector<std::unique_ptr<QNetworkAccessManager>> nams;
    QList<QNetworkReply*> replies;
    for (const QString& url : urls) {
        nams.push_back(std::make_unique<QNetworkAccessManager>());
        replies.append(nams.back()->get(QNetworkRequest(QUrl(url))));
    }
    QEventLoop loop;
    int open = int(replies.size());
    for (QNetworkReply* r : replies)
        QObject::connect(r, &QNetworkReply::finished, &loop, [&] {
            if (--open == 0) loop.quit();
        });
    QTimer::singleShot(120000, &loop, &QEventLoop::quit);
    if (open > 0) loop.exec();
    QList<Answer> out;
    for (QNetworkReply* r : replies) {
        out.append({r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), r->readAll()});
        r->deleteLater();
    }
    return out;
}

QJsonArray parseArray(const QByteArray& body) {
    return QJsonDocument::fromJson(body).array();
}

// The exchange's candle page as bars of the relay's shape, ascending.
QJsonArray asRelayBars(const QJsonArray& candles) {
    QJsonArray out;
    for (const QJsonValue& v : candles) {
        const auto bar = kx::candleToBar(v.toObject());
        if (!bar) continue;
        out.prepend(QJsonObject{{"time", qint64(bar->time)},
                                {"open", bar->open},
                                {"high", bar->high},
                                {"low", bar->low},
                                {"close", bar->close},
                                {"volume", bar->volume}});
    }
    return out;
}

qint64 timeOf(const QJsonValue& bar) {
    return bar.toObject().value("time").toInteger();
}

} // namespace

class MarketRelayTest : public QObject {
    Q_OBJECT
    SimulatedExchange sim;
    ServerUnderTest server;

    ApiReply get(const QString& path) { return server.api().call({}, "GET", path); }
    QString url(const QString& path) const { return server.base().toString() + path; }

private slots:
    void initTestCase() {
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        KX_START_SERVER(server, sim.serverArgs());
    }

    void marketListInExchangeShape() {
        for (const QString details : {"true", "false"}) {
            const ApiReply r = get("/api/markets/all?isDetails=" + details);
            QCOMPARE(r.status, 200);
            QCOMPARE(r.body, sim.getRaw("/v1/market/all?isDetails=" + details));
        }
        QCOMPARE(get("/api/markets/all").body, sim.getRaw("/v1/market/all?isDetails=false"));
        const ApiReply bad = get("/api/markets/all?isDetails=maybe");
        QCOMPARE(bad.status, 400);
        QVERIFY(!bad.message().isEmpty());
    }

    void tickersInExchangeShape() {
        const ApiReply all = get("/api/markets/tickers");
        QCOMPARE(all.status, 200);
        QCOMPARE(all.body, sim.getRaw("/v1/ticker/all?quote_currencies=KRW"));
        QVERIFY(parseArray(all.body).size() > 15);

        const ApiReply some = get("/api/markets/tickers?markets=KRW-ETH,krw-btc,BTC-ETH,KRW-ETH");
        QCOMPARE(some.status, 200);
        QCOMPARE(some.json.toArray(), parseArray(sim.getRaw("/v1/ticker?markets=KRW-ETH,KRW-BTC,BTC-ETH")));

        // A well-formed code the exchange does not list is left out, not an error.
        const ApiReply unknown = get("/api/markets/tickers?markets=KRW-NOPE");
        QCOMPARE(unknown.status, 200);
        QCOMPARE(unknown.json.toArray(), QJsonArray());

        const ApiReply bad = get("/api/markets/tickers?markets=KRW-BTC,DROP%20TABLE");
        QCOMPARE(bad.status, 400);
        QVERIFY2(bad.message().contains("DROP TABLE"), qPrintable(bad.message()));
    }

    void historyMatchesTheExchange_data() {
        QTest::addColumn<QString>("type");
        for (const QString& t : kx::candleTypes())
            QTest::newRow(qPrintable(t)) << t;
    }
    void historyMatchesTheExchange() {
        QFETCH(QString, type);
        const auto tf = kx::candleTypeToTimeframe(type);
        QVERIFY(tf);
        const ApiReply r = get("/api/candles/history?market=KRW-BTC&count=5&type=" + type);
        QCOMPARE(r.status, 200);
        const QString path = kx::exchangeCandlePath(kx::timeframeCode(*tf));
        const QJsonArray expected =
            asRelayBars(parseArray(sim.getRaw("/v1" + path + "?market=KRW-BTC&count=5")));
        QCOMPARE(expected.size(), 5);
        QCOMPARE(r.json.toArray(), expected);
        // Weeks start on Monday and months on the 1st, as the live buckets do.
        for (const QJsonValue& bar : expected)
            QCOMPARE(kx::getCandleStart(timeOf(bar) * 1000, *tf), timeOf(bar));
    }

    void historyPagesWithoutGaps() {
        // The oracle: the exchange's own pages, chained by their oldest candle.
        QJsonArray oracle;
        QString to;
        for (int page = 0; page < 5; ++page) {
            QString q = "/v1/candles/minutes/1?market=KRW-XRP&count=200";
            if (!to.isEmpty()) q += "&to=" + to + "Z";
            const QJsonArray candles = parseArray(sim.getRaw(q));
            QCOMPARE(candles.size(), 200);
            to = candles.last().toObject().value("candle_date_time_utc").toString();
            const QJsonArray bars = asRelayBars(candles);
            for (qsizetype i = bars.size() - 1; i >= 0; --i)
                oracle.prepend(bars.at(i));
        }
        const ApiReply whole = get("/api/candles/history?market=KRW-XRP&type=1m&count=1000");
        QCOMPARE(whole.status, 200);
        QCOMPARE(whole.json.toArray(), oracle);

        // A client paging back with `to` = its oldest bar gets the rest, nothing twice.
        const QJsonArray newer = get("/api/candles/history?market=KRW-XRP&type=1m&count=400").json.toArray();
        QCOMPARE(newer.size(), 400);
        const QString cursor = kx::formatUtcDateTime(timeOf(newer.first()));
        const QJsonArray older =
            get("/api/candles/history?market=KRW-XRP&type=1m&count=600&to=" + cursor).json.toArray();
        QCOMPARE(older.size(), 600);
        QVERIFY(timeOf(older.last()) < timeOf(newer.first()));
        QJsonArray joined = older;
        for (const QJsonValue& v : newer)
            joined.append(v);
        QCOMPARE(joined, oracle);

        // Short history ends early: a market listed 250 days ago has 251 days with today.
        const ApiReply young = get("/api/candles/history?market=KRW-ONDO&type=1d&count=1000");
        QCOMPARE(young.status, 200);
        QCOMPARE(young.json.toArray().size(), 251);
        QCOMPARE(
            young.json.toArray().first(),
            asRelayBars(parseArray(sim.getRaw("/v1/candles/days?market=KRW-ONDO&count=1&to=" +
                                              kx::formatUtcDateTime(timeOf(young.json.toArray().at(1))))))
                .first());
    }

    void badRequests_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("no market") << "type=1m" << 400 << "마켓 코드";
        QTest::newRow("demonstration symbol") << "market=BTCUSD&type=1m" << 400 << "마켓 코드";
        QTest::newRow("query in the code") << "market=KRW-BTC%26count%3D5&type=1m" << 400 << "마켓 코드";
        QTest::newRow("unknown type") << "market=KRW-BTC&type=2h" << 400 << "캔들 종류";
        QTest::newRow("chart code is not a type") << "market=KRW-BTC&type=1D" << 400 << "캔들 종류";
        QTest::newRow("no type") << "market=KRW-BTC" << 400 << "캔들 종류";
        QTest::newRow("count 0") << "market=KRW-BTC&type=1m&count=0" << 400 << "count";
        QTest::newRow("count 1001") << "market=KRW-BTC&type=1m&count=1001" << 400 << "count";
        QTest::newRow("count text") << "market=KRW-BTC&type=1m&count=ten" << 400 << "count";
        QTest::newRow("date only") << "market=KRW-BTC&type=1m&to=2025-06-01" << 400 << "to";
        QTest::newRow("month 13") << "market=KRW-BTC&type=1m&to=2025-13-01T00:00:00" << 400 << "to";
        QTest::newRow("not listed") << "market=KRW-NOPE&type=1m" << 404 << "거래소에 없는 마켓";
    }
    void badRequests() {
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QString, message);
        const ApiReply r = get("/api/candles/history?" + query);
        QCOMPARE(r.status, status);
        QVERIFY2(r.message().contains(message), qPrintable(r.message()));
    }

    void hundredClientsShareOneSeries() {
        const int counter = sim.startCounting("/v1/candles/*");
        QStringList urls;
        for (int i = 0; i < 100; ++i)
            urls << url("/api/candles/history?market=KRW-ETH&type=1m&count=800");
        QElapsedTimer span;
        span.start();
        const QList<Answer> answers = parallelGets(urls);
        const qint64 spanMs = span.elapsed();
        const int upstream = sim.counted(counter);
        sim.stopCounting(counter);
        for (const Answer& a : answers) {
            QCOMPARE(a.status, 200);
            QCOMPARE(a.body, answers.first().body);
        }
        QCOMPARE(parseArray(answers.first().body).size(), 800);
        // 800 candles are one series of four pages of 200. Only the newest page, whose last
        // candle is still forming, is read again once it is older than the relay keeps it
        // fresh (2 s), which a loaded machine may need to connect a hundred clients.
        QVERIFY2(upstream >= 4 && upstream <= 4 + spanMs / 2000,
                 qPrintable(QStringLiteral("%1 requests in %2 ms").arg(upstream).arg(spanMs)));
    }

    void manyMarketsStayWithinTheExchangeLimit() {
        // 30 different markets at once: the simulator answers 429 past 10 requests a second
        // from one address, and the server logs every refusal it gets. (Earlier tests ask the
        // simulator directly from the same address, which may cost the server a refusal then.)
        const QJsonArray markets = parseArray(sim.getRaw("/v1/market/all"));
        QStringList urls;
        for (const QJsonValue& m : markets) {
            const QString code = m.toObject().value("market").toString();
            if (code.startsWith("KRW-") && urls.size() < 30)
                urls << url("/api/candles/history?type=30m&count=3&market=" + code);
        }
        QCOMPARE(urls.size(), 30);
        const qsizetype logBefore = server.process().output().size();
        for (const Answer& a : parallelGets(urls))
            QCOMPARE(a.status, 200);
        const QString log = server.process().output().mid(logBefore);
        QVERIFY2(!log.contains("-> 429"), qPrintable(log));
    }

    void exchangeFailuresBecomeMessages() {
        sim.addFault({{"path", "/v1/candles/days"}, {"status", 500}, {"count", 10}});
        const ApiReply failed = get("/api/candles/history?market=KRW-SOL&type=1d&count=3");
        QCOMPARE(failed.status, 502);
        QCOMPARE(failed.message(), QStringLiteral("거래소 오류 (500)"));
        sim.clearFaults();
        // The failure was not stored: the next call reaches the exchange again.
        QCOMPARE(get("/api/candles/history?market=KRW-SOL&type=1d&count=3").status, 200);

        // Refusals are retried with growing pauses; one that persists reaches the client as 429.
        sim.addFault({{"path", "/v1/candles/weeks"}, {"status", 429}, {"count", 100}});
        const ApiReply refused = get("/api/candles/history?market=KRW-SOL&type=1w&count=3");
        sim.clearFaults();
        QCOMPARE(refused.status, 429);
        bool retryAfter = false;
        for (const auto& [k, v] : refused.headers)
            retryAfter = retryAfter || k.compare("Retry-After", Qt::CaseInsensitive) == 0;
        QVERIFY(retryAfter);
    }
};

QTEST_GUILESS_MAIN(MarketRelayTest)
#include "MarketRelayTest.moc"
