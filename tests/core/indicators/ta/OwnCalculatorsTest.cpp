// The own calculators against small tables worked out by hand from their definitions,
// including warm-up, seeding and division guards.

#include "TaTestSupport.h"

#include <QtTest>
#include <initializer_list>

using namespace kx::ta;
using namespace tatest;

namespace {

using Values = std::vector<double>;
constexpr double N = std::numeric_limits<double>::quiet_NaN();

Output run(const char* type, const std::vector<OHLCVBar>& bars, const ParamMap& params = {}) {
    auto ind = createIndicator(type, params);
    Output out;
    if (ind) ind->compute(bars, out);
    return out;
}

// Bars whose high, low and close coincide, so every price source equals the close.
std::vector<OHLCVBar> pointBars(const Values& closes, const Values& volumes = {}) {
    std::vector<OHLCVBar> bars;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        const double c = closes[i];
        bars.push_back({1'700'000'000 + 60LL * static_cast<long long>(i), c, c, c, c,
                        i < volumes.size() ? volumes[i] : 1});
    }
    return bars;
}

QString show(const Values& v) {
    QStringList s;
    for (double x : v)
        s << fmt(x);
    return s.join(", ");
}

void expectSeries(const Output& out, std::size_t plot, const Values& want, double rel = 1e-12) {
    QVERIFY2(plot < out.plots.size(), "missing plot");
    const Values& got = out.plots[plot].values;
    bool ok = got.size() == want.size();
    for (std::size_t i = 0; ok && i < want.size(); ++i)
        ok = near(got[i], want[i], rel, 1e-9);
    QVERIFY2(ok, qPrintable(QString("plot%1 got [%2] want [%3]").arg(plot).arg(show(got), show(want))));
}

} // namespace

class OwnCalculatorsTest : public QObject {
    Q_OBJECT
private slots:
    void handTables_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<std::vector<OHLCVBar>>("bars");
        QTest::addColumn<ParamMap>("params");
        QTest::addColumn<int>("plot");
        QTest::addColumn<Values>("want");

        const auto rsiBars = pointBars({1, 2, 3, 2, 3});
        // changes +1 +1 −1 +1: first averages 1/0 → 100; then gain 0.5 loss 0.5 → 50; then 0.75/0.25 → 75
        QTest::newRow("RSI seeded by the plain mean, no loss = 100")
            << "RSI" << rsiBars << ParamMap{{"length", 2.0}, {"maLength", 2.0}} << 0
            << Values{N, N, 100, 50, 75};
        QTest::newRow("RSI SMA signal") << "RSI" << rsiBars << ParamMap{{"length", 2.0}, {"maLength", 2.0}}
                                        << 1 << Values{N, N, N, 75, 62.5};
        QTest::newRow("RSI WMA signal")
            << "RSI" << rsiBars
            << ParamMap{{"length", 2.0}, {"maLength", 2.0}, {"maType", std::string("WMA")}} << 1
            << Values{N, N, N, 200.0 / 3, 200.0 / 3};
        QTest::newRow("RSI no signal")
            << "RSI" << rsiBars << ParamMap{{"length", 2.0}, {"maType", std::string("None")}} << 1
            << Values{N, N, N, N, N};
        QTest::newRow("RSI length 0 means 14")
            << "RSI" << rsiBars << ParamMap{{"length", 0.0}} << 0 << Values{N, N, N, N, N};

        // window 1,2,3: mean 2, mean deviation 2/3 → (3 − 2) / (0.015 × 2/3) = 100
        QTest::newRow("CCI") << "CCI" << pointBars({1, 2, 3, 4}) << ParamMap{{"length", 3.0}} << 0
                             << Values{N, N, 100, 100};
        QTest::newRow("CCI zero deviation = 0")
            << "CCI" << pointBars({5, 5, 5}) << ParamMap{{"length", 3.0}} << 0 << Values{N, N, 0};
        QTest::newRow("CCI signal SMA")
            << "CCI" << pointBars({1, 2, 3, 4, 4, 4}) << ParamMap{{"length", 3.0}, {"maLength", 2.0}} << 1
            << Values{N, N, N, 100, 75, 25};

        // EMA of length 1 is the close itself: TRIX = one-bar percent change
        QTest::newRow("TRIX") << "TRIX" << pointBars({100, 110, 99})
                              << ParamMap{{"length", 1.0}, {"signalLength", 1.0}} << 0 << Values{N, 10, -10};
        QTest::newRow("TRIX zero previous value")
            << "TRIX" << pointBars({0, 5, 10}) << ParamMap{{"length", 1.0}} << 0 << Values{N, N, 100};

