// START sections, storage normalisation, tree edits, validation and the size limits.

#include "core/strategy/StrategySections.h"

#include "core/strategy/StrategyNormalize.h"
#include "core/strategy/StrategyTimeframes.h"
#include "core/strategy/StrategyTreeOps.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace kx::strategy;
using namespace Qt::StringLiterals;

namespace {

LogicNode cond(const QString& id, const QString& key = u"RSI"_s, const QString& left = u"RSI_VALUE"_s,
               const QString& right = u"HL_OVER"_s, const QString& candle = {}) {
    ConditionDSL c;
    c.indicatorType = key;
    c.conditionType = u"CROSS_UP"_s;
    c.leftField = left;
    c.rightField = right;
    if (!candle.isEmpty()) c.leftCandleType = c.rightCandleType = candle;
    return LogicNode::makeCondition(id, c);
}

LogicNode op(LogicNodeType t, const QString& id, std::vector<LogicNode> kids = {}) {
    return LogicNode::makeOperator(t, id, std::move(kids));
}

QStringList conditionCandles(const LogicNode& root) {
    QStringList out;
    forEachNode(root, [&](const LogicNode& n, int) {
        if (n.condition)
            out << n.condition->leftCandleType.value_or(u"-"_s) + u"/"_s +
                       n.condition->rightCandleType.value_or(u"-"_s);
    });
    return out;
}

StartNodeMeta meta(const QStringList& list) {
    StartNodeMeta m;
    m.candleTypes = list;
    return m;
}

// A chain of NOT nodes `levels` deep ending in a condition.
LogicNode chain(int levels) {
    LogicNode n = cond(u"leaf"_s);
    for (int i = 1; i < levels; ++i)
        n = op(LogicNodeType::Not, u"not%1"_s.arg(i), {std::move(n)});
    return n;
}

} // namespace

class StrategySectionsTest : public QObject {
    Q_OBJECT
private slots:
    void timeframeLists_data() {
        QTest::addColumn<QStringList>("input");
        QTest::addColumn<QStringList>("normalized");
        QTest::addColumn<QString>("representative");
        QTest::newRow("blanks and case")
            << QStringList{u" 1D "_s, u"1w "_s, u"2h"_s} << QStringList{u"1w"_s, u"1d"_s} << u"1w"_s;
        QTest::newRow("stale minute first")
            << QStringList{u"1m"_s, u"15m"_s} << QStringList{u"1m"_s, u"15m"_s} << u"15m"_s;
        QTest::newRow("canonical order") << QStringList{u"1d"_s, u"4h"_s, u"5m"_s, u"5M"_s}
                                         << QStringList{u"5m"_s, u"4h"_s, u"1d"_s} << u"5m"_s;
        QTest::newRow("nothing usable") << QStringList{u"1M"_s, u""_s} << QStringList{u"1m"_s} << u"1m"_s;
    }
    void timeframeLists() {
        QFETCH(QStringList, input);
        QFETCH(QStringList, normalized);
        QFETCH(QString, representative);
        QCOMPARE(normalizeCandleTypesList(input), normalized);
        QCOMPARE(representativeCandleType(normalized), representative);
    }

    void singleValuesAndMarketCodes() {
        QCOMPARE(normalizeStartCandleType(u" 1D "_s), u"1d"_s);
        QCOMPARE(normalizeStartCandleType(u"1w "_s), u"1w"_s);
        QCOMPARE(normalizeStartCandleType(u"2h"_s), u"1m"_s);
        QCOMPARE(getStartCandleTypes(meta({u"1d"_s, u" 5M"_s, u"1w"_s})),
                 (QStringList{u"1w"_s, u"1d"_s, u"5m"_s}));
        StartNodeMeta single;
        single.candleType = u"4H"_s;
        QCOMPARE(getStartCandleTypes(single), QStringList{u"4h"_s});
        QCOMPARE(normalizeMarketCode(u" btc "_s), u"KRW-BTC"_s);
        QCOMPARE(normalizeMarketCode(u""_s), u"KRW-BTC"_s);
        QCOMPARE(normalizeMarketCode(u"krw-eth"_s), u"KRW-ETH"_s);
        QCOMPARE(normalizeMarketCode(u"btc-eth"_s), u"BTC-ETH"_s);
    }

