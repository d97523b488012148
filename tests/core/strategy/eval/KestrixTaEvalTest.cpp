// `kestrix-ta eval` as a developer runs it: bars per timeframe on standard input, a stored
// strategy file, optional settings; verdicts and operand values per clock bar out.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kT0 = 1'704'067'200;

struct Run {
    int exitCode = -1;
    QJsonObject json;
    QString err;
};

Run runEval(const QStringList& args, const QByteArray& input) {
    QProcess p;
    p.start(qEnvironmentVariable("KX_TA_BIN"), QStringList{u"eval"_s} + args);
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

QJsonArray barArray(int count, qint64 step, double base) {
    QJsonArray out;
    for (int i = 0; i < count; ++i) {
        const double c = base + (i % 5) - 2 + i * 0.3;
        out.append(QJsonObject{{"time"_L1, double(kT0 + step * i)},
                               {"open"_L1, c - 0.5},
                               {"high"_L1, c + 1},
                               {"low"_L1, c - 1},
                               {"close"_L1, c},
                               {"volume"_L1, 10 + i % 3}});
    }
    return out;
}

QJsonObject obj(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json).replace('\'', '"')).object();
}

} // namespace

class KestrixTaEvalTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString file(const QString& name, const QJsonObject& content) {
        const QString path = dir_.filePath(name);
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(QJsonDocument(content).toJson());
        return path;
    }
    QString strategyFile() {
        return file(u"strategy.json"_s,
                    obj("{'name':'t','buyCondition':{'id':'root','type':'AND','children':["
                        "{'id':'tf5','type':'TIMEFRAME','candleTypes':['5m'],'children':[{'id':'rsi','type':'"
                        "CONDITION',"
                        "'condition':{'indicatorType':'RSI','conditionType':'GT','leftField':'RSI_VALUE','"
                        "rightField':'HL_MID'}}]},"
                        "{'id':'tf1h','type':'TIMEFRAME','candleTypes':['1h'],'children':[{'id':'hour','type'"
                        ":'CONDITION',"
                        "'condition':{'indicatorType':'MA','conditionType':'GT','leftField':'CLOSE_PRICE','"
                        "rightField':'K_0'}}]}]},"
                        "'sellCondition':null}"));
    }

