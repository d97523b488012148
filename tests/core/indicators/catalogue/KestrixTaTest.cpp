// kestrix-ta as a user runs it: bars on standard input, values per bar on standard output.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

struct Run {
    int exitCode = -1;
    QJsonObject json;
    QString err;
};

Run runTa(const QStringList& args, const QByteArray& input) {
    QProcess p;
    p.start(qEnvironmentVariable("KX_TA_BIN"), args);
    Run r;
    if (!p.waitForStarted(10000)) return r;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) return r;
    r.exitCode = p.exitCode();
    r.json = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QByteArray barsJson(int n) {
    QJsonArray bars;
    for (int i = 0; i < n; ++i) {
        const double c = 100 + (i % 7) - (i % 3) * 2 + i * 0.5;
        bars.append(QJsonObject{{"time"_L1, 1'700'000'000 + 60 * i},
                                {"open"_L1, c - 1},
                                {"high"_L1, c + 2},
                                {"low"_L1, c - 3},
                                {"close"_L1, c},
                                {"volume"_L1, 10 + i}});
    }
    return QJsonDocument(bars).toJson();
}

} // namespace

class KestrixTaTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(!qEnvironmentVariable("KX_TA_BIN").isEmpty()); }

    void valuesPerBar() {
        const Run r = runTa({u"SMA"_s, u"--params"_s, u"{\"period1\":3}"_s}, barsJson(10));
        QCOMPARE(r.exitCode, 0);
        const QJsonArray ma1 = r.json.value("plots"_L1).toObject().value("plot0"_L1).toArray();
        QCOMPARE(ma1.size(), 10);
        QVERIFY(ma1[0].isNull() && ma1[1].isNull());
        const double expected = (100.0 + (100 + 1 - 2 + 0.5) + (100 + 2 - 4 + 1.0)) / 3;
        QVERIFY(std::abs(ma1[2].toDouble() - expected) < 1e-9);
        QCOMPARE(r.json.value("plots"_L1).toObject().size(), 11);
        QCOMPARE(r.json.value("markers"_L1).toArray().size(), 0);
    }

    void ownCalculatorWithSignal() {
        const Run r = runTa({u"RSI"_s, u"--params"_s, u"{\"length\":5,\"maLength\":3}"_s}, barsJson(12));
        QCOMPARE(r.exitCode, 0);
        const QJsonObject plots = r.json.value("plots"_L1).toObject();
        QCOMPARE(plots.keys(), (QStringList{u"plot0"_s, u"plot1"_s}));
        const QJsonArray rsi = plots.value("plot0"_L1).toArray();
        const QJsonArray signal = plots.value("plot1"_L1).toArray();
        QVERIFY(rsi[4].isNull() && rsi[5].isDouble());
        QVERIFY(signal[6].isNull() && signal[7].isDouble());
        QVERIFY(rsi[11].toDouble() >= 0 && rsi[11].toDouble() <= 100);
    }

    void errors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown type")
            << QStringList{u"Nope"_s} << barsJson(3) << 1 << u"Unknown indicator: Nope"_s;
        QTest::newRow("no type") << QStringList{} << QByteArray() << 2 << u"usage:"_s;
        QTest::newRow("bad params") << QStringList{u"RSI"_s, u"--params"_s, u"[1]"_s} << barsJson(3) << 2
                                    << u"--params must be a JSON object"_s;
        QTest::newRow("not an array")
            << QStringList{u"RSI"_s} << QByteArray("{}") << 2 << u"JSON array of bars"_s;
        QTest::newRow("missing field")
            << QStringList{u"RSI"_s} << QByteArray("[{\"time\":1,\"open\":1}]") << 2 << u"bar 0 needs"_s;
        QTest::newRow("times not ascending")
            << QStringList{u"RSI"_s}
            << QByteArray("[{\"time\":2,\"open\":1,\"high\":1,\"low\":1,\"close\":1,\"volume\":1},"
                          "{\"time\":2,\"open\":1,\"high\":1,\"low\":1,\"close\":1,\"volume\":1}]")
            << 2 << u"bar 1 is not later"_s;
    }
    void errors() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const Run r = runTa(args, input);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(KestrixTaTest)
#include "KestrixTaTest.moc"
