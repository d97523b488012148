// The generator on its own: every candle is realised by the trades it claims, the day's
// extremes known up front are the ones the minutes reach, and nothing depends on the
// order in which history is asked for.

#include "exchange-sim/model/Exchange.h"
#include "exchange-sim/model/Random.h"

#include <QtTest>
#include <cmath>

using namespace kx::sim;

namespace {

const std::int64_t kStart = epochDay(2025, 6, 2) * kMsPerDay + 12 * 3600 * 1000;

struct Fixture {
    explicit Fixture(std::uint64_t seed = 7, std::vector<std::pair<QString, double>> rates = {})
        : clock(kStart) {
        ExchangeOptions o;
        o.seed = seed;
        o.rates = std::move(rates);
        o.startMs = kStart;
        exchange = std::make_unique<Exchange>(o, clock);
    }
    int index(const char* code) const {
        const int i = exchange->find(QString::fromLatin1(code));
        Q_ASSERT(i >= 0);
        return i;
    }
    kx::VirtualClock clock;
    std::unique_ptr<Exchange> exchange;
};

Candle fold(const std::vector<Trade>& trades) {
    Candle c;
    for (const Trade& t : trades)
        c.addTrade(t);
    return c;
}

void compareCandles(const Candle& a, const Candle& b) {
    QCOMPARE(a.trades, b.trades);
    QCOMPARE(a.open, b.open);
    QCOMPARE(a.high, b.high);
    QCOMPARE(a.low, b.low);
    QCOMPARE(a.close, b.close);
    QCOMPARE(a.lastMs, b.lastMs);
    QVERIFY(a.volume == b.volume);
    QVERIFY(a.volumeBid == b.volumeBid);
    QVERIFY2(std::fabs(a.turnover - b.turnover) <= 1e-9 * std::max(1.0, std::fabs(b.turnover)),
             qPrintable(
                 QStringLiteral("turnover %1 vs %2").arg(a.turnover, 0, 'f', 6).arg(b.turnover, 0, 'f', 6)));
}

} // namespace

class GeneratorTest : public QObject {
    Q_OBJECT
private slots:
    void minuteTradesRealiseTheCandle_data() {
        QTest::addColumn<QString>("market");
        QTest::addColumn<double>("rate");
        QTest::newRow("BTC, thousand-won ticks") << "KRW-BTC" << 2.0;
        QTest::newRow("SHIB, sub-won price") << "KRW-SHIB" << 2.0;
        QTest::newRow("USDT, barely moves") << "KRW-USDT" << 2.0;
        QTest::newRow("BTC market, satoshi ticks") << "BTC-ETH" << 2.0;
        QTest::newRow("USDT market") << "USDT-SOL" << 2.0;
        QTest::newRow("illiquid: minutes of 0-5 trades") << "KRW-MED" << 0.03;
        QTest::newRow("busy: thousands a minute") << "KRW-ETH" << 40.0;
    }
    void minuteTradesRealiseTheCandle() {
        QFETCH(QString, market);
        QFETCH(double, rate);
        Fixture f(7, {{market, rate}});
        const int i = f.exchange->find(market);
        MarketHistory& m = f.exchange->market(i);
        const kx::sim::Quote quote = m.spec().quote;
        Rng pick(99, 0, Stream::Minute, i);
        const std::int64_t lastMinute = kStart / kMsPerMinute - 2;
        std::vector<std::int64_t> minutes;
        for (int k = 0; k < 40; ++k)
            minutes.push_back(lastMinute - pick.below(2 * 365 * kMinutesPerDay));
        // Also the minutes that carry the day's extremes.
        const std::int64_t day = lastMinute / kMinutesPerDay - 3;
        const DayHeader h = PathModel(7).dayHeader(m.spec(), day);
        minutes.push_back(day * kMinutesPerDay + h.hiMinute);
        minutes.push_back(day * kMinutesPerDay + h.loMinute);

        int nonEmpty = 0;
        for (std::int64_t minute : minutes) {
            const auto trades = m.minuteTrades(minute);
            const Candle fromTrades = fold(*trades);
            compareCandles(m.minuteCandle(minute, kStart), fromTrades);
            nonEmpty += fromTrades.empty() ? 0 : 1;
            std::int64_t prevSeq = -1;
            for (const Trade& t : *trades) {
                QVERIFY(t.timeMs >= minute * kMsPerMinute && t.timeMs < (minute + 1) * kMsPerMinute);
                QVERIFY(t.seq > prevSeq);
                prevSeq = t.seq;
                QVERIFY(t.volume > 0);
                QCOMPARE(t.price % tickAt(quote, toDouble(t.price)), Units(0));
            }
        }
        QVERIFY(nonEmpty > 0);
    }

    void dayExtremesKnownUpFrontAreTheOnesReached() {
        Fixture fast;
        Fixture slow;
        for (const char* code : {"KRW-BTC", "KRW-XRP", "KRW-SHIB", "BTC-XRP"}) {
            const int i = fast.index(code);
            for (std::int64_t day = kStart / kMsPerDay - 40; day < kStart / kMsPerDay; day += 3) {
                const auto [hi, lo] = fast.exchange->market(i).dayHighLow(day, kStart);
                const Candle c = slow.exchange->market(i).day(day, kStart);
                QCOMPARE(hi, c.high);
                QCOMPARE(lo, c.low);
            }
        }
    }

