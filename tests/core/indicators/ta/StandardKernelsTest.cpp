// Standard kernels that no reference package covers: small closed-form tables, the shifted
// Ichimoku and Alligator plots, ZigZag pivots, fractals and the candlestick rule table.

#include "TaTestSupport.h"

#include <QtTest>

using namespace kx::ta;
using namespace tatest;

namespace {

constexpr double N = std::numeric_limits<double>::quiet_NaN();
constexpr std::int64_t kMidnight = 1'700'006'400; // a UTC day boundary

Output run(const QString& type, const std::vector<OHLCVBar>& bars, const ParamMap& params = {}) {
    auto ind = createIndicator(type.toStdString(), params);
    Output out;
    if (ind) ind->compute(bars, out);
    return out;
}

OHLCVBar bar(std::int64_t t, double o, double h, double l, double c, double v = 1) {
    return {t, o, h, l, c, v};
}

std::vector<OHLCVBar> points(const std::vector<double>& closes) {
    std::vector<OHLCVBar> bars;
    for (std::size_t i = 0; i < closes.size(); ++i)
        bars.push_back(bar(60 * static_cast<std::int64_t>(i), closes[i], closes[i], closes[i], closes[i]));
    return bars;
}

// Twelve bars moving 1 % a bar in one direction (bodies about 1 % of price), ending at P.
std::vector<OHLCVBar> trend(int dir) {
    std::vector<OHLCVBar> bars;
    double c = dir < 0 ? 112.0 : 88.0;
    for (int i = 0; i < 12; ++i) {
        const double o = c;
        c = o * (1 + dir * 0.01);
        bars.push_back(bar(60 * i, o, std::max(o, c) + 0.2, std::min(o, c) - 0.2, c));
    }
    return bars;
}

using RelBars = std::vector<std::array<double, 4>>; // (open, high, low, close) − P

bool markedAtLast(const Output& out, const std::vector<OHLCVBar>& bars, const char* position) {
    for (const Marker& m : out.markers)
        if (m.time == bars.back().time && m.position == position) return true;
    return false;
}

} // namespace

class StandardKernelsTest : public QObject {
    Q_OBJECT
private slots:
    void closedForms_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<std::vector<OHLCVBar>>("bars");
        QTest::addColumn<ParamMap>("params");
        QTest::addColumn<int>("plot");
        QTest::addColumn<std::vector<double>>("want");

