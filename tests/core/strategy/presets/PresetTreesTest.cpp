// Preset families against trees written out from their tables, strength changes, family
// roots, the stochastic pair's secondary, texts and the palette.

#include "core/strategy/StrategyTypes.h"
#include "core/strategy/conditions/ConditionFields.h"
#include "core/strategy/presets/Inflection33Preset.h"
#include "core/strategy/presets/PresetPalette.h"
#include "core/strategy/presets/PriceExtremePairPreset.h"
#include "core/strategy/presets/SidewaysFilters.h"
#include "core/strategy/presets/StableStrategyPresets.h"
#include "core/strategy/presets/StochPairPreset.h"

#include <QFile>
#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace kx::strategy;

namespace {

NodeIdSource counter(const QString& prefix = u"p"_s) {
    auto n = std::make_shared<int>(0);
    return [n, prefix]() -> QString { return prefix + QString::number(++*n); };
}

QString num(double v) {
    return formatConditionNumber(v);
}

QString markerText(const QJsonObject& m) {
    QStringList parts;
    for (auto it = m.begin(); it != m.end(); ++it)
        parts.push_back(it.key() + u'=' +
                        (it.value().isDouble() ? num(it.value().toDouble()) : it.value().toString()));
    return u'[' + parts.join(u',') + u']';
}

QString render(const LogicNode& n) {
    if (n.kind() == LogicNodeType::Condition) {
        const ConditionDSL& c = *n.condition;
        QString s = QStringList{c.indicatorType, c.left(), c.conditionType, c.right()}.join(u' ');
        QStringList extras;
        if (c.targetValue) extras.push_back(u"target="_s + num(*c.targetValue));
        if (c.isThresholdOverridden()) extras.push_back(u"thr"_s);
        if (c.isValuePeriodOverridden()) extras.push_back(u"own="_s + QString::number(c.period.value_or(-1)));
        if (c.compareValue) extras.push_back(u"cmp="_s + num(*c.compareValue));
        if (c.slopePeriod) extras.push_back(u"slope="_s + QString::number(*c.slopePeriod));
        if (c.lookbackPeriod) extras.push_back(u"look="_s + QString::number(*c.lookbackPeriod));
        if (!extras.isEmpty()) s += u" {"_s + extras.join(u',') + u'}';
        return s;
    }
    QString s = logicNodeTypeText(n.kind());
    for (const auto* m : {&n.stableStrategyPair, &n.inflection33Pair, &n.priceExtremePair, &n.stochPair})
        if (*m) s += markerText(**m);
    QStringList children;
    for (const auto& c : n.children)
        children.push_back(render(c));
    return s + u'(' + children.join(u"; "_s) + u')';
}

QMap<QString, QString> goldenTrees() {
    QFile f(qEnvironmentVariable("KX_PRESET_FIXTURES") + u"/preset-trees.txt"_s);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QMap<QString, QString> out;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype sep = line.indexOf(u" := "_s);
        if (line.startsWith(u'#') || sep < 0) continue;
        out.insert(line.left(sep), line.mid(sep + 4));
    }
    return out;
}

// Every preset of every family, by the name the fixture uses.
QMap<QString, LogicNode> builtTrees() {
    QMap<QString, LogicNode> out;
    const auto levels = {FilterLevel::Strict, FilterLevel::Balanced, FilterLevel::Relaxed};
    for (const QString& id : STABLE_STRATEGY_IDS())
        for (const PresetMode mode : {PresetMode::Buy, PresetMode::Sell})
            for (const FilterLevel level : levels)
                out.insert(u"stable/"_s + id + u'/' + presetModeText(mode) + u'/' + filterLevelText(level),
                           *buildStableStrategyTree(id, mode, level, counter()));
    for (const PresetMode mode : {PresetMode::Buy, PresetMode::Sell})
        for (const FilterLevel level : levels) {
            const QString suffix = presetModeText(mode) + u'/' + filterLevelText(level);
            out.insert(u"inflection/"_s + suffix, buildInflection33Tree(mode, level, 33, counter()));
            out.insert(u"extreme/"_s + suffix, buildPriceExtremePairTree(mode, level, {}, counter()));
        }
    for (const QString& key : {u"CCI"_s, u"BWI"_s, u"VOLUME_OSC"_s, u"NEW_PSYCHOLOGICAL"_s})
        out.insert(u"stoch/"_s + key, buildStochPairTree(key, counter()));
    const StrategyEditorDef def = buildStrategyEditorDefFromSettings({});
    for (const auto& f : SIDEWAYS_FILTERS())
        out.insert(u"filter/"_s + f.id, *buildSidewaysFilterTree(f.id, def, counter()));
    return out;
}

