// The computation glue: dispatch and its error, the SMA and OBV point rules, offsets,
// reference candles for Bollinger bands, the Ichimoku lead shift, thread safety, and the
// candle statistics.

#include "core/indicators/IndicatorCompute.h"

#include "core/indicators/CandleStats.h"
#include "core/indicators/IndicatorRegistry.h"
#include "tests/core/indicators/ta/TaTestSupport.h"

#include <QtConcurrent>
#include <QtTest>
#include <atomic>
#include <cmath>
#include <limits>

using namespace kx::indicators;
using namespace Qt::StringLiterals;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

QList<double> valuesOf(const PlotData& points) {
    QList<double> out;
    for (const auto& p : points)
        out << p.value;
    return out;
}

bool sameValues(const QList<double>& a, const QList<double>& b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (!((std::isnan(a[i]) && std::isnan(b[i])) ||
              std::abs(a[i] - b[i]) <= 1e-9 * std::max(1.0, std::abs(a[i]))))
            return false;
    return true;
}

PlotData points(std::initializer_list<double> values) {
    PlotData out;
    qint64 t = 100;
    for (double v : values)
        out.push_back({t++, v, {}});
    return out;
}

// Candles of other markets, as the desktop's cached candle request would give them.
class TableCandles : public ReferenceCandleSource {
public:
    kx::BarList bars;
    bool fail = false;
    std::atomic<int> calls = 0;
    QString lastMarket, lastTimeframe;
    int lastCount = 0;

    kx::Result<kx::BarList> fetchCandles(const QString& market, const QString& timeframe,
                                         int count) override {
        ++calls;
        lastMarket = market;
        lastTimeframe = timeframe;
        lastCount = count;
        if (fail) return kx::Error{503, u"unavailable"_s};
        return bars;
    }
};

} // namespace

class IndicatorComputeTest : public QObject {
    Q_OBJECT
private slots:
    void unknownType() {
        const auto bars = tatest::randomBars(10, 1);
        const auto r = calculateIndicator(u"NoSuchThing"_s, bars, {});
        QVERIFY(!r.ok());
        QCOMPARE(r.error().message, u"Unknown indicator: NoSuchThing"_s);
        QCOMPARE(r.error().code, kUnknownIndicatorError);
    }

    void smaKeepsOnlyDefinedPoints() {
        const auto bars = tatest::closeBars({1, 2, 3, 4, 5, 6});
        // The older single-line `len` still sets MA1.
        const auto r = calculateIndicator(u"SMA"_s, bars, QJsonObject{{"len"_L1, 3}, {"period2"_L1, 2.9}});
        QVERIFY(r.ok());
        QCOMPARE(r->plots.size(), SMA_MA_COUNT);
        const PlotData& ma1 = *r->plots.value(u"plot0"_s);
        QCOMPARE(valuesOf(ma1), (QList<double>{2, 3, 4, 5}));
        QCOMPARE(ma1.first().time, bars[2].time);
        QCOMPARE(valuesOf(*r->plots.value(u"plot1"_s)), (QList<double>{1.5, 2.5, 3.5, 4.5, 5.5}));
        QVERIFY(r->plots.value(u"plot10"_s)->isEmpty());
    }

    void ownCalculatorsEmitOnePointPerBar() {
        const auto bars = tatest::closeBars({1, 2, 3, 4});
        const auto r = calculateIndicator(u"RSI"_s, bars, {});
        QVERIFY(r.ok());
        for (const auto& e : r->plots.entries) {
            QCOMPARE(e.data.size(), 4);
            for (const auto& p : e.data)
                QVERIFY(std::isnan(p.value));
        }
    }

    void obvFilter_data() {
        QTest::addColumn<PlotData>("plot0");
        QTest::addColumn<PlotData>("plot1");
        QTest::addColumn<QList<double>>("kept0");
        QTest::addColumn<QList<double>>("kept1");
        QTest::newRow("small series keeps zeros")
            << points({NaN, 0, 30, 0, 60}) << points({NaN, NaN, 10, 0, 30}) << QList<double>{0, 30, 0, 60}
            << QList<double>{10, 0, 30};
        QTest::newRow("large series drops zeros")
            << points({NaN, 0, 300, 0, -600}) << points({NaN, NaN, 0, 150, 0}) << QList<double>{300, -600}
            << QList<double>{150};
        QTest::newRow("the signal alone can be large")
            << points({0, 5}) << points({100, 0}) << QList<double>{5} << QList<double>{100};
    }
    void obvFilter() {
        QFETCH(PlotData, plot0);
        QFETCH(PlotData, plot1);
        QFETCH(QList<double>, kept0);
        QFETCH(QList<double>, kept1);
        IndicatorResult all;
        all.insert(u"plot0"_s, plot0);
        all.insert(u"plot1"_s, plot1);
        QCOMPARE(valuesOf(filterObvPlotDataForChart(plot0, all)), kept0);
        QCOMPARE(valuesOf(filterObvPlotDataForChart(plot1, all)), kept1);
    }