        // start = bar 2 (bar 1 has no volume); −3, unchanged, +2
        QTest::newRow("OBV start bar") << "OBV" << pointBars({10, 11, 10, 10, 12}, {5, 0, 3, 4, 2})
                                       << ParamMap{{"maLength", 2.0}} << 0 << Values{N, N, -3, -3, -1};
        QTest::newRow("OBV signal") << "OBV" << pointBars({10, 11, 10, 10, 12}, {5, 0, 3, 4, 2})
                                    << ParamMap{{"maLength", 2.0}} << 1 << Values{N, N, N, -3, -2};
        QTest::newRow("OBV zero after 100 is a gap") << "OBV" << pointBars({10, 11, 10, 11}, {1, 150, 150, 5})
                                                     << ParamMap{} << 0 << Values{N, 150, N, 5};
        QTest::newRow("OBV small series keeps zeros")
            << "OBV" << pointBars({10, 11, 10, 11}, {1, 50, 50, 5}) << ParamMap{} << 0 << Values{N, 50, 0, 5};

        // up 3 / down 4 → 75; then only a down bar and an unchanged one → 0
        QTest::newRow("VR") << "VR" << pointBars({10, 11, 12, 11, 11}, {1, 2, 3, 4, 5})
                            << ParamMap{{"length", 2.0}} << 0 << Values{N, N, N, 75, 0};

        QTest::newRow("Psychological") << "Psychological" << pointBars({1, 2, 3, 4, 3})
                                       << ParamMap{{"length", 3.0}} << 0 << Values{N, N, N, 100, 200.0 / 3};
        QTest::newRow("InvestPsychological")
            << "InvestPsychological" << pointBars({1, 2, 3, 4, 3}) << ParamMap{{"length", 3.0}} << 0
            << Values{N, N, N, 100, 200.0 / 3};
        // +2 −1 +3: (2 × 5/6 − 1 × 1/6) × 100 / 3 = 50
        QTest::newRow("NewPsychological") << "NewPsychological" << pointBars({10, 12, 11, 14})
                                          << ParamMap{{"length", 3.0}} << 0 << Values{N, N, N, 50};
        QTest::newRow("NewPsychological flat") << "NewPsychological" << pointBars({10, 10, 10})
                                               << ParamMap{{"length", 2.0}} << 0 << Values{N, N, N};

        QTest::newRow("Disparity") << "Disparity" << pointBars({10, 30}) << ParamMap{{"ultraLength", 2.0}}
                                   << 0 << Values{N, 150};
        QTest::newRow("Disparity zero average")
            << "Disparity" << pointBars({0, 0}) << ParamMap{{"ultraLength", 2.0}} << 0 << Values{N, N};

        // mean 2, population deviation √(2/3)
        const double sd = std::sqrt(2.0 / 3);
        const ParamMap bb{{"length", 3.0}, {"mult", 2.0}};
        QTest::newRow("BB basis") << "BollingerBands" << pointBars({1, 2, 3}) << bb << 0 << Values{N, N, 2};
        QTest::newRow("BB upper") << "BollingerBands" << pointBars({1, 2, 3}) << bb << 1
                                  << Values{N, N, 2 + 2 * sd};
        QTest::newRow("BB lower") << "BollingerBands" << pointBars({1, 2, 3}) << bb << 2
                                  << Values{N, N, 2 - 2 * sd};
        // At KRW magnitudes a sum of squares loses every digit of this deviation.
        QTest::newRow("BB at 1e8") << "BollingerBands" << pointBars({1e8 + 1, 1e8 + 2, 1e8 + 3}) << bb << 1
                                   << Values{N, N, 1e8 + 2 + 2 * sd};
        QTest::newRow("BB offset 2") << "BollingerBands" << pointBars({1, 2, 3, 4, 5})
                                     << ParamMap{{"length", 3.0}, {"offset", 2.0}} << 0
                                     << Values{N, N, N, N, 2};
        QTest::newRow("BB offset -1")
            << "BollingerBands" << pointBars({1, 2, 3, 4, 5}) << ParamMap{{"length", 3.0}, {"offset", -1.0}}
            << 0 << Values{N, 2, 3, 4, N};
        QTest::newRow("BB mult 0 means 2")
            << "BollingerBands" << pointBars({1, 2, 3}) << ParamMap{{"length", 3.0}, {"mult", 0.0}} << 1
            << Values{N, N, 2 + 2 * sd};

        // bars (h, l, c): (10, 8, 9) (12, 9, 11) (11, 7, 8) (13, 8, 12); see the comments below
        std::vector<OHLCVBar> dmiBars = {
            {0, 9, 10, 8, 9, 1}, {60, 9, 12, 9, 11, 1}, {120, 11, 11, 7, 8, 1}, {180, 8, 13, 8, 12, 1}};
        const ParamMap dmi{{"diLength", 2.0}, {"adxSmoothing", 2.0}};
        // +DM 2, 0, 2 → Wilder 1, 1.5; TR 3, 4, 5 → 3.5, 4.25; +DI repeats 0 until the range exists
        QTest::newRow("DMI +DI") << "DMI" << dmiBars << dmi << 0 << Values{0, 0, 100 / 3.5, 150 / 4.25};
        QTest::newRow("DMI -DI") << "DMI" << dmiBars << dmi << 1 << Values{0, 0, 100 / 3.5, 50 / 4.25};
        QTest::newRow("DMI DX") << "DMI" << dmiBars << dmi << 2 << Values{0, 0, 0, 50};
        QTest::newRow("DMI ADX takes the leading zeros")
            << "DMI" << dmiBars << dmi << 3 << Values{N, 0, 0, 25};
        QTest::newRow("DMI ADXR") << "DMI" << dmiBars << dmi << 4 << Values{N, N, N, 12.5};
        QTest::newRow("DMI older length key")
            << "DMI" << dmiBars << ParamMap{{"length", 2.0}, {"adxSmoothing", 2.0}} << 3
            << Values{N, 0, 0, 25};