std::vector<const LogicNode*> allNodes(const LogicNode& root) {
    std::vector<const LogicNode*> out{&root};
    for (std::size_t i = 0; i < out.size(); ++i)
        for (const auto& c : out[i]->children)
            out.push_back(&c);
    return out;
}

} // namespace

class PresetTreesTest : public QObject {
    Q_OBJECT

private slots:
    void everyPresetMatchesItsTable() {
        const auto golden = goldenTrees();
        const auto built = builtTrees();
        QCOMPARE(golden.size(), 110);
        QCOMPARE(built.keys(), golden.keys());
        for (auto it = built.begin(); it != built.end(); ++it) {
            QCOMPARE(render(*it), golden.value(it.key()));
            for (const LogicNode* n : allNodes(*it)) {
                QVERIFY(!n->id.isEmpty());
                if (n->kind() != LogicNodeType::Condition) continue;
                // Every preset condition is a current-bar condition with explicit override flags.
                QCOMPARE(n->condition->candleRange, 1);
                QVERIFY(n->condition->valuePeriodOverride && n->condition->thresholdOverride &&
                        n->condition->rightPeriodOverride);
            }
        }
        QCOMPARE(SIDEWAYS_FILTERS().size(), 52);
    }

    void storedFormOfAFamilyRoot() {
        QFile f(qEnvironmentVariable("KX_PRESET_FIXTURES") + u"/turtle-s1-buy-strict.json"_s);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const LogicNode tree =
            *buildStableStrategyTree(u"TURTLE_S1"_s, PresetMode::Buy, FilterLevel::Strict, counter());
        QCOMPARE(tree.toJson(), QJsonDocument::fromJson(f.readAll()).object());
    }

    void maConvergenceFollowsTheUsersSlots() {
        StrategyEditorDef def = buildStrategyEditorDef();
        def.maLines = {7, 14, 28};
        // Slot 3 (counted from 0) does not exist: the last slot stands in.
        QCOMPARE(render(*buildSidewaysFilterTree(u"ma-5-60-narrow"_s, def, counter())),
                 u"MA MA1 DIFF_LT MA3 {cmp=2}"_s);
        QVERIFY(!buildSidewaysFilterTree(u"no-such-filter"_s, def, counter()));
    }