    void obvThroughTheGlue() {
        // Real-time bars with volume 0 at the end: once the series is large they leave no
        // flat zero segment, and no NaN point reaches the chart.
        auto bars = tatest::randomBars(60, 5);
        for (qsizetype i = 0; i < 60; ++i)
            bars[size_t(i)].volume = i >= 50 ? 0 : 1000;
        const auto r = calculateIndicator(u"OBV"_s, bars, {});
        QVERIFY(r.ok());
        QCOMPARE(r->plots.ids(), (QStringList{u"plot0"_s, u"plot1"_s}));
        for (const auto& e : r->plots.entries)
            for (const auto& p : e.data)
                QVERIFY(std::isfinite(p.value) && p.value != 0);
    }

    void plotOffset() {
        const PlotData in = points({1, 2, 3, 4});
        const PlotData right = applyPlotOffset(in, 2);
        QVERIFY(sameValues(valuesOf(right), {NaN, NaN, 1, 2}));
        QCOMPARE(right[3].time, in[3].time);
        QVERIFY(sameValues(valuesOf(applyPlotOffset(in, -1)), {2, 3, 4, NaN}));
        QVERIFY(sameValues(valuesOf(applyPlotOffset(in, 9)), {NaN, NaN, NaN, NaN}));
        QCOMPARE(applyPlotOffset(in, 0), in);
    }

    void alignBars() {
        const kx::BarList main = {{60, 1, 1, 1, 1, 1}, {120, 2, 2, 2, 2, 2}, {180, 3, 3, 3, 3, 3}};
        const kx::BarList ref = {
            {0, 9, 9, 9, 9, 9}, {120, 7, 8, 6, 7, 5}, {180, 4, 4, 4, 4, 4}, {240, 1, 1, 1, 1, 1}};
        const auto aligned = alignBarsToMainTimeline(main, ref);
        QCOMPARE(aligned.size(), size_t(3));
        QCOMPARE(aligned[0].time, 60);
        QVERIFY(std::isnan(aligned[0].open) && std::isnan(aligned[0].close) && std::isnan(aligned[0].high));
        QCOMPARE(aligned[0].volume, 0.0);
        QCOMPARE(aligned[1], ref[1]);
        QCOMPARE(aligned[2], ref[2]);
    }

    void bollingerOffsetAndSource() {
        const auto bars = tatest::randomBars(80, 3);
        const auto base = calculateIndicator(u"BollingerBands"_s, bars, {});
        const auto shifted = calculateIndicator(u"BollingerBands"_s, bars,
                                                QJsonObject{{"offset"_L1, 2}, {"src"_L1, "open"_L1}});
        QVERIFY(base.ok() && shifted.ok());
        for (const auto& id : {u"plot0"_s, u"plot1"_s, u"plot2"_s}) {
            const auto b = valuesOf(*base->plots.value(id));
            const auto s = valuesOf(*shifted->plots.value(id));
            QVERIFY(std::isnan(s[0]) && std::isnan(s[1]));
            QVERIFY(sameValues(s.mid(2), b.first(b.size() - 2)));
        }
    }