        // periods are floored, and a numeric text is a number
        QTest::newRow("SMA MA1") << "SMA" << pointBars({1, 2, 3}) << ParamMap{{"period1", 2.7}} << 0
                                 << Values{N, 1.5, 2.5};
        QTest::newRow("SMA MA2 from text") << "SMA" << pointBars({1, 2, 3})
                                           << ParamMap{{"period2", std::string("3")}} << 1 << Values{N, N, 2};
        QTest::newRow("SMA source hl2")
            << "SMA" << closeBars({1, 3, 5}) << ParamMap{{"period1", 1.0}, {"src", std::string("hl2")}} << 0
            << Values{1, 2, 4};
    }
    void handTables() {
        QFETCH(QString, type);
        QFETCH(std::vector<OHLCVBar>, bars);
        QFETCH(ParamMap, params);
        QFETCH(int, plot);
        QFETCH(Values, want);
        expectSeries(run(type.toUtf8().constData(), bars, params), static_cast<std::size_t>(plot), want);
    }

    // Saved parameters that would break a computation are replaced by the catalogue default.
    void unusableParametersTakeDefaults_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<ParamMap>("broken");
        QTest::addColumn<ParamMap>("defaults");
        QTest::newRow("RSI text length")
            << "RSI" << ParamMap{{"length", std::string("abc")}} << ParamMap{{"length", 14.0}};
        QTest::newRow("RSI unknown signal is SMA")
            << "RSI" << ParamMap{{"maType", std::string("HMA")}} << ParamMap{{"maType", std::string("SMA")}};
        QTest::newRow("CCI switch as length")
            << "CCI" << ParamMap{{"length", true}} << ParamMap{{"length", 13.0}};
        QTest::newRow("OBV None is SMA")
            << "OBV" << ParamMap{{"maType", std::string("None")}} << ParamMap{{"maType", std::string("SMA")}};
        QTest::newRow("BB src is ignored")
            << "BollingerBands" << ParamMap{{"src", std::string("open")}, {"maType", std::string("EMA")}}
            << ParamMap{};
        QTest::newRow("BB length rounded")
            << "BollingerBands" << ParamMap{{"length", 19.6}} << ParamMap{{"length", 20.0}};
        QTest::newRow("SMA period 0") << "SMA" << ParamMap{{"period3", 0.0}} << ParamMap{{"period3", 16.0}};
        QTest::newRow("Psychological NaN")
            << "Psychological" << ParamMap{{"length", N}} << ParamMap{{"length", 12.0}};
    }
    void unusableParametersTakeDefaults() {
        QFETCH(QString, type);
        QFETCH(ParamMap, broken);
        QFETCH(ParamMap, defaults);
        const auto bars = randomBars(120, 21);
        const Output a = run(type.toUtf8().constData(), bars, broken);
        const Output b = run(type.toUtf8().constData(), bars, defaults);
        QCOMPARE(a.plots.size(), b.plots.size());
        for (std::size_t p = 0; p < a.plots.size(); ++p)
            for (std::size_t i = 0; i < bars.size(); ++i)
                QVERIFY(sameBits(a.plots[p].values[i], b.plots[p].values[i]));
    }

    // The reference candles of the Bollinger option may miss bars: those bars have NaN prices
    // and every window that holds one has no value.
    void bollingerSkipsMissingReferenceBars() {
        auto bars = pointBars({1, 2, 3, 4, 5, 6});
        bars[2].close = N;
        expectSeries(run("BollingerBands", bars, {{"length", 2.0}}), 0, Values{N, 1.5, N, N, 4.5, 5.5});
    }

    void rsiOfRisingSeries() {
        Values closes;
        for (int i = 0; i < 40; ++i)
            closes.push_back(100 + i);
        const Output out = run("RSI", pointBars(closes));
        for (int i = 0; i < 40; ++i) {
            QCOMPARE(std::isnan(out.plots[0].values[i]), i < 14);
            QCOMPARE(std::isnan(out.plots[1].values[i]), i < 14 + 13);
            if (i >= 27) QCOMPARE(out.plots[1].values[i], 100.0);
        }
    }
};

QTEST_GUILESS_MAIN(OwnCalculatorsTest)
#include "OwnCalculatorsTest.moc"
