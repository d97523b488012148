// The contract every kernel keeps: one finite-or-NaN value per bar and plot on any series,
// and incremental results (commit, update, revisions, markers) equal to the batch.

#include "TaTestSupport.h"

#include <QtTest>
#include <algorithm>
#include <set>

using namespace kx::ta;
using namespace tatest;

namespace {

const QStringList kCatalogue = {"SMA",
                                "EMA",
                                "WMA",
                                "HMA",
                                "VWMA",
                                "DEMA",
                                "TEMA",
                                "LSMA",
                                "ALMA",
                                "RMA",
                                "SMMA",
                                "McGinleyDynamic",
                                "Median",
                                "TWAP",
                                "MACross",
                                "BollingerBands",
                                "KeltnerChannels",
                                "DonchianChannels",
                                "Envelope",
                                "BBPercentB",
                                "BBBandWidth",
                                "RSI",
                                "Stochastic",
                                "StochRSI",
                                "CCI",
                                "WilliamsPercentRange",
                                "AwesomeOscillator",
                                "ChandeMO",
                                "DPO",
                                "RVI",
                                "FisherTransform",
                                "UltimateOscillator",
                                "ConnorsRSI",
                                "SMIErgodic",
                                "SMIErgodicOscillator",
                                "WoodiesCCI",
                                "RelativeVolatilityIndex",
                                "ChopZone",
                                "MACD",
                                "Momentum",
                                "ROC",
                                "TSI",
                                "TRIX",
                                "KnowSureThing",
                                "CoppockCurve",
                                "BullBearPower",
                                "ElderForceIndex",
                                "PriceOscillator",
                                "EaseOfMovement",
                                "ADX",
                                "DMI",
                                "Aroon",
                                "IchimokuCloud",
                                "Supertrend",
                                "ParabolicSAR",
                                "Choppiness",
                                "MassIndex",
                                "VortexIndicator",
                                "WilliamsAlligator",
                                "TrendStrengthIndex",
                                "BBTrend",
                                "ChandeKrollStop",
                                "ZigZag",
                                "WilliamsFractals",
                                "RankCorrelationIndex",
                                "ATR",
                                "ADR",
                                "StandardDeviation",
                                "HistoricalVolatility",
                                "OBV",
                                "VR",
                                "Disparity",
                                "Psychological",
                                "NewPsychological",
                                "InvestPsychological",
                                "MFI",
                                "ChaikinMF",
                                "ChaikinOscillator",
                                "PVT",
                                "NetVolume",
                                "VolumeDelta",
                                "CumulativeVolumeDelta",
                                "VolumeOscillator",
                                "KlingerOscillator",
                                "RelativeVolumeAtTime",
                                "Hammer",
                                "InvertedHammer",
                                "HangingMan",
                                "ShootingStar",
                                "Doji",
                                "DragonflyDoji",
                                "GravestoneDoji",
                                "EngulfingBullish",
                                "EngulfingBearish",
                                "HaramiBullish",
                                "HaramiBearish",
                                "MorningStar",
                                "EveningStar",
                                "MorningDojiStar",
                                "EveningDojiStar",
                                "ThreeWhiteSoldiers",
                                "ThreeBlackCrows",
                                "Piercing",
                                "DarkCloudCover",
                                "TweezerBottom",
                                "TweezerTop"};

// Plot counts of the catalogue rows that draw more than one line; every other drawing row has
// one, the 21 patterns and the fractals none.
int expectedPlots(const QString& type) {
    static const QHash<QString, int> multi = {{"SMA", 11},
                                              {"MACross", 2},
                                              {"BollingerBands", 3},
                                              {"KeltnerChannels", 3},
                                              {"DonchianChannels", 3},
                                              {"Envelope", 3},
                                              {"RSI", 2},
                                              {"Stochastic", 2},
                                              {"StochRSI", 2},
                                              {"CCI", 2},
                                              {"RVI", 2},
                                              {"FisherTransform", 2},
                                              {"SMIErgodic", 2},
                                              {"WoodiesCCI", 2},
                                              {"RankCorrelationIndex", 2},
                                              {"Disparity", 4},
                                              {"MACD", 3},
                                              {"TSI", 2},
                                              {"TRIX", 2},
                                              {"KnowSureThing", 2},
                                              {"ADX", 3},
                                              {"DMI", 5},
                                              {"Aroon", 2},
                                              {"IchimokuCloud", 5},
                                              {"VortexIndicator", 2},
                                              {"WilliamsAlligator", 3},
                                              {"ChandeKrollStop", 2},
                                              {"OBV", 2},
                                              {"KlingerOscillator", 2},
                                              {"WilliamsFractals", 0}};
    if (multi.contains(type)) return multi[type];
    return kCatalogue.indexOf(type) >= kCatalogue.indexOf("Hammer") ? 0 : 1;
}

std::vector<OHLCVBar> series(const QString& kind) {
    if (kind == "random") return randomBars(400, 7);
    if (kind == "krw") return randomBars(300, 11, 95'000'000.0);
    if (kind == "flat") return flatBars(120);
    if (kind == "zeroVolume") {
        auto b = randomBars(150, 3);
        for (auto& x : b)
            x.volume = 0;
        return b;
    }
    if (kind == "gapped") {
        // Missing hours and days, and price jumps between sessions.
        auto b = randomBars(300, 5);
        std::int64_t t = b.front().time;
        for (std::size_t i = 0; i < b.size(); ++i) {
            t += (i % 37 == 0) ? 86400 * 2 : (i % 11 == 0 ? 3600 : 60);
            b[i].time = t;
            if (i % 53 == 0) {
                const double k = i % 2 ? 1.3 : 0.7;
                b[i].open *= k;
                b[i].high *= k;
                b[i].low *= k;
                b[i].close *= k;
            }
        }
        return b;
    }
    if (kind == "oneBar") return randomBars(1, 9);
    return {};
}

std::vector<std::string> ids(const Output& out) {
    std::vector<std::string> v;
    for (const auto& p : out.plots)
        v.push_back(p.id);
    return v;
}

std::string markerKey(const Marker& m) {
    return std::to_string(m.time) + "|" + m.position + "|" + m.shape + "|" + m.text + "|" +
           std::to_string(m.color);
}

} // namespace

