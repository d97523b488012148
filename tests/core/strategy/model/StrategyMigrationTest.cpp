// Opening stored strategies in the editor: older forms migrated, inherited values following
// the user's indicator settings, overrides and named constants left alone.

#include "core/strategy/sync/StrategyMigration.h"

#include "core/strategy/StrategyTimeframes.h"
#include "core/strategy/StrategyTreeOps.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace kx::strategy;
using namespace Qt::StringLiterals;

namespace {

ConditionDSL cond(const QJsonObject& o) {
    return ConditionDSL::fromJson(o);
}

LogicNode node(const QString& id, const ConditionDSL& c) {
    return LogicNode::makeCondition(id, c);
}

// RSI length 14 with the default lines; a composite RSI then compares 14 with 28.
StrategyEditorDef rsi14() {
    StrategyEditorDef def = buildStrategyEditorDef();
    def.rsiPeriod = 14;
    return def;
}

} // namespace

class StrategyMigrationTest : public QObject {
    Q_OBJECT
private slots:
    void migration_data() {
        QTest::addColumn<QJsonObject>("stored");
        QTest::addColumn<QJsonObject>("expected"); // the members that must hold afterwards
        QTest::addColumn<QStringList>("absent");
        auto rsi = [](const QString& left, const QString& right, bool overridden = false) {
            return QJsonObject{{u"indicatorType"_s, u"RSI"_s},
                               {u"conditionType"_s, u"GT"_s},
                               {u"leftField"_s, left},
                               {u"rightField"_s, right},
                               {u"targetValue"_s, 70},
                               {u"period"_s, 14},
                               {u"thresholdOverride"_s, overridden},
                               {u"valuePeriodOverride"_s, overridden}};
        };
        QTest::newRow("K_70 is the over line")
            << rsi(u"RSI_VALUE"_s, u"K_70"_s)
            << QJsonObject{{u"rightField"_s, u"HL_OVER"_s}, {u"thresholdOverride"_s, false}}
            << QStringList{u"targetValue"_s, u"period"_s};
        QTest::newRow("K_32 is nearest the under line")
            << rsi(u"RSI_VALUE"_s, u"K_32"_s) << QJsonObject{{u"rightField"_s, u"HL_UNDER"_s}}
            << QStringList{u"targetValue"_s};
        QTest::newRow("suffixed value line inherits")
            << rsi(u"RSI_VALUE_14"_s, u"HL_MID"_s)
            << QJsonObject{{u"leftField"_s, u"RSI_VALUE"_s}, {u"rightField"_s, u"HL_MID"_s}}
            << QStringList{u"period"_s};
        QTest::newRow("overrides stay") << rsi(u"RSI_VALUE_9"_s, u"K_72"_s, true)
                                        << QJsonObject{{u"leftField"_s, u"RSI_VALUE_9"_s},
                                                       {u"rightField"_s, u"K_72"_s},
                                                       {u"targetValue"_s, 70},
                                                       {u"period"_s, 14}}
                                        << QStringList{};
        QTest::newRow("named constant stays")
            << rsi(u"RSI_VALUE"_s, u"OVERSOLD_30"_s) << QJsonObject{{u"rightField"_s, u"OVERSOLD_30"_s}}
            << QStringList{};
        QTest::newRow("missing operand takes the side default")
            << QJsonObject{{u"indicatorType"_s, u"CCI"_s},
                           {u"conditionType"_s, u"GT"_s},
                           {u"leftField"_s, u"CCI_VALUE"_s}}
            << QJsonObject{{u"rightField"_s, u"HL_OVER"_s}} << QStringList{};
        QTest::newRow("price level of a key without roles")
            << QJsonObject{{u"indicatorType"_s, u"MA"_s},
                           {u"conditionType"_s, u"GT"_s},
                           {u"leftField"_s, u"CLOSE_PRICE"_s},
                           {u"rightField"_s, u"K_50000000"_s},
                           {u"targetValue"_s, 50000000}}
            << QJsonObject{{u"rightField"_s, u"K_50000000"_s}, {u"targetValue"_s, 50000000}} << QStringList{};
        QTest::newRow("hold keeps both operands empty")
            << QJsonObject{{u"indicatorType"_s, u"RSI"_s},
                           {u"conditionType"_s, u"HOLD_N_DAYS"_s},
                           {u"leftField"_s, u"NONE"_s},
                           {u"rightField"_s, u"NONE"_s},
                           {u"holdDays"_s, 3}}
            << QJsonObject{{u"leftField"_s, u"NONE"_s}, {u"rightField"_s, u"NONE"_s}} << QStringList{};
        QTest::newRow("two RSI periods read as composite")
            << rsi(u"RSI_VALUE_9"_s, u"RSI_VALUE_20"_s)
            << QJsonObject{{u"composite"_s, true},
                           {u"leftField"_s, u"RSI_VALUE_9"_s},
                           {u"rightField"_s, u"RSI_VALUE_20"_s}}
            << QStringList{};
        QTest::newRow("new high at or above becomes the breakout")
            << QJsonObject{{u"indicatorType"_s, u"NEW_HIGH"_s},
                           {u"conditionType"_s, u"GTE"_s},
                           {u"leftField"_s, u"CLOSE_PRICE"_s},
                           {u"rightField"_s, u"DC_UPPER_20"_s}}
            << QJsonObject{{u"conditionType"_s, u"CROSS_UP"_s}, {u"rightField"_s, u"NH_PRIOR_20"_s}}
            << QStringList{};
    }
    void migration() {
        QFETCH(QJsonObject, stored);
        QFETCH(QJsonObject, expected);
        QFETCH(QStringList, absent);
        const QJsonObject got =
            migrateConditionForEditor(cond(stored), buildStrategyEditorDef(), ConditionSide::Buy).toJson();
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QVERIFY2(got.value(it.key()) == it.value(),
                     qPrintable(it.key() + u" in "_s + QJsonDocument(got).toJson()));
        for (const auto& k : absent)
            QVERIFY2(!got.contains(k), qPrintable(k));
    }