        QTest::newRow("Median odd") << "Median" << points({1, 5, 3, 9}) << ParamMap{{"length", 3.0}} << 0
                                    << std::vector<double>{N, N, 3, 5};
        QTest::newRow("Median even") << "Median" << points({1, 5, 3, 7}) << ParamMap{{"length", 4.0}} << 0
                                     << std::vector<double>{N, N, N, 4};
        QTest::newRow("ALMA of a constant")
            << "ALMA" << points({7, 7, 7}) << ParamMap{{"length", 3.0}} << 0 << std::vector<double>{N, N, 7};
        QTest::newRow("McGinley of a constant")
            << "McGinleyDynamic" << points({7, 7, 7}) << ParamMap{{"length", 2.0}} << 0
            << std::vector<double>{N, 7, 7};
        // ohlc4 10, 20 before midnight, 40 after: the average restarts with the day
        QTest::newRow("TWAP restarts each day")
            << "TWAP"
            << std::vector<OHLCVBar>{bar(kMidnight - 120, 10, 10, 10, 10),
                                     bar(kMidnight - 60, 20, 20, 20, 20), bar(kMidnight, 40, 40, 40, 40)}
            << ParamMap{} << 0 << std::vector<double>{10, 15, 40};
        // close at the high: all buying; at the middle: balanced; no range: by direction
        QTest::newRow("VolumeDelta") << "VolumeDelta"
                                     << std::vector<OHLCVBar>{bar(0, 10, 12, 10, 12, 100),
                                                              bar(60, 10, 12, 10, 11, 100),
                                                              bar(120, 11, 11, 11, 11, 50),
                                                              bar(180, 12, 12, 10, 10, 30)}
                                     << ParamMap{} << 0 << std::vector<double>{100, 0, 0, -30};
        QTest::newRow("CumulativeVolumeDelta restarts each day")
            << "CumulativeVolumeDelta"
            << std::vector<OHLCVBar>{bar(kMidnight - 60, 10, 12, 10, 12, 100),
                                     bar(kMidnight, 10, 12, 10, 12, 7),
                                     bar(kMidnight + 60, 12, 12, 10, 10, 2)}
            << ParamMap{} << 0 << std::vector<double>{100, 7, 5};
        QTest::newRow("NetVolume") << "NetVolume"
                                   << std::vector<OHLCVBar>{bar(0, 10, 12, 9, 11, 5),
                                                            bar(60, 11, 12, 9, 10, 6),
                                                            bar(120, 10, 12, 9, 10, 7)}
                                   << ParamMap{} << 0 << std::vector<double>{5, -6, 0};
        QTest::newRow("PVT") << "PVT"
                             << std::vector<OHLCVBar>{bar(0, 100, 100, 100, 100, 9),
                                                      bar(60, 100, 110, 100, 110, 50)}
                             << ParamMap{} << 0 << std::vector<double>{0, 5};
        QTest::newRow("ChaikinMF closes at the high")
            << "ChaikinMF" << std::vector<OHLCVBar>{bar(0, 10, 12, 10, 12, 3), bar(60, 10, 12, 10, 12, 4)}
            << ParamMap{{"length", 2.0}} << 0 << std::vector<double>{N, 1};
        QTest::newRow("RCI rising") << "RankCorrelationIndex" << points({1, 2, 3, 4})
                                    << ParamMap{{"length1", 4.0}} << 0 << std::vector<double>{N, N, N, 100};
        QTest::newRow("RCI falling") << "RankCorrelationIndex" << points({4, 3, 2, 1})
                                     << ParamMap{{"length1", 4.0}} << 0 << std::vector<double>{N, N, N, -100};
        // 1 2 3 3: time ranks 4 3 2 1, price ranks 4 3 1.5 1.5 → Σd² = 0.25 + 0.25 → 100 (1 − 3 / 60)
        QTest::newRow("RCI ties") << "RankCorrelationIndex" << points({1, 2, 3, 3})
                                  << ParamMap{{"length1", 4.0}} << 0 << std::vector<double>{N, N, N, 95};
        // A straight rise: every change is the same, so the smoothed ratios are exactly 1.
        const auto rise = points({10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21});
        QTest::newRow("TSI of a straight rise")
            << "TSI" << rise << ParamMap{{"longLength", 3.0}, {"shortLength", 2.0}} << 0
            << std::vector<double>{N, N, N, N, 100, 100, 100, 100, 100, 100, 100, 100};
        QTest::newRow("SMI ergodic of a straight rise")
            << "SMIErgodicOscillator" << rise
            << ParamMap{{"longLength", 3.0}, {"shortLength", 2.0}, {"signalLength", 2.0}} << 0
            << std::vector<double>{N, N, N, N, N, 0, 0, 0, 0, 0, 0, 0};
        // RSI(3) and the streak RSI are 100; the one-bar change of a straight rise shrinks, so
        // none of the previous three is below the current one: (100 + 100 + 0) / 3.
        QTest::newRow("ConnorsRSI of a straight rise")
            << "ConnorsRSI" << rise << ParamMap{{"rocLength", 3.0}} << 0
            << std::vector<double>{N,         N,         N,         N,         200.0 / 3, 200.0 / 3,
                                   200.0 / 3, 200.0 / 3, 200.0 / 3, 200.0 / 3, 200.0 / 3, 200.0 / 3};
        // Full-body rising bars: close − open equals high − low, so the vigour is 1.
        QTest::newRow("RVI of full-body bars")
            << "RVI"
            << std::vector<OHLCVBar>{bar(0, 1, 2, 1, 2), bar(60, 2, 4, 2, 4), bar(120, 4, 5, 4, 5),
                                     bar(180, 5, 8, 5, 8), bar(240, 8, 9, 8, 9)}
            << ParamMap{{"length", 2.0}} << 0 << std::vector<double>{N, N, N, N, 1};
        // high i + 2, low i, close i + 1: VM+ = 3, VM− = 1, true range 2
        QTest::newRow("Vortex") << "VortexIndicator"
                                << std::vector<OHLCVBar>{bar(0, 1, 2, 0, 1), bar(60, 2, 3, 1, 2),
                                                         bar(120, 3, 4, 2, 3)}
                                << ParamMap{{"length", 2.0}} << 0 << std::vector<double>{N, N, 1.5};
        // constant bars 9–11: ATR 2, so the stops sit 3 × 2 inside the extremes
        QTest::newRow("ChandeKrollStop long stop")
            << "ChandeKrollStop"
            << std::vector<OHLCVBar>{bar(0, 10, 11, 9, 10), bar(60, 10, 11, 9, 10), bar(120, 10, 11, 9, 10),
                                     bar(180, 10, 11, 9, 10)}
            << ParamMap{{"p", 2.0}, {"q", 2.0}, {"x", 3.0}} << 0 << std::vector<double>{N, N, 15, 15};
        QTest::newRow("ChandeKrollStop short stop")
            << "ChandeKrollStop"
            << std::vector<OHLCVBar>{bar(0, 10, 11, 9, 10), bar(60, 10, 11, 9, 10), bar(120, 10, 11, 9, 10),
                                     bar(180, 10, 11, 9, 10)}
            << ParamMap{{"p", 2.0}, {"q", 2.0}, {"x", 3.0}} << 1 << std::vector<double>{N, N, 5, 5};
        // two days with 10 traded by 00:01 (nothing by 00:00); today 20 by 00:01 → twice the usual
        QTest::newRow("RelativeVolumeAtTime")
            << "RelativeVolumeAtTime"
            << std::vector<OHLCVBar>{bar(kMidnight - 2 * 86400 + 60, 1, 1, 1, 1, 10),
                                     bar(kMidnight - 86400 + 60, 1, 1, 1, 1, 10),
                                     bar(kMidnight, 1, 1, 1, 1, 5), bar(kMidnight + 60, 1, 1, 1, 1, 15)}
            << ParamMap{{"length", 2.0}} << 0 << std::vector<double>{N, 1, N, 2};
    }
    void closedForms() {
        QFETCH(QString, type);
        QFETCH(std::vector<OHLCVBar>, bars);
        QFETCH(ParamMap, params);
        QFETCH(int, plot);
        QFETCH(std::vector<double>, want);
        const Output out = run(type, bars, params);
        QVERIFY(std::size_t(plot) < out.plots.size());
        const auto& got = out.plots[std::size_t(plot)].values;
        QCOMPARE(got.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i)
            QVERIFY2(near(got[i], want[i], 1e-12, 1e-12),
                     qPrintable(QString("bar %1: %2").arg(i).arg(fmt(got[i]))));
    }

    void trendStrengthOfAStraightLine() {
        std::vector<double> up, down;
        for (int i = 0; i < 20; ++i) {
            up.push_back(100 + 3 * i);
            down.push_back(100 - 3 * i);
        }
        QCOMPARE(run("TrendStrengthIndex", points(up)).plots[0].values.back(), 1.0);
        QCOMPARE(run("TrendStrengthIndex", points(down)).plots[0].values.back(), -1.0);
        QVERIFY(std::isnan(run("TrendStrengthIndex", flatBars(20)).plots[0].values.back()));
    }

    // Leading spans drawn senkou − 1 bars later, lagging span chikou − 1 bars earlier, with
    // the older single `displacement` standing in for both; the future values come as `ahead`.
    void ichimokuShifts() {
        const auto bars = randomBars(120, 31);
        const Output o = run("IchimokuCloud", bars,
                             {{"conversionPeriods", 5.0},
                              {"basePeriods", 8.0},
                              {"laggingSpan2Periods", 12.0},
                              {"displacement", 30.0}});
        const auto& conv = o.plots[0].values;
        const auto& base = o.plots[1].values;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            const double a = i >= 29 ? (conv[i - 29] + base[i - 29]) / 2 : N;
            QVERIFY(sameBits(o.plots[3].values[i], a));
            QVERIFY(sameBits(o.plots[2].values[i], i + 29 < bars.size() ? bars[i + 29].close : N));
        }
        QCOMPARE(o.plots[3].ahead.size(), std::size_t(29));
        QCOMPARE(o.plots[3].ahead.back(), (conv.back() + base.back()) / 2);
        QVERIFY(o.plots[0].ahead.empty());
        // a saved period of 1 would make the spans coincide: it computes with the default
        const Output one = run("IchimokuCloud", bars, {{"basePeriods", 1.0}});
        const Output def = run("IchimokuCloud", bars, {{"basePeriods", 26.0}});
        QVERIFY(sameBits(one.plots[1].values.back(), def.plots[1].values.back()));

        const Output alli = run("WilliamsAlligator", bars);
        QCOMPARE(alli.plots[0].ahead.size(), std::size_t(8));
        QCOMPARE(alli.plots[2].ahead.size(), std::size_t(3));
        QVERIFY(std::isnan(alli.plots[0].values[13 + 7 - 1]));
        QVERIFY(std::isfinite(alli.plots[0].values[13 + 8 - 1]));
    }

    void zigZagPivots_data() {
        QTest::addColumn<double>("depth");
        QTest::addColumn<std::vector<double>>("want");
        // 100 → 108 is a leg; 102 retraces 5.6 % and confirms 108; 101 extends the falling
        // leg (102 disappears); 107 confirms 101 and starts a rising leg.
        QTest::newRow("depth 1") << 1.0 << std::vector<double>{100, N, 108, N, 101, 107};
        // The swing high lies only two bars after the low: with depth 3 it cannot confirm.
        QTest::newRow("depth 3") << 3.0 << std::vector<double>{100, N, 108, N, N, N};
    }
    void zigZagPivots() {
        QFETCH(double, depth);
        QFETCH(std::vector<double>, want);
        const Output o =
            run("ZigZag", points({100, 104, 108, 102, 101, 107}), {{"deviation", 5.0}, {"depth", depth}});
        for (std::size_t i = 0; i < want.size(); ++i)
            QVERIFY2(sameBits(o.plots[0].values[i], want[i]), qPrintable(QString("bar %1").arg(i)));
    }

    void fractals() {
        std::vector<OHLCVBar> bars;
        const double highs[] = {1, 2, 5, 2, 1, 2, 2};
        const double lows[] = {0.5, 0.4, 0.3, 0.4, 0.5, 0.6, 0.7};
        for (int i = 0; i < 7; ++i)
            bars.push_back(bar(60 * i, lows[i], highs[i], lows[i], highs[i]));
        const Output o = run("WilliamsFractals", bars);
        QCOMPARE(o.markers.size(), std::size_t(2));
        for (const Marker& m : o.markers)
            QCOMPARE(m.time, std::int64_t(120)); // bar 2 is both the highest high and the lowest low
        QVERIFY(o.markers[0].position != o.markers[1].position);
    }

    void supertrendFollowsARise() {
        std::vector<double> closes;
        for (int i = 0; i < 40; ++i)
            closes.push_back(100 + i);
        auto bars = closeBars(closes);
        const Output o = run("Supertrend", bars, {{"atrPeriod", 5.0}, {"factor", 2.0}});
        QVERIFY(o.plots[0].values.back() < bars.back().close);
        QCOMPARE(o.plots[0].colors.back(), 0xFFEF5350u);
    }

    // Each pattern of the rule table marks its completing bar after its trend; patterns that
    // need a trend stay silent after the opposite one (a hammer is never a hanging man).
    void candlestickPatterns_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("trend");
        QTest::addColumn<QString>("position");
        QTest::addColumn<RelBars>("rel");
        using R = RelBars;
        const R hammer{{0, 0.1, -1.5, 0.1}};
        const R inverted{{0, 1.5, 0, 0.1}};
        QTest::newRow("Hammer") << "Hammer" << -1 << "belowBar" << hammer;
        QTest::newRow("HangingMan") << "HangingMan" << +1 << "aboveBar" << hammer;
        QTest::newRow("InvertedHammer") << "InvertedHammer" << -1 << "belowBar" << inverted;
        QTest::newRow("ShootingStar") << "ShootingStar" << +1 << "aboveBar" << inverted;
        QTest::newRow("Doji") << "Doji" << 0 << "aboveBar" << R{{0, 1, -1, 0}};
        QTest::newRow("DragonflyDoji") << "DragonflyDoji" << 0 << "belowBar" << R{{0, 0, -1.5, 0}};
        QTest::newRow("GravestoneDoji") << "GravestoneDoji" << 0 << "aboveBar" << R{{0, 1.5, 0, 0}};
        QTest::newRow("EngulfingBullish")
            << "EngulfingBullish" << -1 << "belowBar" << R{{0, 0.1, -0.6, -0.5}, {-0.6, 0.3, -0.7, 0.2}};
        QTest::newRow("EngulfingBearish")
            << "EngulfingBearish" << +1 << "aboveBar" << R{{0, 0.6, -0.1, 0.5}, {0.6, 0.7, -0.3, -0.2}};
        QTest::newRow("HaramiBullish")
            << "HaramiBullish" << -1 << "belowBar" << R{{0, 0.1, -1.6, -1.5}, {-1.2, -0.5, -1.3, -0.6}};
        QTest::newRow("HaramiBearish")
            << "HaramiBearish" << +1 << "aboveBar" << R{{0, 1.6, -0.1, 1.5}, {1.2, 1.3, 0.5, 0.6}};
        QTest::newRow("MorningStar") << "MorningStar" << -1 << "belowBar"
                                     << R{{0, 0.1, -1.6, -1.5},
                                          {-1.6, -1.5, -1.9, -1.8},
                                          {-1.7, -0.2, -1.8, -0.3}};
        QTest::newRow("MorningDojiStar")
            << "MorningDojiStar" << -1 << "belowBar"
            << R{{0, 0.1, -1.6, -1.5}, {-1.6, -1.5, -1.8, -1.6}, {-1.7, -0.2, -1.8, -0.3}};
        QTest::newRow("EveningStar") << "EveningStar" << +1 << "aboveBar"
                                     << R{{0, 1.6, -0.1, 1.5}, {1.6, 1.9, 1.5, 1.8}, {1.7, 1.8, 0.2, 0.3}};
        QTest::newRow("EveningDojiStar")
            << "EveningDojiStar" << +1 << "aboveBar"
            << R{{0, 1.6, -0.1, 1.5}, {1.6, 1.8, 1.5, 1.6}, {1.7, 1.8, 0.2, 0.3}};
        QTest::newRow("ThreeWhiteSoldiers")
            << "ThreeWhiteSoldiers" << 0 << "belowBar"
            << R{{0, 1.1, -0.1, 1.0}, {0.5, 2.1, 0.4, 2.0}, {1.5, 3.1, 1.4, 3.0}};
        QTest::newRow("ThreeBlackCrows")
            << "ThreeBlackCrows" << 0 << "aboveBar"
            << R{{0, 0.1, -1.1, -1.0}, {-0.5, -0.4, -2.1, -2.0}, {-1.5, -1.4, -3.1, -3.0}};
        QTest::newRow("Piercing") << "Piercing" << -1 << "belowBar"
                                  << R{{0, 0.1, -1.6, -1.5}, {-1.6, -0.4, -1.7, -0.5}};
        QTest::newRow("DarkCloudCover")
            << "DarkCloudCover" << +1 << "aboveBar" << R{{0, 1.6, -0.1, 1.5}, {1.6, 1.7, 0.4, 0.5}};
        QTest::newRow("TweezerBottom")
            << "TweezerBottom" << -1 << "belowBar" << R{{0, 0.1, -1.2, -1.0}, {-1.0, -0.2, -1.2, -0.3}};
        QTest::newRow("TweezerTop") << "TweezerTop" << +1 << "aboveBar"
                                    << R{{0, 1.2, -0.1, 1.0}, {1.0, 1.2, 0.2, 0.3}};
    }
    void candlestickPatterns() {
        QFETCH(QString, type);
        QFETCH(int, trend);
        QFETCH(QString, position);
        QFETCH(RelBars, rel);
        const auto build = [&](int dir) {
            auto bars = ::trend(dir);
            const double p = bars.back().close;
            std::int64_t t = bars.back().time;
            for (const auto& r : rel)
                bars.push_back(bar(t += 60, p + r[0], p + r[1], p + r[2], p + r[3]));
            return bars;
        };
        const auto bars = build(trend == 0 ? (position == "belowBar" ? -1 : +1) : trend);
        const Output o = run(type, bars);
        QVERIFY2(markedAtLast(o, bars, qPrintable(position)), "pattern not marked");
        for (const Marker& m : o.markers)
            QCOMPARE(m.time, bars.back().time); // the trend bars themselves mark nothing
        if (trend != 0) {
            const auto other = build(-trend);
            QVERIFY2(run(type, other).markers.empty(), "marked after the opposite trend");
        }
    }

    void hammerAndHangingManNeverShareABar() {
        const auto bars = randomBars(3000, 77);
        const Output h = run("Hammer", bars), hm = run("HangingMan", bars);
        QVERIFY(!h.markers.empty() && !hm.markers.empty());
        for (const Marker& a : h.markers)
            for (const Marker& b : hm.markers)
                QVERIFY(a.time != b.time);
    }
};

QTEST_GUILESS_MAIN(StandardKernelsTest)
#include "StandardKernelsTest.moc"