    void strengthOfStoredRoots_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("id");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("inferred");
        const int buy = int(PresetMode::Buy), sell = int(PresetMode::Sell);
        const int S = int(FilterLevel::Strict), B = int(FilterLevel::Balanced), R = int(FilterLevel::Relaxed);
        QTest::newRow("turtle strict") << u"stable"_s << u"TURTLE_S1"_s << buy << S << S;
        QTest::newRow("turtle balanced") << u"stable"_s << u"TURTLE_S1"_s << buy << B << B;
        QTest::newRow("turtle relaxed is read as balanced") << u"stable"_s << u"TURTLE_S1"_s << buy << R << B;
        QTest::newRow("ichimoku relaxed") << u"stable"_s << u"ICHIMOKU_TREND"_s << buy << R << R;
        QTest::newRow("macd relaxed") << u"stable"_s << u"MACD_MOMENTUM"_s << buy << R << R;
        QTest::newRow("bollinger strict cap") << u"stable"_s << u"BOLLINGER_RANGE"_s << buy << S << B;
        QTest::newRow("bollinger relaxed") << u"stable"_s << u"BOLLINGER_RANGE"_s << buy << R << R;
        QTest::newRow("inflection buy strict") << u"inflection"_s << QString() << buy << S << S;
        QTest::newRow("inflection buy balanced") << u"inflection"_s << QString() << buy << B << B;
        QTest::newRow("inflection buy relaxed") << u"inflection"_s << QString() << buy << R << R;
        QTest::newRow("inflection sell strict") << u"inflection"_s << QString() << sell << S << S;
        QTest::newRow("inflection sell balanced") << u"inflection"_s << QString() << sell << B << B;
        QTest::newRow("inflection sell relaxed") << u"inflection"_s << QString() << sell << R << R;
        QTest::newRow("extreme buy strict") << u"extreme"_s << QString() << buy << S << S;
        QTest::newRow("extreme sell strict") << u"extreme"_s << QString() << sell << S << S;
        QTest::newRow("extreme sell balanced") << u"extreme"_s << QString() << sell << B << B;
        QTest::newRow("extreme buy relaxed") << u"extreme"_s << QString() << buy << R << R;
    }
    void strengthOfStoredRoots() {
        QFETCH(QString, family);
        QFETCH(QString, id);
        QFETCH(int, mode);
        QFETCH(int, level);
        QFETCH(int, inferred);
        const auto m = PresetMode(mode);
        const auto l = FilterLevel(level);
        LogicNode root;
        if (family == "stable"_L1) {
            root = *buildStableStrategyTree(id, m, l, counter());
            root.stableStrategyPair->remove(u"filterLevel"_s);
            QCOMPARE(int(inferStableStrategyFilterLevel(root)), inferred);
        } else if (family == "inflection"_L1) {
            root = buildInflection33Tree(m, l, 33, counter());
            QCOMPARE(int(inferInflection33FilterLevel(root)), inferred);
        } else {
            root = buildPriceExtremePairTree(m, l, {}, counter());
            QCOMPARE(int(inferPriceExtremePairFilterLevel(root)), inferred);
        }
    }

    void changingTheStrengthKeepsTheRoot() {
        LogicNode block =
            *buildStableStrategyTree(u"TURTLE_S1"_s, PresetMode::Buy, FilterLevel::Relaxed, counter(u"a"_s));
        block.id = u"block"_s;
        const LogicNode tree = LogicNode::makeTimeframe(
            u"tf"_s, {u"5m"_s}, LogicNode::makeOperator(LogicNodeType::Or, u"or"_s, {block}));
        const LogicNode patched =
            patchStableStrategyPairInTree(tree, u"block"_s, FilterLevel::Strict, counter(u"b"_s));
        const LogicNode& root = patched.children[0].children[0];
        QCOMPARE(root.id, u"block"_s);
        QCOMPARE(root.children.size(), std::size_t(3));
        QCOMPARE(root.children[0].id, u"b2"_s);
        QCOMPARE(root.stableStrategyPair->value("filterLevel"_L1).toString(), u"strict"_s);

        const LogicNode sell = buildInflection33Tree(PresetMode::Sell, FilterLevel::Balanced, 21, counter());
        const LogicNode relaxed = setInflection33PairFilterLevel(sell, FilterLevel::Relaxed, counter(u"c"_s));
        QCOMPARE(relaxed.id, sell.id);
        QCOMPARE(render(relaxed),
                 u"OR[filterLevel=relaxed,mode=sell,period=21](EMA CLOSE_PRICE CROSS_DOWN CLOSE_MIN_21)"_s);

        const LogicNode extreme =
            buildPriceExtremePairTree(PresetMode::Buy, FilterLevel::Relaxed, {5, 30}, counter());
        QCOMPARE(setPriceExtremePairFilterLevel(extreme, FilterLevel::Balanced, counter()).children.size(),
                 std::size_t(4));
        // A node that is no family root stays as it is.
        const LogicNode plain = LogicNode::makeOperator(LogicNodeType::And, u"x"_s);
        QCOMPARE(setStableStrategyPairFilterLevel(plain, FilterLevel::Strict, counter()), plain);
    }

    void familyRootsAreFoundFromAnyMember() {
        const LogicNode stoch = buildStochPairTree(u"RSI"_s, counter(u"s"_s));
        const LogicNode extreme =
            buildPriceExtremePairTree(PresetMode::Sell, FilterLevel::Strict, {}, counter(u"e"_s));
        const std::vector<LogicNode> forest{
            LogicNode::makeTimeframe(u"t"_s, {u"1h"_s},
                                     LogicNode::makeOperator(LogicNodeType::And, u"and"_s, {stoch})),
            extreme};
        QCOMPARE(findStochPairRootContaining(forest, u"s4"_s)->id, u"s1"_s);
        QCOMPARE(findPriceExtremePairRootContaining(forest, u"e3"_s)->id, u"e1"_s);
        QVERIFY(!findStochPairRootContaining(forest, u"and"_s));
        QVERIFY(!findInflection33PairRootContaining(forest, u"e3"_s));
        // A marker on the wrong root type is no family root.
        LogicNode wrong = stoch;
        wrong.type = u"AND"_s;
        QVERIFY(!findStochPairRootContaining({wrong}, u"s4"_s));
    }

    void stochPairSecondarySwitchKeepsIds() {
        const LogicNode cci = buildStochPairTree(u"CCI"_s, counter());
        const LogicNode rsi = setStochPairSecondary(cci, u"RSI"_s);
        auto ids = [](const LogicNode& r) {
            QStringList out;
            for (const LogicNode* n : allNodes(r))
                out.push_back(n->id);
            return out;
        };
        QCOMPARE(ids(rsi), ids(cci));
        QCOMPARE(ids(rsi).size(), 7);
        QCOMPARE(rsi.children[0].children[1].condition->left(), u"RSI_VALUE"_s);
        QCOMPARE(rsi.stochPair->value("secondaryIndicatorType"_L1).toString(), u"RSI"_s);
        QCOMPARE(normalizeStochSecondary(u"MACD"_s), u"CCI"_s);
        QCOMPARE(stochPairDisplayName(u"INVEST_PSYCHOLOGICAL"_s), u"Stoch 과열×투자심리도"_s);
        QCOMPARE(stochPairSummary(u"RSI"_s),
                 u"(Stoch≥과열 AND RSI 중앙 상향) OR (RSI≥중앙 AND Stoch 과열 상향)"_s);
    }

    void repairOfStoredBreakoutRoots() {
        LogicNode buy = buildPriceExtremePairTree(PresetMode::Buy, FilterLevel::Strict, {}, counter());
        buy.children[1].condition->conditionType = u"GTE"_s;
        LogicNode sell = buildPriceExtremePairTree(PresetMode::Sell, FilterLevel::Balanced, {}, counter());
        sell.children[0].condition->conditionType = u"LTE"_s;
        const auto repaired =
            repairPriceExtremePairForest({LogicNode::makeTimeframe(u"t"_s, {u"5m"_s}, buy), sell});
        QCOMPARE(repaired[0].children[0].children[1].condition->conditionType, u"CROSS_UP"_s);
        QCOMPARE(repaired[0].children[0].children[2].condition->conditionType, u"GTE"_s); // the high itself
        QCOMPARE(repaired[1].children[0].condition->conditionType, u"CROSS_DOWN"_s);
        QCOMPARE(repaired[1].children[1].condition->conditionType, u"LTE"_s);
    }

    void texts() {
        QCOMPARE(stableStrategyDisplayName(u"TURTLE_S2"_s, PresetMode::Sell), u"터틀 S2 청산"_s);
        QCOMPARE(stableStrategyDisplayName(u"OWN"_s, PresetMode::Buy), u"OWN 매수"_s);
        QCOMPARE(stableStrategyFilterSummary(u"TURTLE_S1"_s, FilterLevel::Strict),
                 u"강함, ADX≥25, 거래량>MA"_s);
        QCOMPARE(stableStrategyFilterSummary(u"BOLLINGER_RANGE"_s, FilterLevel::Balanced),
                 u"보통 (권장), ADX≤25(횡보)"_s);
        QCOMPARE(stableStrategyFilterSummary(u"MACD_MOMENTUM"_s, FilterLevel::Relaxed),
                 u"완화, EMA60·ADX 없음"_s);
        QCOMPARE(stableStrategySummaryText(*buildStableStrategyTree(u"ICHIMOKU_TREND"_s, PresetMode::Sell,
                                                                    FilterLevel::Balanced, counter())),
                 u"ICHIMOKU CONVERSION_LINE 하향돌파 BASE_LINE OR ICHIMOKU CLOSE_PRICE 구름 아래"_s);
        QCOMPARE(inflection33Summary(PresetMode::Buy, FilterLevel::Strict, 33),
                 u"EMA33 상승전환(2봉) AND 종가>EMA33 AND 33봉 종가최고 돌파 AND ADX≥25 AND 거래량>MA"_s);
        QCOMPARE(inflection33Summary(PresetMode::Sell, FilterLevel::Relaxed, 33), u"33봉 종가최저 이탈"_s);
        QCOMPARE(inflection33FilterSummary(PresetMode::Sell, FilterLevel::Relaxed),
                 u"EMA 변곡 1봉, 채널 하단 이탈, (EMA 분기 생략)"_s);
        QCOMPARE(priceExtremePairSummary(PresetMode::Sell, FilterLevel::Balanced, {}),
                 u"종가 20일 신저가 하향이탈 AND 저가≤20일선 AND ADX≥15 AND 거래량>MA"_s);
        QCOMPARE(priceExtremePairFilterSummary(PresetMode::Buy, FilterLevel::Relaxed),
                 u"ADX 필터 없음, 거래량 필터 없음, 고/저가 확인 생략"_s);
        QCOMPARE(
            priceExtremePairDisplayName(PresetMode::Buy, normalizePriceExtremePeriods(9, 4)).toStdString(),
            u"9·10일 신고가 매수"_s.toStdString());
        QCOMPARE(filterLevelLabel(inferStableStrategyFilterLevel(*buildStableStrategyTree(
                     u"DONCHIAN_20"_s, PresetMode::Buy, FilterLevel::Balanced, counter()))),
                 u"보통 (권장)"_s);
    }

    void paletteNodes() {
        const StrategyEditorDef def = buildStrategyEditorDefFromSettings({});
        QCOMPARE(makeNode(u"NOT"_s, ConditionSide::Buy, def, counter()).kind(), LogicNodeType::Not);
        const LogicNode stable = makeNode(u"MA_TREND_SELL"_s, ConditionSide::Buy, def, counter());
        QCOMPARE(stable.kind(), LogicNodeType::Or);
        QCOMPARE(stable.stableStrategyPair->value("filterLevel"_L1).toString(), u"balanced"_s);
        QVERIFY(makeNode(u"NEW_LOW_9_20_SELL"_s, ConditionSide::Sell, def, counter()).priceExtremePair);
        QCOMPARE(makeNode(u"vol-above-ma"_s, ConditionSide::Buy, def, counter()).kind(), LogicNodeType::Not);
        const LogicNode composite =
            makeNode(u"CCI"_s, ConditionSide::Buy, def, counter(), {true, u"5m"_s, u"15m"_s});
        QCOMPARE(composite.condition->left(), u"CCI_VALUE_13"_s);
        QCOMPARE(composite.condition->right(), u"CCI_VALUE_26"_s);
        QCOMPARE(composite.condition->rightCandleType, u"15m"_s);
        QCOMPARE(makeNode(u"VR"_s, ConditionSide::Sell, def, counter()).condition->conditionType,
                 u"CROSS_DOWN"_s);
    }
};

QTEST_GUILESS_MAIN(PresetTreesTest)
#include "PresetTreesTest.moc"