class KernelContractTest : public QObject {
    Q_OBJECT
private slots:
    void everyCatalogueTypeIsKnown() {
        std::set<std::string> known(knownIndicatorTypes().begin(), knownIndicatorTypes().end());
        QStringList missing;
        for (const QString& t : kCatalogue)
            if (!known.count(t.toStdString())) missing << t;
        QVERIFY2(missing.isEmpty(), qPrintable("not implemented: " + missing.join(", ")));
        QCOMPARE(known.size(), std::size_t(106));
        QVERIFY(createIndicator("NoSuchIndicator", {}) == nullptr);
    }

    void invariants_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"random", "krw", "flat", "zeroVolume", "gapped", "oneBar", "empty"})
            for (const QString& t : kCatalogue)
                QTest::newRow(qPrintable(t + "/" + kind)) << t << QString(kind);
    }
    void invariants() {
        QFETCH(QString, type);
        QFETCH(QString, kind);
        auto ind = createIndicator(type.toStdString(), {});
        QVERIFY(ind);
        const auto bars = series(kind);
        Output out;
        ind->compute(bars, out);
        QCOMPARE(int(out.plots.size()), expectedPlots(type));
        QCOMPARE(ids(out), ind->plotIds());
        QCOMPARE(ind->barCount(), bars.size());
        for (std::size_t p = 0; p < out.plots.size(); ++p) {
            const auto& s = out.plots[p];
            QCOMPARE(s.id, "plot" + std::to_string(p));
            QCOMPARE(s.values.size(), bars.size());
            QVERIFY(s.colors.empty() || s.colors.size() == bars.size());
            for (std::size_t i = 0; i < s.values.size(); ++i)
                QVERIFY2(!std::isinf(s.values[i]),
                         qPrintable(QString("%1 bar %2 is infinite").arg(p).arg(i)));
            for (double a : s.ahead)
                QVERIFY(!std::isinf(a));
        }
        for (const Marker& m : out.markers) {
            QVERIFY(
                std::any_of(bars.begin(), bars.end(), [&](const OHLCVBar& b) { return b.time == m.time; }));
            QVERIFY(m.position == "aboveBar" || m.position == "belowBar");
            QVERIFY(!m.text.empty());
        }
        // Ten days of 5-minute bars must produce values somewhere (no silent all-NaN type).
        if (kind == "random" && !out.plots.empty()) {
            Output longRun;
            ind->compute(randomBars(2880, 8, 100.0, 300), longRun);
            for (const auto& s : longRun.plots) {
                const bool any =
                    std::any_of(s.values.begin(), s.values.end(), [](double v) { return std::isfinite(v); });
                QVERIFY2(any, qPrintable(QString::fromStdString(s.id) + " has no value"));
            }
        }
        // Computing twice on one instance gives the same result (reset is complete).
        Output again;
        ind->compute(bars, again);
        for (std::size_t p = 0; p < out.plots.size(); ++p)
            for (std::size_t i = 0; i < bars.size(); ++i)
                QVERIFY(sameBits(out.plots[p].values[i], again.plots[p].values[i]));
    }

    // Commit bar by bar with several forming-bar updates in between: each update equals the
    // batch over the bars so far plus the forming bar, and the committed values (with their
    // revisions) equal the batch over all bars, bit for bit.
    void incrementalEqualsBatch_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<unsigned>("seed");
        QTest::addColumn<ParamMap>("params");
        for (const QString& t : kCatalogue)
            for (unsigned seed : {1u, 2u})
                QTest::newRow(qPrintable(QString("%1/%2").arg(t).arg(seed))) << t << seed << ParamMap{};
        // Settings whose values reach earlier bars or depend on many bars.
        QTest::newRow("BollingerBands offset -3") << "BollingerBands" << 1u << ParamMap{{"offset", -3.0}};
        QTest::newRow("BollingerBands offset 4") << "BollingerBands" << 2u << ParamMap{{"offset", 4.0}};
        QTest::newRow("ZigZag tight") << "ZigZag" << 1u << ParamMap{{"deviation", 0.8}, {"depth", 2.0}};
        QTest::newRow("ZigZag KRW") << "ZigZag" << 2u << ParamMap{{"deviation", 1.5}, {"depth", 3.0}};
        QTest::newRow("Ichimoku short") << "IchimokuCloud" << 1u
                                        << ParamMap{{"conversionPeriods", 3.0},
                                                    {"basePeriods", 5.0},
                                                    {"chikouDisplacement", 1.0},
                                                    {"senkouDisplacement", 4.0}};
        QTest::newRow("RSI EMA signal") << "RSI" << 1u << ParamMap{{"maType", std::string("EMA")}};
        QTest::newRow("OBV WMA signal") << "OBV" << 2u << ParamMap{{"maType", std::string("WMA")}};
        QTest::newRow("ATR SMA smoothing") << "ATR" << 1u << ParamMap{{"smoothing", std::string("SMA")}};
        QTest::newRow("RVAT 3 days") << "RelativeVolumeAtTime" << 2u << ParamMap{{"length", 3.0}};
    }
    void incrementalEqualsBatch() {
        QFETCH(QString, type);
        QFETCH(unsigned, seed);
        QFETCH(ParamMap, params);
        auto inc = createIndicator(type.toStdString(), params);
        auto batch = createIndicator(type.toStdString(), params);
        QVERIFY(inc && batch);
        // Gapped times exercise the day-based types; seed 2 runs at KRW magnitudes.
        auto bars = randomBars(260, seed, seed == 2 ? 80'000'000.0 : 100.0, seed == 2 ? 3600 : 60);
        std::mt19937 rng(seed * 17);
        std::uniform_real_distribution<double> jitter(-0.004, 0.004);

        std::vector<std::vector<double>> got(expectedPlots(type));
        std::multiset<std::string> incMarkers;
        std::vector<double> last;
        std::vector<Revision> revs;
        std::vector<Marker> marks;
        for (std::size_t i = 0; i < bars.size(); ++i) {
            if (i % 13 == 0 && i > 0) {
                // Check an update against a fresh batch on a prefix, now and then (costly).
                std::vector<OHLCVBar> prefix(bars.begin(), bars.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                Output ref;
                batch->compute(prefix, ref);
                inc->update(bars[i], last);
                for (std::size_t p = 0; p < last.size(); ++p)
                    QVERIFY2(sameBits(last[p], ref.plots[p].values[i]),
                             qPrintable(QString("update, bar %1 plot %2: %3 vs %4")
                                            .arg(i)
                                            .arg(p)
                                            .arg(fmt(last[p]), fmt(ref.plots[p].values[i]))));
            }
            // A few ticks of the forming bar, then the close.
            for (int k = 0; k < 3; ++k) {
                OHLCVBar tick = bars[i];
                tick.close *= 1 + jitter(rng);
                tick.high = std::max(tick.high, tick.close);
                tick.low = std::min(tick.low, tick.close);
                tick.volume *= 0.3 * (k + 1);
                inc->update(tick, last);
                QCOMPARE(inc->barCount(), i);
            }
            inc->commit(bars[i], last);
            QCOMPARE(inc->barCount(), i + 1);
            QCOMPARE(last.size(), got.size());
            for (std::size_t p = 0; p < got.size(); ++p)
                got[p].push_back(last[p]);
            inc->lastRevisions(revs);
            for (const Revision& r : revs) {
                QVERIFY(r.bar <= i && r.plot < got.size());
                got[r.plot][r.bar] = r.value;
            }
            inc->lastMarkers(marks);
            for (const Marker& m : marks)
                incMarkers.insert(markerKey(m));
        }
        Output ref;
        batch->compute(bars, ref);
        for (std::size_t p = 0; p < got.size(); ++p)
            for (std::size_t i = 0; i < bars.size(); ++i)
                QVERIFY2(sameBits(got[p][i], ref.plots[p].values[i]),
                         qPrintable(QString("plot %1 bar %2: %3 vs %4")
                                        .arg(p)
                                        .arg(i)
                                        .arg(fmt(got[p][i]), fmt(ref.plots[p].values[i]))));
        std::multiset<std::string> batchMarkers;
        for (const Marker& m : ref.markers)
            batchMarkers.insert(markerKey(m));
        QVERIFY(incMarkers == batchMarkers);
    }

    // Appending to a computed instance continues exactly where compute() stopped.
    void appendAfterCompute() {
        for (const QString& type : kCatalogue) {
            auto ind = createIndicator(type.toStdString(), {});
            auto ref = createIndicator(type.toStdString(), {});
            QVERIFY(ind);
            const auto bars = randomBars(200, 4);
            Output out, full;
            ind->compute(std::span(bars).first(150), out);
            std::vector<double> last;
            for (std::size_t i = 150; i < bars.size(); ++i)
                ind->commit(bars[i], last);
            ref->compute(bars, full);
            for (std::size_t p = 0; p < last.size(); ++p)
                QVERIFY2(sameBits(last[p], full.plots[p].values.back()), qPrintable(type));
        }
    }
};

QTEST_GUILESS_MAIN(KernelContractTest)
#include "KernelContractTest.moc"
