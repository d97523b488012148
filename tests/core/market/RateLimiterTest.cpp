// The exchange request pacing: the limiter on plain millisecond numbers, and the pacer that
// queues real tasks on the event loop.

#include "core/market/RequestPacer.h"
#include "core/market/RequestRateLimiter.h"

#include <QtTest>
#include <algorithm>
#include <random>

using kx::RequestPacer;
using kx::RequestRateLimiter;

namespace {

// Simulates clients that always have work: each request takes a random time to arrive and
// to be answered. Answers the arrival times the exchange saw.
QList<qint64> run(RequestRateLimiter& l, int requests, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> delay(0, 400);
    struct Flight {
        qint64 arrives;
        qint64 answers;
    };
    QList<Flight> flying;
    QList<qint64> arrivals;
    qint64 now = 0;
    int sent = 0;
    while (sent < requests || !flying.isEmpty()) {
        for (qsizetype i = flying.size() - 1; i >= 0; --i)
            if (flying[i].answers <= now) {
                l.finished("candles", now);
                flying.removeAt(i);
            }
        qint64 retry = 0;
        while (sent < requests && l.tryStart("candles", now, &retry)) {
            const qint64 arrives = now + delay(rng);
            flying.append({arrives, arrives + delay(rng)});
            arrivals.append(arrives);
            ++sent;
        }
        now += 1;
    }
    std::sort(arrivals.begin(), arrivals.end());
    return arrivals;
}

} // namespace

class RateLimiterTest : public QObject {
    Q_OBJECT
private slots:
    void countsUntilAWindowAfterTheAnswer() {
        RequestRateLimiter l(2, 1000);
        qint64 retry = 0;
        QVERIFY(l.tryStart("candles", 0, &retry));
        QVERIFY(l.tryStart("candles", 0, &retry));
        QVERIFY(!l.tryStart("candles", 0, &retry));
        QCOMPARE(retry, RequestRateLimiter::kAfterAnAnswer); // both still under way
        QVERIFY(l.tryStart("ticker", 0, &retry));            // other groups have their own budget
        l.finished("candles", 300);
        QVERIFY(!l.tryStart("candles", 400, &retry));
        QCOMPARE(retry, 900); // free one window after that answer
        QVERIFY(l.tryStart("candles", 1300, &retry));
        QCOMPARE(l.inFlight("candles"), 2);
    }

    void noWindowAtTheExchangeSeesMoreThanTheLimit() {
        for (std::uint32_t seed : {1u, 2u, 3u}) {
            RequestRateLimiter l(8, 1000);
            const QList<qint64> arrivals = run(l, 300, seed);
            QCOMPARE(arrivals.size(), 300);
            for (qsizetype i = 8; i < arrivals.size(); ++i)
                QVERIFY2(arrivals[i] - arrivals[i - 8] >= 1000,
                         qPrintable(QStringLiteral("seed %1, arrival %2").arg(seed).arg(i)));
        }
    }

    void refusalsPause() {
        RequestRateLimiter l(10, 1000);
        qint64 retry = 0;
        l.refused("candles", 100);
        QVERIFY(!l.tryStart("candles", 200, &retry));
        QCOMPARE(retry, 900);
        l.refused("candles", 1100);
        QCOMPARE(l.pausedUntil("candles"), 3100); // doubled
        l.refused("candles", 3100, 5000);         // the exchange's own wait wins
        QCOMPARE(l.pausedUntil("candles"), 8100);
        l.succeeded("candles");
        l.refused("candles", 9000);
        QCOMPARE(l.pausedUntil("candles"), 10000); // back to one window
        QVERIFY(l.tryStart("ticker", 9000, &retry));
    }

    void exchangeCountSaysNothingLeft() {
        RequestRateLimiter l(10, 1000);
        qint64 retry = 0;
        l.remainingReported("ticker", 3, 50);
        QVERIFY(l.tryStart("ticker", 60, &retry));
        l.remainingReported("ticker", 0, 100);
        QVERIFY(!l.tryStart("ticker", 110, &retry));
        QCOMPARE(retry, 990);
    }

    void groupsOfPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("group");
        QTest::newRow("minutes") << "/v1/candles/minutes/240" << QByteArray("candles");
        QTest::newRow("days, no version") << "/candles/days" << QByteArray("candles");
        QTest::newRow("ticker") << "/v1/ticker/all" << QByteArray("ticker");
        QTest::newRow("market") << "/market/all" << QByteArray("market");
        QTest::newRow("trades") << "/v1/trades/ticks" << QByteArray("trades");
        QTest::newRow("orderbook") << "/v1/orderbook" << QByteArray("orderbook");
        QTest::newRow("other") << "/v1/status/wallet" << QByteArray("default");
    }
    void groupsOfPaths() {
        QFETCH(QString, path);
        QFETCH(QByteArray, group);
        QCOMPARE(RequestPacer::groupOf(path), group);
    }

    void pacerKeepsTheLineAndDropsTheGone() {
        RequestPacer pacer(2, 100);
        QStringList sent;
        auto task = [&sent](const QString& name) { return [&sent, name] { sent << name; }; };
        bool thirdWanted = true;
        pacer.enqueue("candles", task("a"));
        pacer.enqueue("candles", task("b"));
        pacer.enqueue("candles", task("c"), [&thirdWanted] { return thirdWanted; });
        pacer.enqueue("candles", task("d"));
        pacer.enqueue("candles", task("again"), {}, true); // a refused request goes first
        pacer.enqueue("ticker", task("t"));                // another group is not held up
        QCOMPARE(sent, (QStringList{"a", "b", "t"}));
        QCOMPARE(pacer.waiting("candles"), 3);

        thirdWanted = false;
        pacer.answered("candles", 200);
        pacer.answered("candles", 200);
        QCOMPARE(sent.size(), 3); // answered requests still count for one window
        QTRY_COMPARE(sent, (QStringList{"a", "b", "t", "again", "d"}));
        QCOMPARE(pacer.waiting("candles"), 0);
    }

    void pacerWaitsOutARefusal() {
        RequestPacer pacer(5, 100);
        int sent = 0;
        pacer.enqueue("candles", [&sent] { ++sent; });
        pacer.answered("candles", 429, {}, "1"); // Retry-After: 1 s
        pacer.enqueue("candles", [&sent] { ++sent; });
        QTest::qWait(500);
        QCOMPARE(sent, 1);
        QTRY_COMPARE_WITH_TIMEOUT(sent, 2, 5000);

        // The exchange's own count with nothing left this second holds the group a window.
        pacer.answered("candles", 200, "group=candles; min=600; sec=0");
        pacer.enqueue("candles", [&sent] { ++sent; });
        QCOMPARE(sent, 2);
        QTRY_COMPARE(sent, 3);
    }
};

QTEST_GUILESS_MAIN(RateLimiterTest)
#include "RateLimiterTest.moc"