    void syncFollowsTheSettings() {
        const StrategyEditorDef def = rsi14();
        const ConditionDSL composite = cond({{u"indicatorType"_s, u"RSI"_s},
                                             {u"conditionType"_s, u"CROSS_UP"_s},
                                             {u"composite"_s, true},
                                             {u"leftPeriod"_s, 9},
                                             {u"rightPeriod"_s, 20},
                                             {u"leftField"_s, u"RSI_VALUE_9"_s},
                                             {u"rightField"_s, u"RSI_VALUE_20"_s}});
        ConditionDSL ownLeft = composite;
        ownLeft.valuePeriodOverride = true;
        const ConditionDSL newHigh = cond({{u"indicatorType"_s, u"NEW_HIGH"_s},
                                           {u"conditionType"_s, u"CROSS_UP"_s},
                                           {u"leftField"_s, u"CLOSE_PRICE"_s},
                                           {u"rightField"_s, u"NH_PRIOR_20"_s},
                                           {u"period"_s, 20}});
        const ConditionDSL legacyK = cond({{u"indicatorType"_s, u"RSI"_s},
                                           {u"conditionType"_s, u"LT"_s},
                                           {u"leftField"_s, u"RSI_VALUE_5"_s},
                                           {u"rightField"_s, u"K_30"_s},
                                           {u"targetValue"_s, 30}});
        LogicNode family =
            LogicNode::makeOperator(LogicNodeType::And, u"fam"_s, {node(u"inFamily"_s, newHigh)});
        family.priceExtremePair = QJsonObject{{u"mode"_s, u"buy"_s}};
        const LogicNode root =
            LogicNode::makeOperator(LogicNodeType::Or, u"r"_s,
                                    {node(u"comp"_s, composite), node(u"own"_s, ownLeft),
                                     node(u"nh"_s, newHigh), family, node(u"k"_s, legacyK)});

        const EditorTrees synced =
            syncLogicRootWithGlobalDef({root, {node(u"orphan"_s, composite)}}, def, ConditionSide::Buy);
        auto c = [&](const QString& id) { return *findNode(*synced.root, id)->condition; };
        QCOMPARE(c(u"comp"_s).left(), u"RSI_VALUE_14"_s);
        QCOMPARE(c(u"comp"_s).right(), u"RSI_VALUE_28"_s);
        QCOMPARE(c(u"own"_s).left(), u"RSI_VALUE_9"_s);
        QCOMPARE(c(u"own"_s).right(), u"RSI_VALUE_28"_s);
        QCOMPARE(c(u"nh"_s).right(), u"NH_PRIOR_9"_s);        // inherited new-high period
        QCOMPARE(c(u"inFamily"_s).right(), u"NH_PRIOR_20"_s); // the family keeps its own periods
        QCOMPARE(c(u"k"_s).right(), u"HL_UNDER"_s);
        QCOMPARE(c(u"k"_s).left(), u"RSI_VALUE"_s);
        QVERIFY(!c(u"k"_s).targetValue);
        QCOMPARE(synced.orphans.front().condition->left(), u"RSI_VALUE_14"_s);
    }