private slots:
    void verdictsPerClockBar() {
        // The clock is the first timeframe as written, even though "1h" sorts first.
        const QByteArray input =
            "{\"5m\": " + QJsonDocument(barArray(40, 300, 100)).toJson(QJsonDocument::Compact) +
            ", \"1h\": " + QJsonDocument(barArray(4, 3600, 100)).toJson(QJsonDocument::Compact) + "}";
        const Run r = runEval({u"--strategy"_s, strategyFile(), u"--side"_s, u"buy"_s}, input);
        QCOMPARE(r.exitCode, 0);
        const QJsonArray tree = r.json.value("tree"_L1).toArray();
        QCOMPARE(tree.size(), 40);
        QCOMPARE(tree.at(0).toString(), u"UNKNOWN"_s);
        const QJsonObject rsi = r.json.value("leaves"_L1).toObject().value("rsi"_L1).toObject();
        QCOMPARE(rsi.value("verdicts"_L1).toArray().size(), 40);
        QVERIFY(rsi.value("left"_L1).toArray().at(13).isNull()); // RSI 14 warms up
        QVERIFY(rsi.value("left"_L1).toArray().at(14).isDouble());
        QCOMPARE(rsi.value("right"_L1).toArray().at(0).toDouble(), 50.0);
        const QJsonArray hour =
            r.json.value("leaves"_L1).toObject().value("hour"_L1).toObject().value("verdicts"_L1).toArray();
        QCOMPARE(hour.at(10).toString(), u"UNKNOWN"_s);
        QCOMPARE(hour.at(11).toString(), u"TRUE"_s); // the first hour has closed

        // Settings: the stored RSI length, then a request's on top.
        const QString settings = file(u"settings.json"_s, obj("{'params': {'RSI': {'length': 5}}}"));
        const Run five = runEval(
            {u"--strategy"_s, strategyFile(), u"--side"_s, u"buy"_s, u"--settings"_s, settings}, input);
        QVERIFY(five.json.value("leaves"_L1)
                    .toObject()
                    .value("rsi"_L1)
                    .toObject()
                    .value("left"_L1)
                    .toArray()
                    .at(5)
                    .isDouble());
        const QString request =
            file(u"request.json"_s,
                 obj("{'params': {'RSI': {'length': 5}}, 'indicatorParams': {'RSI': {'length': 8}}}"));
        const Run eight = runEval(
            {u"--strategy"_s, strategyFile(), u"--side"_s, u"buy"_s, u"--settings"_s, request}, input);
        const QJsonArray left =
            eight.json.value("leaves"_L1).toObject().value("rsi"_L1).toObject().value("left"_L1).toArray();
        QVERIFY(left.at(7).isNull() && left.at(8).isDouble());

        // The sell tree is absent: nothing fires.
        const Run sell = runEval({u"--strategy"_s, strategyFile(), u"--side"_s, u"sell"_s}, input);
        QCOMPARE(sell.exitCode, 0);
        QCOMPARE(sell.json.value("tree"_L1).toArray().at(39).toString(), u"UNKNOWN"_s);
        QVERIFY(sell.json.value("leaves"_L1).toObject().isEmpty());
    }

    void errors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<int>("exitCode");
        const QByteArray ok =
            "{\"5m\": " + QJsonDocument(barArray(3, 300, 10)).toJson(QJsonDocument::Compact) + "}";
        QTest::newRow("no side") << QStringList{u"--strategy"_s, u"STRATEGY"_s} << ok << 2;
        QTest::newRow("bad side") << QStringList{u"--strategy"_s, u"STRATEGY"_s, u"--side"_s, u"both"_s} << ok
                                  << 2;
        QTest::newRow("missing file")
            << QStringList{u"--strategy"_s, u"/nonexistent/s.json"_s, u"--side"_s, u"buy"_s} << ok << 2;
        QTest::newRow("input not an object")
            << QStringList{u"--strategy"_s, u"STRATEGY"_s, u"--side"_s, u"buy"_s} << QByteArray("[]") << 2;
        QTest::newRow("unknown timeframe")
            << QStringList{u"--strategy"_s, u"STRATEGY"_s, u"--side"_s, u"buy"_s}
            << QByteArray("{\"2h\": []}") << 2;
        QTest::newRow("bars out of order")
            << QStringList{u"--strategy"_s, u"STRATEGY"_s, u"--side"_s, u"buy"_s}
            << QByteArray("{\"1m\": [{\"time\":120,\"open\":1,\"high\":1,\"low\":1,\"close\":1,\"volume\":1},"
                          "{\"time\":60,\"open\":1,\"high\":1,\"low\":1,\"close\":1,\"volume\":1}]}")
            << 2;
        QTest::newRow("tree too deep")
            << QStringList{u"--strategy"_s, u"DEEP"_s, u"--side"_s, u"buy"_s} << ok << 1;
    }
    void errors() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, input);
        QFETCH(int, exitCode);
        QJsonObject deep{{"type"_L1, "CONDITION"_L1}};
        for (int i = 0; i < 70; ++i)
            deep = QJsonObject{{"type"_L1, "NOT"_L1}, {"children"_L1, QJsonArray{deep}}};
        const QString deepFile =
            file(u"deep.json"_s, QJsonObject{{"name"_L1, "d"_L1}, {"buyCondition"_L1, deep}});
        for (QString& a : args) {
            if (a == "STRATEGY"_L1) a = strategyFile();
            if (a == "DEEP"_L1) a = deepFile;
        }
        const Run r = runEval(args, input);
        QCOMPARE(r.exitCode, exitCode);
        QVERIFY(r.err.startsWith(u"kestrix-ta eval: "_s) || r.err.startsWith(u"usage: "_s));
        QVERIFY(r.json.isEmpty());
    }
};

QTEST_GUILESS_MAIN(KestrixTaEvalTest)
#include "KestrixTaEvalTest.moc"