    void encodeFollowsTheStoredShape() {
        EditorConditionState s = emptyEditorConditionState();
        QVERIFY(!encodeConditionForSave(s)); // only an empty primary START

        // Empty primary, second START with content: one TIMEFRAME for that START.
        s = addExtraStartSection(s, {u"5m"_s}, u"__strategy_start_b__"_s);
        s = updateBranchRoot(s, u"__strategy_start_b__"_s, cond(u"b"_s));
        auto tree = encodeConditionForSave(s);
        QVERIFY(tree);
        QCOMPARE(tree->kind(), LogicNodeType::Timeframe);
        QCOMPARE(tree->candleTypes, QStringList{u"5m"_s});
        QCOMPARE(tree->children.at(0).id, u"b"_s);

        // ["1m", "15m"]: both stored, the node names "1m", the conditions the 15-minute bars.
        s = updateBranchRoot(s, START_NODE_ID,
                             op(LogicNodeType::And, u"and"_s, {cond(u"a1"_s), cond(u"a2"_s)}));
        s = updateStartCandleTypes(s, START_NODE_ID, {u"1m"_s, u"15m"_s});
        s = updateStartCombineOp(s, u"OR"_s);
        tree = encodeConditionForSave(s);
        QCOMPARE(tree->kind(), LogicNodeType::Or);
        QCOMPARE(tree->children.size(), size_t(2));
        const LogicNode& first = tree->children.at(0);
        QCOMPARE(first.candleTypes, (QStringList{u"1m"_s, u"15m"_s}));
        QCOMPARE(first.candleType, u"1m"_s);
        QCOMPARE(conditionCandles(first), (QStringList{u"15m/15m"_s, u"15m/15m"_s}));
        QCOMPARE(tree->children.at(1).candleTypes, QStringList{u"5m"_s});

        // Fresh ids for the wrapping nodes on every encoding.
        const auto again = encodeConditionForSave(s);
        QVERIFY(again->id != tree->id && again->children.at(0).id != first.id);
    }