    void openingARecord() {
        // No layout on the record: an older locally kept layout is used and must be uploaded.
        const LogicNode stored =
            LogicNode::makeTimeframe(u"tf"_s, {u"5m"_s},
                                     node(u"a"_s, cond({{u"indicatorType"_s, u"RSI"_s},
                                                        {u"conditionType"_s, u"GT"_s},
                                                        {u"leftField"_s, u"RSI_VALUE_9"_s},
                                                        {u"rightField"_s, u"K_70"_s}})));
        SignalFlowLayoutSnapshot buy;
        buy.startMeta = StartMetaMap{
            {START_NODE_ID, StartNodeMeta::fromJson({{u"candleTypes"_s, QJsonArray{u"1m"_s, u"5m"_s}}})}};
        buy.orphans.push_back(node(u"o"_s, cond({{u"indicatorType"_s, u"CCI"_s},
                                                 {u"conditionType"_s, u"GT"_s},
                                                 {u"leftField"_s, u"CCI_VALUE"_s},
                                                 {u"rightField"_s, u"K_100"_s}})));
        StrategyDto record;
        record.name = u"s"_s;
        record.buyCondition = stored;
        const OpenedStrategy opened = openStrategyForEditor(record, buildStrategyEditorDef(),
                                                            StrategyFlowLayoutStore{buy, std::nullopt, {}});
        QVERIFY(opened.layoutFromLocalStore);
        QCOMPARE(opened.buy.state.root->condition->right(), u"HL_OVER"_s);
        QCOMPARE(opened.buy.state.root->condition->left(), u"RSI_VALUE"_s);
        QCOMPARE(opened.buy.state.root->condition->leftCandleType, u"5m"_s);
        QCOMPARE(opened.buy.state.startMeta.value(START_NODE_ID).candleTypes,
                 QStringList{u"5m"_s}); // stale "1m" dropped
        QCOMPARE(opened.buy.orphans.front().condition->right(), u"HL_OVER"_s);
        QVERIFY(!opened.sell.state.root);
        QCOMPARE(opened.sell.state.startMeta.value(START_NODE_ID).candleTypes, QStringList{u"3m"_s});

        // Saved again, the tree keeps its shape and stores the inherited forms.
        const auto again = encodeConditionForSave(opened.buy.state);
        QCOMPARE(again->candleTypes, QStringList{u"5m"_s});
        QCOMPARE(again->children.at(0).condition->right(), u"HL_OVER"_s);

        record.flowLayout = StrategyFlowLayoutStore{};
        QVERIFY(!openStrategyForEditor(record, buildStrategyEditorDef(),
                                       StrategyFlowLayoutStore{buy, std::nullopt, {}})
                     .layoutFromLocalStore);
    }
};

QTEST_GUILESS_MAIN(StrategyMigrationTest)
#include "StrategyMigrationTest.moc"