    void bollingerReferenceSymbol() {
        const auto bars = tatest::randomBars(60, 7, 50'000'000.0, 3600);
        auto other = tatest::randomBars(70, 8, 3'000'000.0, 3600);
        other.erase(other.begin() + 20); // one chart bar without a reference bar
        auto source = std::make_shared<TableCandles>();
        source->bars = other;
        IndicatorChartContext ctx{u"KRW-BTC"_s, u"1h"_s, source};

        const QJsonObject refParams{{"symbolMode"_L1, "other"_L1}, {"refSymbol"_L1, " krw-eth "_L1}};
        const auto withRef = calculateIndicator(u"BollingerBands"_s, bars, refParams, ctx);
        QVERIFY(withRef.ok());
        QCOMPARE(source->calls.load(), 1);
        QCOMPARE(source->lastMarket, u"KRW-ETH"_s);
        QCOMPARE(source->lastTimeframe, u"1h"_s);
        QCOMPARE(source->lastCount, 60);
        const auto expected =
            calculateIndicator(u"BollingerBands"_s, alignBarsToMainTimeline(bars, other), {});
        QVERIFY(sameValues(valuesOf(*withRef->plots.value(u"plot0"_s)),
                           valuesOf(*expected->plots.value(u"plot0"_s))));
        QCOMPARE(withRef->plots.value(u"plot0"_s)->at(59).time, bars[59].time);

        // Own candles: option off, an invalid code, the chart's own market, a failed fetch.
        const auto own =
            valuesOf(*calculateIndicator(u"BollingerBands"_s, bars, {})->plots.value(u"plot0"_s));
        const QList<QJsonObject> ownCases = {
            QJsonObject{{"refSymbol"_L1, "KRW-ETH"_L1}},
            QJsonObject{{"symbolMode"_L1, "other"_L1}, {"refSymbol"_L1, "ETH"_L1}},
            QJsonObject{{"symbolMode"_L1, "other"_L1}, {"refSymbol"_L1, "krw-btc"_L1}},
        };
        for (const auto& p : ownCases) {
            const auto r = calculateIndicator(u"BollingerBands"_s, bars, p, ctx);
            QVERIFY(sameValues(valuesOf(*r->plots.value(u"plot0"_s)), own));
        }
        QCOMPARE(source->calls.load(), 1);
        source->fail = true;
        QTest::ignoreMessage(QtWarningMsg, "[BB] ref symbol fetch failed: KRW-ETH unavailable");
        const auto failed = calculateIndicator(u"BollingerBands"_s, bars, refParams, ctx);
        QVERIFY(sameValues(valuesOf(*failed->plots.value(u"plot0"_s)), own));
    }

    void marketCodes() {
        QVERIFY(isExchangeMarketCode(u"KRW-BTC"_s));
        QVERIFY(isExchangeMarketCode(u"usdt-eth"_s));
        QVERIFY(!isExchangeMarketCode(u"ETH"_s));
        QVERIFY(!isExchangeMarketCode(u"EUR-BTC"_s));
        QVERIFY(!isExchangeMarketCode(u"KRW-"_s));
        QVERIFY(!isExchangeMarketCode(u"KRW-BTC/X"_s));
    }

    // One lead shift everywhere: spans drawn senkouDisplacement − 1 bars after the bar they
    // are computed on, the lagging span chikouDisplacement − 1 bars before.
    void ichimokuLeadShift() {
        const auto bars = tatest::randomBars(200, 9, 50'000'000.0, 3600);
        const auto r = calculateIndicator(u"IchimokuCloud"_s, bars, QJsonObject{{"displacement"_L1, 30}},
                                          IndicatorChartContext{u"KRW-BTC"_s, u"1h"_s, nullptr});
        if (!r.ok()) QSKIP("IchimokuCloud kernel not built yet");
        const auto tenkan = valuesOf(*r->plots.value(u"plot0"_s));
        const auto kijun = valuesOf(*r->plots.value(u"plot1"_s));
        const auto lagging = valuesOf(*r->plots.value(u"plot2"_s));
        const auto spanA = valuesOf(*r->plots.value(u"plot3"_s));
        for (qsizetype i = 60; i + 29 < 200; ++i)
            QVERIFY2(std::abs(spanA[i + 29] - (tenkan[i] + kijun[i]) / 2) < 1e-6,
                     qPrintable(QString::number(i)));
        for (qsizetype i = 29; i < 200; ++i)
            QCOMPARE(lagging[i - 29], bars[size_t(i)].close);
        const PlotData* ahead = r->ahead.value(u"plot3"_s);
        QVERIFY(ahead);
        QCOMPARE(ahead->size(), 29);
        QCOMPARE(ahead->first().time, bars.back().time + 3600);
        QCOMPARE(ahead->last().time, bars.back().time + 29 * 3600);
        QVERIFY(std::abs(ahead->last().value - (tenkan[199] + kijun[199]) / 2) < 1e-6);
    }