    void storageNormalisation_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("right");
        QTest::addColumn<bool>("overridden");
        QTest::addColumn<QString>("storedLeft");
        QTest::addColumn<QString>("storedRight");
        QTest::addColumn<bool>("keepsNumbers");
        QTest::newRow("inherited threshold")
            << u"RSI"_s << u"RSI_VALUE"_s << u"K_70"_s << false << u"RSI_VALUE"_s << u"HL_OVER"_s << false;
        QTest::newRow("inherited middle role")
            << u"TRIX"_s << u"TRIX_VALUE"_s << u"K_0"_s << false << u"TRIX_VALUE"_s << u"HL_MID"_s << false;
        QTest::newRow("overridden threshold")
            << u"RSI"_s << u"RSI_VALUE_9"_s << u"K_70"_s << true << u"RSI_VALUE_9"_s << u"K_70"_s << true;
        QTest::newRow("inherited period") << u"RSI"_s << u"RSI_VALUE_14"_s << u"HL_UNDER"_s << false
                                          << u"RSI_VALUE"_s << u"HL_UNDER"_s << false;
        QTest::newRow("empty right") << u"CCI"_s << u"CCI_VALUE"_s << u""_s << false << u"CCI_VALUE"_s
                                     << u"HL_OVER"_s << false;
        QTest::newRow("line operand untouched") << u"MACD"_s << u"MACD_LINE"_s << u"SIGNAL_LINE"_s << false
                                                << u"MACD_LINE"_s << u"SIGNAL_LINE"_s << false;
    }
    void storageNormalisation() {
        QFETCH(QString, key);
        QFETCH(QString, left);
        QFETCH(QString, right);
        QFETCH(bool, overridden);
        QFETCH(QString, storedLeft);
        QFETCH(QString, storedRight);
        QFETCH(bool, keepsNumbers);
        ConditionDSL c = *cond(u"x"_s, key, left, right).condition;
        c.thresholdOverride = c.valuePeriodOverride = overridden;
        c.targetValue = 70;
        c.period = 14;
        const ConditionDSL n = normalizeConditionForPersistence(c);
        QCOMPARE(n.left(), storedLeft);
        QCOMPARE(n.right(), storedRight);
        QCOMPARE(n.targetValue.has_value(), keepsNumbers);
        QCOMPARE(n.period.has_value(), keepsNumbers);
        QCOMPARE(n.isThresholdOverridden(), overridden);
    }

    void decodeReadsEveryStoredShape() {
        // AND(TIMEFRAME 5m (A), TIMEFRAME 1h (B)).
        const LogicNode stored = op(LogicNodeType::And, u"root"_s,
                                    {LogicNode::makeTimeframe(u"t1"_s, {u"5m"_s}, cond(u"A"_s)),
                                     LogicNode::makeTimeframe(u"t2"_s, {u"1h"_s}, cond(u"B"_s))});
        const EditorConditionState s = decodeConditionForEditor(stored);
        QCOMPARE(s.root->id, u"A"_s);
        QCOMPARE(getStartCandleTypes(startMetaOf(s, START_NODE_ID)), QStringList{u"5m"_s});
        QCOMPARE(s.extraStartIds.size(), 1);
        const QString extra = s.extraStartIds.front();
        QVERIFY(isStartNodeId(extra) && extra != START_NODE_ID);
        QCOMPARE(s.extraRoots.value(extra)->id, u"B"_s);
        QCOMPARE(conditionCandles(*s.extraRoots.value(extra)), QStringList{u"1h/1h"_s});
        QCOMPARE(getStartCandleTypes(startMetaOf(s, extra)), QStringList{u"1h"_s});
        QCOMPARE(s.startCombineOp, u"AND"_s);

        const auto reencoded = encodeConditionForSave(s);
        QCOMPARE(reencoded->kind(), LogicNodeType::And);
        QCOMPARE(reencoded->children.at(0).candleTypes, QStringList{u"5m"_s});
        QCOMPARE(reencoded->children.at(1).children.at(0).id, u"B"_s);
        QVERIFY(reencoded->id != u"root"_s);

        // Older tree without TIMEFRAME whose conditions name "1m" and "30m" opens on "30m".
        const LogicNode legacy = op(LogicNodeType::Or, u"o"_s,
                                    {cond(u"a"_s, u"RSI"_s, u"RSI_VALUE"_s, u"HL_OVER"_s, u"1m"_s),
                                     cond(u"b"_s, u"RSI"_s, u"RSI_VALUE"_s, u"HL_OVER"_s, u"30m"_s)});
        const auto ls = decodeConditionForEditor(legacy);
        QCOMPARE(getStartCandleTypes(startMetaOf(ls, START_NODE_ID)), QStringList{u"30m"_s});
        QCOMPARE(conditionCandles(*ls.root), (QStringList{u"30m/30m"_s, u"30m/30m"_s}));
        const auto branches = collectDslBranches(legacy);
        QCOMPARE(branches.size(), size_t(1));
        QVERIFY(branches.front().legacy);

        // Repair wraps the older tree once; a wrapped tree stays as it is.
        const LogicNode wrapped = wrapLegacyTreeInTimeframe(legacy);
        QCOMPARE(wrapped.kind(), LogicNodeType::Timeframe);
        QCOMPARE(wrapped.candleTypes, QStringList{u"30m"_s});
        QCOMPARE(wrapLegacyTreeInTimeframe(wrapped), wrapped);
        QCOMPARE(collectTimeframeNodeCandleTypes(stored), (QStringList{u"5m"_s, u"1h"_s}));
        QVERIFY(collectTimeframeNodeCandleTypes(legacy).isEmpty());

        QCOMPARE(decodeConditionForEditor(std::nullopt), emptyEditorConditionState());
    }

    void loadMergesLayoutAndTree_data() {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("stale minute in the layout")
            << QStringList{u"1m"_s, u"5m"_s} << QStringList{u"5m"_s} << QStringList{u"5m"_s};
        QTest::newRow("layout wins otherwise")
            << QStringList{u"5m"_s, u"1h"_s} << QStringList{u"5m"_s} << QStringList{u"5m"_s, u"1h"_s};
        QTest::newRow("tree with minute")
            << QStringList{u"1m"_s, u"5m"_s} << QStringList{u"1m"_s} << QStringList{u"1m"_s, u"5m"_s};
        QTest::newRow("week before day")
            << QStringList{u"1d"_s, u"1w"_s} << QStringList{u"1d"_s} << QStringList{u"1w"_s, u"1d"_s};
    }
    void loadMergesLayoutAndTree() {
        QFETCH(QStringList, layout);
        QFETCH(QStringList, tree);
        QFETCH(QStringList, expected);
        const StartMetaMap merged =
            mergeStartMetaForLoad({{START_NODE_ID, meta(tree)}}, StartMetaMap{{START_NODE_ID, meta(layout)}});
        QCOMPARE(merged.value(START_NODE_ID).candleTypes, expected);
        QCOMPARE(merged.value(START_NODE_ID).candleType, expected.front());
    }

    void loadWithoutLayoutAndWithLayoutSections() {
        // Without layout: the default primary on "3m" overlaid by the decoded STARTs.
        const StartMetaMap noLayout =
            mergeStartMetaForLoad({{u"__strategy_start_q__"_s, meta({u"1h"_s})}}, std::nullopt);
        QCOMPARE(noLayout.value(START_NODE_ID).candleTypes, QStringList{u"3m"_s});
        QCOMPARE(noLayout.value(u"__strategy_start_q__"_s).candleTypes, QStringList{u"1h"_s});

        // The layout's further STARTs and subtrees win over the decoded ones.
        const LogicNode stored = op(LogicNodeType::Or, u"root"_s,
                                    {LogicNode::makeTimeframe(u"t1"_s, {u"5m"_s}, cond(u"A"_s)),
                                     LogicNode::makeTimeframe(u"t2"_s, {u"1h"_s}, cond(u"B"_s))});
        SignalFlowLayoutSnapshot layout;
        layout.extraStartIds = {u"__strategy_start_L__"_s};
        layout.extraRoots.insert(u"__strategy_start_L__"_s, cond(u"B"_s));
        layout.startMeta =
            StartMetaMap{{START_NODE_ID, meta({u"5m"_s})}, {u"__strategy_start_L__"_s, meta({u"1h"_s})}};
        const auto s = mergeEditorStateForLoad(decodeConditionForEditor(stored), layout);
        QCOMPARE(s.extraStartIds, QStringList{u"__strategy_start_L__"_s});
        QCOMPARE(QSet<QString>(s.startMeta.keyBegin(), s.startMeta.keyEnd()),
                 (QSet<QString>{START_NODE_ID, u"__strategy_start_L__"_s}));
        QCOMPARE(s.startCombineOp, u"OR"_s);
        QCOMPARE(s.root->id, u"A"_s);
    }

    void removingASectionLeavesFlatOrphans() {
        EditorConditionState s =
            addExtraStartSection(emptyEditorConditionState(), {u"1h"_s}, u"__strategy_start_z__"_s);
        s = updateBranchRoot(
            s, u"__strategy_start_z__"_s,
            op(LogicNodeType::Or, u"or"_s,
               {cond(u"A"_s), op(LogicNodeType::And, u"and"_s, {cond(u"B"_s), cond(u"C"_s)}),
                op(LogicNodeType::Not, u"not"_s, {cond(u"D"_s)}), op(LogicNodeType::And, u"empty"_s)}));
        const auto removed = removeStartSection(s, u"__strategy_start_z__"_s);
        QStringList ids;
        for (const auto& o : removed.orphans)
            ids << o.id;
        QCOMPARE(ids, (QStringList{u"A"_s, u"B"_s, u"C"_s, u"D"_s}));
        QVERIFY(removed.state.extraStartIds.isEmpty());
        QVERIFY(!removed.state.startMeta.contains(u"__strategy_start_z__"_s));
        QCOMPARE(removeStartSection(s, START_NODE_ID).state, s);
    }

    void treeEdits() {
        const LogicNode root =
            op(LogicNodeType::And, u"r"_s, {cond(u"a"_s), op(LogicNodeType::Not, u"n"_s, {cond(u"b"_s)})});
        const LogicNode changed = updateNode(root, u"b"_s, [](const LogicNode& n) {
            LogicNode m = n;
            m.condition->conditionType = u"GT"_s;
            return m;
        });
        QCOMPARE(findNode(changed, u"b"_s)->condition->conditionType, u"GT"_s);
        QCOMPARE(findNode(root, u"b"_s)->condition->conditionType, u"CROSS_UP"_s); // the input is untouched

        QVERIFY(!deleteNode(root, u"r"_s));
        QVERIFY(!findNode(*deleteNode(root, u"b"_s), u"b"_s));
        QCOMPARE(deleteNode(root, u"n"_s)->children.size(), size_t(1));

        const auto refused = addChild(root, u"n"_s, cond(u"c"_s));
        QVERIFY(!refused.ok());
        QCOMPARE(refused.error().message, u"NOT는 자식 1개만 가능합니다."_s);
        QCOMPARE(addChild(root, u"r"_s, cond(u"c"_s))->children.size(), size_t(3));

        QCOMPARE(mergeAtRoot(std::nullopt, cond(u"x"_s), false).id, u"x"_s);
        const LogicNode wrappedByOp = mergeAtRoot(cond(u"x"_s), op(LogicNodeType::Or, u"o"_s), true);
        QCOMPARE(wrappedByOp.id, u"o"_s);
        QCOMPARE(wrappedByOp.children.at(0).id, u"x"_s);
        QCOMPARE(mergeAtRoot(root, cond(u"y"_s), false).children.back().id, u"y"_s);
        const LogicNode paired = mergeAtRoot(cond(u"x"_s), cond(u"y"_s), false);
        QCOMPARE(paired.kind(), LogicNodeType::And);
        QCOMPARE(paired.children.size(), size_t(2));
    }

    void validation_data() {
        QTest::addColumn<QJsonObject>("tree");
        QTest::addColumn<QStringList>("errors");
        QTest::addColumn<QStringList>("warnings");
        QTest::newRow("OR with one child")
            << op(LogicNodeType::Or, u"o"_s, {cond(u"a"_s)}).toJson() << QStringList{}
            << QStringList{u"OR 노드에 자식이 1개뿐입니다."_s};
        QTest::newRow("empty AND") << op(LogicNodeType::And, u"a"_s).toJson()
                                   << QStringList{u"AND 노드에 자식 조건이 없습니다."_s} << QStringList{};
        QTest::newRow("NOT shapes") << op(LogicNodeType::And, u"a"_s,
                                          {op(LogicNodeType::Not, u"n1"_s),
                                           op(LogicNodeType::Not, u"n2"_s, {cond(u"x"_s), cond(u"y"_s)})})
                                           .toJson()
                                    << QStringList{u"NOT 노드에 자식 조건이 없습니다."_s,
                                                   u"NOT 노드는 자식이 1개여야 합니다."_s}
                                    << QStringList{};
        QTest::newRow("empty condition") << QJsonObject{{u"id"_s, u"c"_s}, {u"type"_s, u"CONDITION"_s}}
                                         << QStringList{u"조건 내용이 비어있습니다."_s} << QStringList{};
    }
    void validation() {
        QFETCH(QJsonObject, tree);
        QFETCH(QStringList, errors);
        QFETCH(QStringList, warnings);
        const auto v = validateTree(LogicNode::fromJson(tree));
        QCOMPARE(v.errors, errors);
        QCOMPARE(v.warnings, warnings);
        QCOMPARE(v.valid(), errors.isEmpty());
    }

    void sizeLimits() {
        QVERIFY(checkTreeLimits(chain(kMaxTreeDepth)).ok());
        const auto deep = checkTreeLimits(chain(kMaxTreeDepth + 1));
        QVERIFY(!deep.ok());
        QCOMPARE(deep.error().message, u"조건 트리가 너무 깊습니다. (최대 64단계)"_s);

        std::vector<LogicNode> many;
        for (int i = 0; i < kMaxTreeNodes - 1; ++i)
            many.push_back(cond(u"c%1"_s.arg(i)));
        LogicNode wide = op(LogicNodeType::Or, u"w"_s, many);
        QCOMPARE(treeStats(wide).nodes, kMaxTreeNodes);
        QVERIFY(checkTreeLimits(wide).ok());
        wide.children.push_back(cond(u"one more"_s));
        QCOMPARE(checkTreeLimits(wide).error().message,
                 u"조건 트리의 노드가 너무 많습니다. (최대 5,000개)"_s);

        // The raw walker agrees, on objects and on JSON text, and survives very deep input.
        const QJsonObject json = chain(kMaxTreeDepth + 1).toJson();
        QCOMPARE(jsonTreeStats(json).depth, kMaxTreeDepth + 1);
        QCOMPARE(jsonTreeStats(QString::fromUtf8(QJsonDocument(json).toJson())).depth, kMaxTreeDepth + 1);
        QCOMPARE(treeStats(chain(3000)).depth, 3000);
    }
};

QTEST_GUILESS_MAIN(StrategySectionsTest)
#include "StrategySectionsTest.moc"