    void historyDoesNotDependOnTheOrderOfQuestions() {
        Fixture forward;
        Fixture backward;
        Fixture otherSeed(8);
        const int i = forward.index("KRW-SOL");
        const std::int64_t first = kStart / kMsPerDay - 5;
        std::vector<Candle> a;
        std::vector<Candle> b(5);
        for (int d = 0; d < 5; ++d)
            a.push_back(forward.exchange->market(i).day(first + d, kStart));
        for (int d = 4; d >= 0; --d)
            b[std::size_t(d)] = backward.exchange->market(i).day(first + d, kStart);
        for (int d = 0; d < 5; ++d)
            compareCandles(a[std::size_t(d)], b[std::size_t(d)]);
        QVERIFY(otherSeed.exchange->market(i).day(first, kStart).close != a[0].close);
    }

    void realisticDailyMoves() {
        // Daily log returns of BTC over a year: volatility in the range of real BTC.
        Fixture f;
        MarketHistory& m = f.exchange->market(f.index("KRW-BTC"));
        const std::int64_t last = kStart / kMsPerDay - 1;
        double sum = 0;
        double sum2 = 0;
        int n = 0;
        double prev = 0;
        for (std::int64_t d = last - 200; d <= last; ++d) {
            const double close = std::log(toDouble(m.day(d, kStart).close));
            if (d > last - 200) {
                sum += close - prev;
                sum2 += (close - prev) * (close - prev);
                ++n;
            }
            prev = close;
        }
        const double sd = std::sqrt(sum2 / n - (sum / n) * (sum / n));
        QVERIFY2(sd > 0.01 && sd < 0.06, qPrintable(QString::number(sd)));
    }

    void scriptedTradesMoveTheMarket() {
        Fixture f;
        const int i = f.index("KRW-BTC");
        MarketHistory& m = f.exchange->market(i);
        const Units price = 50'000'000 * kUnitScale;
        f.exchange->addTrade(i, price, kUnitScale / 10, true, kStart);
        const auto trades = m.minuteTrades(kStart / kMsPerMinute);
        const auto it = std::find_if(trades->begin(), trades->end(), [](const Trade& t) {
            return t.timeMs == kStart && t.volume == kUnitScale / 10;
        });
        QVERIFY(it != trades->end());
        QCOMPARE(it->price, price);
        // Later natural trades continue from the scripted price, not from the old path.
        const Candle later = m.minuteCandle(kStart / kMsPerMinute + 10, kStart + 20 * kMsPerMinute);
        QVERIFY(!later.empty());
        QVERIFY(std::fabs(toDouble(later.close) / 5e7 - 1) < 0.05);

        f.exchange->setHalted(i, true);
        const std::int64_t halted = kStart / kMsPerMinute + 30;
        QVERIFY(m.minuteCandle(halted, kStart + 40 * kMsPerMinute).empty());
        QVERIFY(m.minuteTrades(halted)->empty());
    }

    void rateChangeAppliesFromTheNextMinute() {
        Fixture f;
        const int i = f.index("KRW-ADA");
        MarketHistory& m = f.exchange->market(i);
        const std::int64_t minute = kStart / kMsPerMinute;
        const auto before = m.minuteCandle(minute + 1, kStart + 3 * kMsPerMinute).trades;
        f.exchange->setRate(i, 50);
        QCOMPARE(m.minuteCandle(minute, kStart + 3 * kMsPerMinute).trades,
                 Fixture().exchange->market(i).minuteCandle(minute, kStart + 3 * kMsPerMinute).trades);
        const auto after = m.minuteCandle(minute + 1, kStart + 3 * kMsPerMinute).trades;
        QVERIFY2(after > 1000 && after > 5 * before,
                 qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(after)));
    }

    void pricesStayOnTheGridAcrossBands_data() {
        QTest::addColumn<double>("price");
        for (double p : {1999999.4, 2000000.6, 199999.9, 9999.99, 100.04, 9.999, 0.99999, 0.10001, 0.0253})
            QTest::newRow(qPrintable(QString::number(p, 'g', 10))) << p;
    }
    void pricesStayOnTheGridAcrossBands() {
        QFETCH(double, price);
        const Units up = roundUp(Quote::KRW, price);
        const Units down = roundDown(Quote::KRW, price);
        QVERIFY(down <= up);
        QVERIFY(toDouble(up) >= price - 1e-12 && toDouble(down) <= price + 1e-12);
        QCOMPARE(up % tickAt(Quote::KRW, toDouble(up)), Units(0));
        QCOMPARE(down % tickAt(Quote::KRW, toDouble(down)), Units(0));
        QVERIFY(stepUp(Quote::KRW, down) > down);
        QVERIFY(stepDown(Quote::KRW, up) < up);
    }
};

QTEST_GUILESS_MAIN(GeneratorTest)
#include "GeneratorTest.moc"