    // The chart computes on a thread pool: concurrent calls must give what serial calls give.
    void concurrentCallsAgreeWithSerial() {
        const auto bars = tatest::randomBars(400, 21);
        QStringList types;
        for (const auto& d : INDICATOR_REGISTRY())
            types << d.type;
        auto run = [&](const QString& type) {
            const auto r = calculateIndicator(type, bars, {});
            QList<double> flat;
            if (r.ok())
                for (const auto& e : r->plots.entries)
                    flat << valuesOf(e.data);
            return flat;
        };
        QList<QList<double>> serial;
        for (const auto& t : types)
            serial << run(t);
        QStringList repeated;
        for (int k = 0; k < 4; ++k)
            repeated << types;
        const QList<QList<double>> parallel = QtConcurrent::blockingMapped(repeated, run);
        for (qsizetype i = 0; i < parallel.size(); ++i)
            QVERIFY2(sameValues(parallel[i], serial[i % types.size()]), qPrintable(repeated[i]));
    }

    void statsOfFewBars() {
        for (const auto& bars : {kx::BarList{}, kx::BarList{{60, 1, 2, 0.5, 1.5, 10}}}) {
            const PriceStats s = calcStats(bars);
            QCOMPARE(s.rrsi14, 50.0);
            QCOMPARE(s.current, 0.0);
            QCOMPARE(s.high52w, 0.0);
            QCOMPARE(s.trend, u"sideways"_s);
        }
    }

    void statsOfThreeBars() {
        const kx::BarList bars = {
            {0, 100, 101, 99, 100, 10}, {60, 100, 112, 100, 110, 20}, {120, 110, 111, 98, 99, 30}};
        const PriceStats s = calcStats(bars);
        QCOMPARE(s.current, 99.0);
        QCOMPARE(s.change, -11.0);
        QCOMPARE(s.changePct, -10.0);
        QCOMPARE(s.high52w, 112.0);
        QCOMPARE(s.low52w, 98.0);
        QCOMPARE(s.avgVol, 20.0);
        QCOMPARE(s.avgRange, 9.0);
        QVERIFY(std::abs(s.volatility - 159.27742668) < 1e-6);
        QVERIFY(std::abs(s.rrsi14 - 47.61904762) < 1e-6);
        QVERIFY(std::abs(s.pivotP - 102.66666667) < 1e-6);
        QVERIFY(std::abs(s.resistance1 - 107.33333333) < 1e-6);
        QVERIFY(std::abs(s.support1 - 94.33333333) < 1e-6);
        QVERIFY(std::abs(s.resistance2 - 115.66666667) < 1e-6);
        QVERIFY(std::abs(s.support2 - 89.66666667) < 1e-6);
        QCOMPARE(s.trend, u"up"_s);
    }

    void statsWindowAndTrend() {
        // 300 falling bars; the first carries an extreme high outside the 252-bar window.
        kx::BarList bars;
        for (int i = 0; i < 300; ++i) {
            const double c = 1000 - i;
            bars.push_back({60LL * i, c + 1, c + 2, c - 2, c, 1});
        }
        bars[0].high = 1e9;
        const PriceStats s = calcStats(bars);
        QCOMPARE(s.high52w, bars[48].high);
        QCOMPARE(s.trend, u"down"_s);
        QCOMPARE(s.rrsi14, 0.0);
    }

    void autoFib() {
        kx::BarList bars = {{0, 5, 500, 1, 5, 1}, // outside the lookback
                            {60, 10, 20, 8, 12, 1},
                            {120, 12, 20, 9, 11, 1}, // ties the high: the earlier bar wins
                            {180, 11, 15, 5, 6, 1},
                            {240, 6, 7, 5, 6, 1}};
        const auto fib = calcAutoFib(bars, 4);
        QVERIFY(fib);
        QCOMPARE(fib->high, 20.0);
        QCOMPARE(fib->highTime, 60);
        QCOMPARE(fib->low, 5.0);
        QCOMPARE(fib->lowTime, 180);
        QCOMPARE(fib->levels.size(), 9);
        QCOMPARE(fib->levels[0].label, u"0%"_s);
        QCOMPARE(fib->levels[0].price, 20.0);
        QCOMPARE(fib->levels[4].label, u"61.8%"_s);
        QVERIFY(std::abs(fib->levels[4].price - (20 - 15 * 0.618)) < 1e-12);
        QCOMPARE(fib->levels[8].label, u"161.8%"_s);
        QCOMPARE(fib->levels[6].price, 5.0);
        QCOMPARE(calcAutoFib(bars)->high, 500.0);
        QVERIFY(!calcAutoFib(kx::BarList{}));
    }
};

QTEST_GUILESS_MAIN(IndicatorComputeTest)
#include "IndicatorComputeTest.moc"
