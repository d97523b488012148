// The standard kernels against reference series computed by public TA libraries
// (tests/core/indicators/ta/fixtures/standard.json, made by tools/ta-fixtures). Where our
// convention deliberately differs, the fixture case carries a note and compares only from the
// bar where the two agree; the warm-up (which bars have a value) must match everywhere else.
//
// Types without a case, and why:
//  - ChandeMO: TA-Lib smooths the gains and losses like RSI; ours is Chande's plain sum.
//  - OBV, VR, the psychological lines, Disparity, DMI: own definitions (hand tables).
//  - Supertrend, ZigZag, ConnorsRSI, SMI ergodic, TSI, RVI, FisherTransform, ChopZone, RCI,
//    Vortex, ChandeKrollStop, BBTrend, TrendStrengthIndex, ALMA, McGinleyDynamic, Median,
//    TWAP, the volume-delta family, PVT, ChaikinMF, Klinger, RVAT and the patterns: neither
//    package has them; they are checked by hand tables in StandardKernelsTest.

#include "TaTestSupport.h"
#include "tests/support/TestEnv.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace kx::ta;
using namespace tatest;

namespace {

struct Fixture {
    std::vector<OHLCVBar> bars;
    QJsonArray cases;
};

const Fixture& fixture() {
    static const Fixture f = [] {
        Fixture fx;
        QFile file(kxtest::sourcePath("tests/core/indicators/ta/fixtures/standard.json"));
        if (!file.open(QIODevice::ReadOnly)) return fx;
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        for (const QJsonValue& v : root.value("bars").toArray()) {
            const QJsonObject b = v.toObject();
            fx.bars.push_back({static_cast<std::int64_t>(b.value("time").toDouble()),
                               b.value("open").toDouble(), b.value("high").toDouble(),
                               b.value("low").toDouble(), b.value("close").toDouble(),
                               b.value("volume").toDouble()});
        }
        fx.cases = root.value("cases").toArray();
        return fx;
    }();
    return f;
}

ParamMap toParams(const QJsonObject& o) {
    ParamMap p;
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (it.value().isDouble())
            p[it.key().toStdString()] = it.value().toDouble();
        else if (it.value().isString())
            p[it.key().toStdString()] = it.value().toString().toStdString();
        else if (it.value().isBool())
            p[it.key().toStdString()] = it.value().toBool();
    }
    return p;
}

} // namespace

class StandardFixturesTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(fixture().bars.size() >= 500, "fixture file missing or empty");
        QVERIFY(fixture().cases.size() >= 50);
    }

    void matchesReference_data() {
        QTest::addColumn<int>("index");
        const QJsonArray& cases = fixture().cases;
        for (int i = 0; i < cases.size(); ++i) {
            const QJsonObject c = cases[i].toObject();
            QTest::newRow(qPrintable(QString("%1 %2 (%3)")
                                         .arg(c.value("type").toString(), c.value("plot").toString(),
                                              c.value("source").toString())))
                << i;
        }
    }
    void matchesReference() {
        QFETCH(int, index);
        const QJsonObject c = fixture().cases[index].toObject();
        const auto ind =
            createIndicator(c.value("type").toString().toStdString(), toParams(c.value("params").toObject()));
        QVERIFY(ind);
        Output out;
        ind->compute(fixture().bars, out);
        const PlotSeries* plot = out.plot(c.value("plot").toString().toStdString());
        QVERIFY(plot);
        const QJsonArray want = c.value("values").toArray();
        QCOMPARE(std::size_t(want.size()), plot->values.size());
        const int from = c.value("from").toInt();
        int compared = 0;
        for (int i = from; i < want.size(); ++i) {
            const double got = plot->values[static_cast<std::size_t>(i)];
            const double ref = want[i].isNull() ? std::nan("") : want[i].toDouble();
            // 14 significant digits are stored; values near zero get an absolute floor.
            QVERIFY2(near(got, ref, 1e-10, 1e-7),
                     qPrintable(QString("bar %1: got %2, reference %3").arg(i).arg(fmt(got), fmt(ref))));
            compared += std::isfinite(ref);
        }
        QVERIFY2(compared > 100, "too few reference values compared");
    }
};

QTEST_GUILESS_MAIN(StandardFixturesTest)
#include "StandardFixturesTest.moc"
