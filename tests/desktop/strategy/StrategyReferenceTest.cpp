// Which stored references to deleted strategies the list clean-up clears.

#include "desktop/strategy/StrategyReferenceSanitize.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace kx;
using namespace Qt::StringLiterals;

namespace {
const QSet<qint64> kValid{7, 9};
QJsonObject parse(const char* text) {
    return QJsonDocument::fromJson(text).object();
}
} // namespace

class StrategyReferenceTest : public QObject {
    Q_OBJECT
private slots:
    void olderVirtualTargets() {
        const QJsonArray in{QJsonObject{{u"market"_s, u"KRW-BTC"_s}, {u"strategyId"_s, 7}},
                            QJsonObject{{u"market"_s, u"KRW-ETH"_s}, {u"strategyId"_s, 8}},
                            QJsonObject{{u"market"_s, u"KRW-XRP"_s}, {u"strategyId"_s, u"12"_s}},
                            QJsonObject{{u"market"_s, u"KRW-SOL"_s}, {u"strategyId"_s, QJsonValue::Null}},
                            QJsonObject{{u"market"_s, u"KRW-ADA"_s}, {u"strategyId"_s, 0}}};
        const auto out = sanitizeVirtualTargetsV1(in, kValid);
        QVERIFY(out.changed);
        QCOMPARE(out.invalidIds, (QList<double>{8, 12}));
        QCOMPARE(out.targets.at(0), in.at(0));
        QVERIFY(out.targets.at(1).toObject().value(u"strategyId"_s).isNull());
        QCOMPARE(out.targets.at(1).toObject().value(u"market"_s).toString(), u"KRW-ETH"_s);
        QVERIFY(out.targets.at(2).toObject().value(u"strategyId"_s).isNull());
        QCOMPARE(out.targets.at(4), in.at(4)); // 0 is no reference
        QVERIFY(!sanitizeVirtualTargetsV1(QJsonArray{in.at(0), in.at(3)}, kValid).changed);
    }

    void preferences_data() {
        QTest::addColumn<QJsonObject>("section");
        QTest::addColumn<QJsonObject>("patch"); // empty = nothing to do
        QTest::newRow("valid references")
            << parse(R"({"session":{"globalStrategyId":9},"targets":[{"strategyId":7}]})") << QJsonObject{};
        QTest::newRow("dead session strategy keeps its choices")
            << parse(
                   R"({"session":{"globalStrategyId":3,"executionType":"REALTIME_TICK","positionMode":"SIGNAL_ONLY","running":true}})")
            << parse(
                   R"({"session":{"globalStrategyId":null,"executionType":"REALTIME_TICK","positionMode":"SIGNAL_ONLY","running":true}})");
        QTest::newRow("unknown choices read as defaults")
            << parse(R"({"session":{"globalStrategyId":3,"executionType":"X","running":"yes"}})")
            << parse(
                   R"({"session":{"globalStrategyId":null,"executionType":"CANDLE_CLOSE","positionMode":"LONG_ONLY","running":false}})");
        QTest::newRow("dead target strategy")
            << parse(
                   R"({"session":{"globalStrategyId":null},"targets":[{"m":"A","strategyId":7},{"m":"B","strategyId":5},{"m":"C"}]})")
            << parse(R"({"targets":[{"m":"A","strategyId":7},{"m":"B","strategyId":null},{"m":"C"}]})");
    }
    void preferences() {
        QFETCH(QJsonObject, section);
        QFETCH(QJsonObject, patch);
        const auto got = sanitizeVirtualPreferences(section, kValid);
        QCOMPARE(got.value_or(QJsonObject{}), patch);
    }

    void liveStrategySetting() {
        QCOMPARE(
            *sanitizeLiveStrategySettings(parse(R"({"liveStrategyId":4,"liveStrategyCheck":true})"), kValid),
            parse(R"({"liveStrategyId":null,"liveStrategyCheck":false})"));
        QVERIFY(!sanitizeLiveStrategySettings(parse(R"({"liveStrategyId":7})"), kValid));
        QVERIFY(!sanitizeLiveStrategySettings(parse(R"({"liveStrategyId":null})"), kValid));
        QVERIFY(!sanitizeLiveStrategySettings(parse(R"({"liveStrategyId":0})"), kValid));
    }
};

QTEST_GUILESS_MAIN(StrategyReferenceTest)
#include "StrategyReferenceTest.moc"
