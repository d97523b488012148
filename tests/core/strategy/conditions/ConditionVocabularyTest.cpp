// The condition vocabulary: inherited periods and thresholds from the user's settings, new
// conditions, editing rules, composite and new-high/new-low reading, MA slots, candle
// ranges and sentences.

#include "core/strategy/conditions/ConditionVocabulary.h"

#include "core/strategy/conditions/CandleRange.h"
#include "core/strategy/conditions/CompositeConditions.h"
#include "core/strategy/conditions/ConditionEditing.h"
#include "core/strategy/conditions/ConditionFields.h"
#include "core/strategy/conditions/ConditionSentences.h"
#include "core/strategy/conditions/StrategyEditorDef.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace Qt::StringLiterals;
using namespace kx::strategy;

namespace {

QJsonObject obj(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json).replace('\'', '"')).object();
}

ConditionDSL cond(const QString& key, const QString& type, const QString& left, const QString& right) {
    ConditionDSL c;
    c.indicatorType = key;
    c.conditionType = type;
    c.leftField = left;
    c.rightField = right;
    return c;
}

// Settings of a user who changed a few things: RSI 9 with lines 75/50/25, Stochastic lines
// without labels, an SMA slot 3 of 16, an older DMI `length`.
IndicatorSettingsDocs userDocs() {
    IndicatorSettingsDocs d;
    d.params = obj("{'RSI': {'length': 9}, 'SMA': {'period3': 16}, 'DMI': {'length': 11},"
                   " 'ADX': {'adxSmoothing': '21'}}");
    d.visual = obj("{'RSI': {'hlines': [{'price': 75, 'label': '과열선'}, {'price': 50}, {'price': 25}]},"
                   " 'Stochastic': {'hlines': [{'price': 85}, {'price': 15}]},"
                   " 'CCI': {'hlines': []},"
                   " 'MACD': {'hlines': [{'price': 0.5, 'label': '기준선'}]}}");
    return d;
}

} // namespace

class ConditionVocabularyTest : public QObject {
    Q_OBJECT

private slots:
    void indicatorDefaultsFollowSettings() {
        const StrategyEditorDef fallback = buildStrategyEditorDef();
        QCOMPARE(fallback.rsiPeriod, 9);
        QCOMPARE(fallback.maLines, (QList<int>{5, 10, 20, 60, 120}));

        // Loaded settings without entries: the catalogue's defaults, not the fallbacks.
        const StrategyEditorDef catalogue = buildStrategyEditorDefFromSettings({});
        QCOMPARE(catalogue.rsiPeriod, 14);
        QCOMPARE(catalogue.stochK, 14);
        QCOMPARE(catalogue.stochD, 3);
        QCOMPARE(catalogue.maLines.size(), 11);
        QCOMPARE(catalogue.hlThresh.value(u"ADX"_s), (HlThresh{40, 25, 20}));

        const StrategyEditorDef d = buildStrategyEditorDefFromSettings(userDocs());
        QCOMPARE(d.rsiPeriod, 9);
        QCOMPARE(d.dmiPeriod, 11);
        QCOMPARE(d.adxPeriod, 21); // a numeric text counts as a number
        QCOMPARE(d.bwiPeriod, 20);
        QCOMPARE(d.maLines.at(2), 16);
        QCOMPARE(d.hlThresh.value(u"RSI"_s), (HlThresh{75, 50, 25}));
        // Unlabelled lines take their role from their price; a missing middle keeps its fallback.
        QCOMPARE(d.hlThresh.value(u"STOCHASTIC"_s), (HlThresh{85, 50, 15}));
        // The user removed every line: the fallbacks stay.
        QCOMPARE(d.hlThresh.value(u"CCI"_s), (HlThresh{100, 0, -100}));
        // An older role name ("기준선") is the middle line.
        QCOMPARE(d.hlThresh.value(u"MACD"_s), (HlThresh{std::nullopt, 0.5, std::nullopt}));
        QVERIFY(!d.hlThresh.contains(u"DISPARITY"_s));
        QCOMPARE(d.hlThresh.size(), 14);

        // A request's parameters are laid over the stored ones.
        const auto withRequest = overlayIndicatorParams(userDocs(), obj("{'RSI': {'length': 5}}"));
        QCOMPARE(buildStrategyEditorDefFromSettings(withRequest).rsiPeriod, 5);
    }

    void periodsAndLabelsOfKeys_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("period");
        QTest::addColumn<QString>("label");
        QTest::newRow("RSI") << u"RSI"_s << 9 << u"9"_s;
        QTest::newRow("MACD") << u"MACD"_s << 12 << u"12/26/9"_s;
        QTest::newRow("Stochastic") << u"STOCHASTIC"_s << 14 << u"14/3"_s;
        QTest::newRow("MA slots") << u"MA"_s << 5 << u"5/12/16/20/26/34/50/60/72/90/120"_s;
        QTest::newRow("EMA first four") << u"EMA"_s << 5 << u"5/12/16/20"_s;
        QTest::newRow("Bollinger") << u"BOLLINGER"_s << 20 << u"20(σ2)"_s;
        QTest::newRow("new high") << u"NEW_HIGH"_s << 9 << u"9"_s;
        QTest::newRow("volume") << u"VOLUME"_s << 14 << QString();
        QTest::newRow("unknown key") << u"ATR"_s << 14 << QString();
    }
    void periodsAndLabelsOfKeys() {
        QFETCH(QString, key);
        QFETCH(int, period);
        QFETCH(QString, label);
        const StrategyEditorDef d = buildStrategyEditorDefFromSettings(userDocs());
        QCOMPARE(getIndicatorPrimaryPeriod(key, d), period);
        QCOMPARE(formatIndicatorPeriodLabel(key, d), label);
    }

    void fieldGrammar_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("period");
        QTest::addColumn<double>("number");
        auto row = [](const char* f, FieldKind k, int p = 0, double n = 0) {
            QTest::newRow(f) << QString::fromLatin1(f) << int(k) << p << n;
        };
        row("NONE", FieldKind::None);
        row("HIGH_PRICE", FieldKind::Price);
        row("HL_UNDER", FieldKind::Role);
        row("K_-60", FieldKind::Number, 0, -60);
        row("K_72.5", FieldKind::Number, 0, 72.5);
        row("OVERSOLD_NEG80", FieldKind::Number, 0, -80);
        row("ADX_15", FieldKind::Number, 0, 15);
        row("ADX_VALUE", FieldKind::ValueLine);
        row("NEW_PSY_VALUE_9", FieldKind::ValueLine, 9);
        row("INVEST_PSY_VALUE", FieldKind::ValueLine);
        row("VOLUME_VALUE", FieldKind::Line);
        row("MACD_LINE", FieldKind::Line);
        row("DISPARITY20", FieldKind::Disparity, 20);
        row("MA3", FieldKind::Ma, 3);
        row("EMA60", FieldKind::Ema, 60);
        row("DC_MIDDLE_20", FieldKind::DcMiddle, 20);
        row("NL_PRIOR_9", FieldKind::PriorLow, 9);
        row("CLOSE_MAX_33", FieldKind::CloseMax, 33);
        row("DC_UPPER_x", FieldKind::Unknown);
        row("K_abc", FieldKind::Unknown);
        row("MA0", FieldKind::Unknown);
    }
    void fieldGrammar() {
        QFETCH(QString, field);
        QFETCH(int, kind);
        QFETCH(int, period);
        QFETCH(double, number);
        const ParsedField f = parseConditionField(field);
        QCOMPARE(int(f.kind), kind);
        QCOMPARE(f.period.value_or(0), period);
        if (f.kind == FieldKind::Number) QCOMPARE(f.number, number);
        QCOMPARE(fieldPeriod(u"K_70"_s), std::nullopt); // thresholds never yield a period
    }

    void newConditions() {
        const StrategyEditorDef d = buildStrategyEditorDefFromSettings({});
        const ConditionDSL rsi = makeCondition(u"RSI"_s, ConditionSide::Buy, d);
        QCOMPARE(rsi.toJson(),
                 obj("{'indicatorType': 'RSI', 'conditionType': 'CROSS_UP', 'leftField': 'RSI_VALUE',"
                     " 'rightField': 'HL_OVER', 'candleRange': 1, 'valuePeriodOverride': false,"
                     " 'thresholdOverride': false, 'rightPeriodOverride': false}"));

        const ConditionDSL dc = makeCondition(u"DONCHIAN"_s, ConditionSide::Sell, d);
        QCOMPARE(dc.conditionType, u"CROSS_DOWN"_s);
        QCOMPARE(dc.left(), u"CLOSE_PRICE"_s);
        QCOMPARE(dc.right(), u"DC_LOWER_20"_s);

        const ConditionDSL nh = makeCondition(u"NEW_HIGH"_s, ConditionSide::Buy, d);
        QCOMPARE(nh.period, 9);
        QCOMPARE(nh.right(), u"NH_PRIOR_9"_s);

        QCOMPARE(makeCondition(u"DISPARITY"_s, ConditionSide::Buy, d).left(), u"DISPARITY5"_s);
        const ConditionDSL unknown = makeCondition(u"ATR"_s, ConditionSide::Buy, d);
        QCOMPARE(unknown.left(), u"NONE"_s);
        QCOMPARE(unknown.right(), u"NONE"_s);
    }

    void fieldListsCarryTheUsersNumbers() {
        const StrategyEditorDef d = buildStrategyEditorDefFromSettings(userDocs());
        const auto buy = getConditionFieldOptions(u"RSI"_s, d, ConditionSide::Buy);
        QCOMPARE(buy, (QList<FieldOption>{{u"NONE"_s, u"선택안함"_s},
                                          {u"RSI_VALUE"_s, u"RSI 라인(9일)"_s},
                                          {u"HL_OVER"_s, u"과열진입(75)"_s},
                                          {u"HL_MID"_s, u"중앙선(50)"_s},
                                          {u"HL_UNDER"_s, u"침체이탈(25)"_s}}));
        QCOMPARE(conditionFieldLabel(u"RSI"_s, u"HL_UNDER"_s, d, ConditionSide::Sell), u"침체진입(25)"_s);
        QCOMPARE(conditionFieldLabel(u"DISPARITY"_s, u"HL_MID"_s, d, ConditionSide::Buy), u"중앙선(100)"_s);
        QCOMPARE(conditionFieldLabel(u"DMI"_s, u"MDI"_s, d, ConditionSide::Buy), u"DI-(11일)"_s);
        QCOMPARE(conditionFieldLabel(u"BOLLINGER"_s, u"UPPER_BAND"_s, d, ConditionSide::Buy),
                 u"상단밴드(20일, σ2)"_s);

        // A new-high condition offers its own period among 5, 9, 10, 20, 55.
        ConditionDSL nh = cond(u"NEW_HIGH"_s, u"CROSS_UP"_s, u"CLOSE_PRICE"_s, u"NH_PRIOR_33"_s);
        nh.period = 33;
        QStringList values;
        for (const auto& o : getConditionFieldOptions(u"NEW_HIGH"_s, d, ConditionSide::Buy, &nh))
            values.push_back(o.value);
        QCOMPARE(values, (QStringList{u"NONE"_s, u"CLOSE_PRICE"_s, u"HIGH_PRICE"_s, u"OPEN_PRICE"_s,
                                      u"NH_PRIOR_5"_s, u"NH_PRIOR_9"_s, u"NH_PRIOR_10"_s, u"NH_PRIOR_20"_s,
                                      u"NH_PRIOR_33"_s, u"NH_PRIOR_55"_s}));
    }

    void maSlotFields() {
        const StrategyEditorDef d = buildStrategyEditorDefFromSettings(userDocs());
        QCOMPARE(resolveMaDslFieldPeriod(u"MA3"_s, d), 16);
        QCOMPARE(formatMaDslFieldLabel(u"MA3"_s, d), u"MA16일"_s);
        QCOMPARE(resolveMaDslFieldPeriod(u"EMA2"_s, d), 12);
        QCOMPARE(resolveMaDslFieldPeriod(u"MA60"_s, d), 60);
        QCOMPARE(resolveMaDslFieldPeriod(u"MACD_LINE"_s, d), std::nullopt);
        // An older period field stays selectable with its period label.
        const ConditionDSL c = cond(u"MA"_s, u"GT"_s, u"CLOSE_PRICE"_s, u"MA60"_s);
        QCOMPARE(conditionFieldLabel(u"MA"_s, u"MA60"_s, d, ConditionSide::Buy, &c), u"MA60일"_s);
        QCOMPARE(conditionFieldLabel(u"MA"_s, u"MA60"_s, d, ConditionSide::Buy), QString());
    }

    void typingThresholds() {
        const StrategyEditorDef d = buildStrategyEditorDefFromSettings({});
        const ConditionDSL base = makeCondition(u"RSI"_s, ConditionSide::Buy, d);

        const ConditionDSL same = setConditionThreshold(base, 70, d);
        QCOMPARE(same.right(), u"HL_OVER"_s);
        QVERIFY(!same.isThresholdOverridden());

        const ConditionDSL own = setConditionThreshold(base, 72, d);
        QCOMPARE(own.right(), u"K_72"_s);
        QCOMPARE(own.targetValue, 72.0);
        QVERIFY(own.isThresholdOverridden());
        QCOMPARE(getConditionThreshold(own, d), 72.0);

        const ConditionDSL back = setConditionThreshold(own, 70.00005, d);
        QCOMPARE(back.right(), u"HL_OVER"_s);
        QCOMPARE(back.targetValue, std::nullopt);

        QCOMPARE(setConditionThreshold(base, 150, d).right(), u"K_100"_s); // RSI input bound
        ConditionDSL cci = makeCondition(u"CCI"_s, ConditionSide::Buy, d);
        QCOMPARE(setConditionThreshold(cci, 12.5, d).right(), u"K_12.5"_s); // the one key with decimals
        // Not a threshold operand: nothing to type.
        ConditionDSL stoch = makeCondition(u"STOCHASTIC"_s, ConditionSide::Buy, d);
        QCOMPARE(setConditionThreshold(stoch, 30, d), stoch);
    }

    void choosingOperands() {
        const StrategyEditorDef d = buildStrategyEditorDefFromSettings({});
        const ConditionDSL base = makeCondition(u"RSI"_s, ConditionSide::Buy, d);
        const ConditionDSL constant = chooseRightOperand(base, u"OVERSOLD_30"_s, d);
        QCOMPARE(constant.targetValue, 30.0);
        QVERIFY(constant.isThresholdOverridden());
        const ConditionDSL role = chooseRightOperand(constant, u"HL_MID"_s, d);
        QCOMPARE(role.targetValue, std::nullopt);
        QVERIFY(!role.isThresholdOverridden());

        const ConditionDSL left = chooseLeftOperand(base, u"RSI_VALUE"_s, d);
        QCOMPARE(left.left(), u"RSI_VALUE_14"_s);
        QCOMPARE(left.period, 14);
        QVERIFY(left.isValuePeriodOverridden());

        const ConditionDSL nh =
            chooseRightOperand(makeCondition(u"NEW_HIGH"_s, ConditionSide::Buy, d), u"NH_PRIOR_20"_s, d);
        QCOMPARE(nh.period, 20);
        QCOMPARE(nh.right(), u"NH_PRIOR_20"_s);
        QCOMPARE(getConditionValuePeriod(nh, d), 20);
    }

    void typingPeriods() {
        const StrategyEditorDef d = buildStrategyEditorDefFromSettings({});
        const ConditionDSL rsi =
            setConditionValuePeriod(makeCondition(u"RSI"_s, ConditionSide::Buy, d), 600, d);
        QCOMPARE(rsi.period, 500);
        QCOMPARE(rsi.left(), u"RSI_VALUE_500"_s);
        QCOMPARE(getConditionValuePeriod(rsi, d), 500);

        const ConditionDSL nh =
            setConditionValuePeriod(makeCondition(u"NEW_LOW"_s, ConditionSide::Sell, d), 20.4, d);
        QCOMPARE(nh.right(), u"NL_PRIOR_20"_s);
        QVERIFY(nh.isValuePeriodOverridden());

        ConditionDSL dc = makeCompositeCondition(u"DONCHIAN"_s, ConditionSide::Buy, d);
        dc.rightField = u"DC_LOWER_20"_s; // the user chose the lower line of element 2
        dc = setConditionRightPeriod(dc, 30);
        QCOMPARE(dc.right(), u"DC_LOWER_30"_s);
        QCOMPARE(getConditionRightPeriod(dc, d), 30);

        QCOMPARE(offeredValuePeriods(makeCondition(u"RSI"_s, ConditionSide::Buy, d), d),
                 (QList<int>{5, 7, 9, 10, 12, 13, 14, 20, 21, 26, 28, 50, 60, 120}));
    }

    void switchingConditionTypes() {
        const StrategyEditorDef d = buildStrategyEditorDefFromSettings({});
        const ConditionDSL rsi = makeCondition(u"RSI"_s, ConditionSide::Buy, d);
        const ConditionDSL hold = applyCondTypeDefaults(rsi, u"HOLD_N_DAYS"_s, d);
        QCOMPARE(hold.left(), u"NONE"_s);
        QCOMPARE(hold.right(), u"NONE"_s);
        QCOMPARE(hold.holdDays, 3);
        // Back to a comparison: the operands return to the key's defaults.
        const ConditionDSL gt = applyCondTypeDefaults(hold, u"GT"_s, d);
        QCOMPARE(gt.left(), u"RSI_VALUE"_s);
        QCOMPARE(gt.right(), u"HL_OVER"_s);
        // An own threshold number survives a switch between comparisons.
        QCOMPARE(applyCondTypeDefaults(setConditionThreshold(rsi, 72, d), u"LT"_s, d).right(), u"K_72"_s);

        const ConditionDSL lowest =
            applyCondTypeDefaults(makeCondition(u"STOCHASTIC"_s, ConditionSide::Buy, d), u"LOWEST_LTE"_s, d);
        QCOMPARE(lowest.left(), u"STOCH_K"_s);
        QCOMPARE(lowest.right(), u"HL_UNDER"_s);
        QCOMPARE(lowest.lookbackPeriod, 20);

        const ConditionDSL slope = applyCondTypeDefaults(rsi, u"SLOPE_UP"_s, d);
        QCOMPARE(slope.right(), u"NONE"_s);
        QCOMPARE(slope.slopePeriod, 3);

        const ConditionDSL ich = makeCondition(u"ICHIMOKU"_s, ConditionSide::Buy, d);
        QCOMPARE(applyCondTypeDefaults(ich, u"ABOVE_CLOUD"_s, d).left(), u"NONE"_s);
        QCOMPARE(applyCondTypeDefaults(ich, u"SPAN1_GT_SPAN2"_s, d).right(), u"LEADING_SPAN2"_s);
        QCOMPARE(applyCondTypeDefaults(ich, u"LAGGING_LT_PRICE"_s, d).left(), u"LAGGING_SPAN"_s);
        QCOMPARE(applyCondTypeDefaults(rsi, u"DIFF_LT"_s, d).compareValue, 0.0);

        QCOMPARE(conditionTypesForKey(u"ICHIMOKU"_s).size(), 26);
        QCOMPARE(conditionTypesForKey(u"BWI"_s).last(), u"LOWEST_GTE"_s);
        QCOMPARE(conditionTypesForKey(u"ATR"_s), COMMON_CONDITION_TYPES());
    }

    void thresholdsShown() {
        const StrategyEditorDef d = buildStrategyEditorDefFromSettings(userDocs());
        // An older numeric threshold that still inherits shows the role it stands for.
        QCOMPARE(getConditionThreshold(cond(u"RSI"_s, u"GT"_s, u"RSI_VALUE"_s, u"K_74"_s), d), 75.0);
        QCOMPARE(inferThresholdSymbolFromLegacy(u"RSI"_s, 49, d), u"HL_MID"_s);
        QCOMPARE(getConditionThreshold(cond(u"RSI"_s, u"LTE"_s, u"RSI_VALUE"_s, u"OVERSOLD_30"_s), d), 30.0);
        QCOMPARE(getConditionThreshold(cond(u"ADX"_s, u"LT"_s, u"ADX_VALUE"_s, u"HL_MID"_s), d), 25.0);
        QCOMPARE(getConditionThreshold(cond(u"OBV"_s, u"GT"_s, u"OBV_LINE"_s, u"OBV_SIGNAL"_s), d),
                 std::nullopt);
        QCOMPARE(resolveRoleThreshold(u"OBV"_s, u"HL_UNDER"_s, d), -100.0);
    }

    void compositeConditions() {
        StrategyEditorDef d = buildStrategyEditorDef();
        ConditionDSL c = makeCompositeCondition(u"RSI"_s, ConditionSide::Buy, d);
        QCOMPARE(c.left(), u"RSI_VALUE_9"_s);
        QCOMPARE(c.right(), u"RSI_VALUE_20"_s);
        QCOMPARE(c.leftCandleType, u"1m"_s);
        d.rsiPeriod = 14;
        c = makeCompositeCondition(u"RSI"_s, ConditionSide::Sell, d);
        QCOMPARE(c.left(), u"RSI_VALUE_14"_s);
        QCOMPARE(c.right(), u"RSI_VALUE_28"_s);
        QCOMPARE(c.conditionType, u"CROSS_DOWN"_s);
        QCOMPARE(makeCompositeCondition(u"DISPARITY"_s, ConditionSide::Buy, d).right(), u"DISPARITY20"_s);

        // Reading stored conditions.
        const ConditionDSL pair =
            normalizeCompositeCondition(cond(u"RSI"_s, u"CROSS_UP"_s, u"RSI_VALUE_9"_s, u"RSI_VALUE_20"_s));
        QVERIFY(pair.isComposite());
        QCOMPARE(pair.leftPeriod, 9);
        QCOMPARE(pair.rightPeriod, 20);
        ConditionDSL withThreshold = pair;
        withThreshold.rightField = u"K_70"_s;
        const ConditionDSL simple = normalizeCompositeCondition(withThreshold);
        QVERIFY(!simple.isComposite());
        QCOMPARE(simple.leftPeriod, std::nullopt);
        const ConditionDSL donchian =
            normalizeCompositeCondition(cond(u"MA"_s, u"GT"_s, u"DC_UPPER_9"_s, u"DC_LOWER_20"_s));
        QCOMPARE(donchian.indicatorType, u"DONCHIAN"_s);
        QVERIFY(donchian.isComposite());
        QCOMPARE(donchian.right(), u"DC_LOWER_20"_s); // the chosen side is kept
        QVERIFY(!normalizeCompositeCondition(cond(u"RSI"_s, u"GT"_s, u"RSI_VALUE_9"_s, u"RSI_VALUE_9"_s))
                     .isComposite());

        QCOMPARE(compositeDisplayName(u"CCI"_s), u"CCI + CCI"_s);
        QCOMPARE(compositeElementFieldLabel(u"DONCHIAN"_s, 2, 20), u"20일 장기 고가선"_s);
        QCOMPARE(compositeElementFieldLabel(u"RSI"_s, 1, 9), u"RSI 1 라인(9일)"_s);
        ConditionDSL tf = pair;
        tf.leftCandleType = u"5m"_s;
        tf.rightCandleType = u"1h"_s;
        QCOMPARE(compositeTimeframeSuffix(tf), u" [5m/1h]"_s);
    }

    void newHighAndLowConditions() {
        ConditionDSL gte = cond(u"NEW_HIGH"_s, u"GTE"_s, u"CLOSE_PRICE"_s, u"NH_PRIOR_20"_s);
        QCOMPARE(migratePriceExtremeCondition(gte).conditionType, u"CROSS_UP"_s);
        const ConditionDSL dc =
            migratePriceExtremeCondition(cond(u"NEW_HIGH"_s, u"GTE"_s, u"CLOSE_PRICE"_s, u"DC_UPPER_20"_s));
        QCOMPARE(dc.right(), u"NH_PRIOR_20"_s);
        QCOMPARE(dc.conditionType, u"CROSS_UP"_s);
        // The bar's own high against the line is a level check and stays one.
        QCOMPARE(
            migratePriceExtremeCondition(cond(u"NEW_HIGH"_s, u"GTE"_s, u"HIGH_PRICE"_s, u"NH_PRIOR_20"_s))
                .conditionType,
            u"GTE"_s);
        ConditionDSL composite = cond(u"NEW_LOW"_s, u"LTE"_s, u"CLOSE_PRICE"_s, u"NL_PRIOR_9"_s);
        composite.composite = true;
        composite.leftPeriod = 12;
        const ConditionDSL simple = migratePriceExtremeCondition(composite);
        QVERIFY(!simple.isComposite());
        QCOMPARE(simple.period, 12);
        QCOMPARE(simple.conditionType, u"CROSS_DOWN"_s);

        ConditionDSL odd = cond(u"NEW_LOW"_s, u"LT"_s, u"MA3"_s, u"DC_LOWER_700"_s);
        const ConditionDSL synced = syncPriceExtremeSimpleFields(odd);
        QCOMPARE(synced.left(), u"CLOSE_PRICE"_s);
        QCOMPARE(synced.right(), u"NL_PRIOR_500"_s);
        QCOMPARE(synced.period, 500);
        QCOMPARE(priceExtremeLineLabel(u"NEW_LOW"_s, 20), u"20일 신저가선"_s);
    }

    void candleRanges() {
        ConditionDSL c = cond(u"RSI"_s, u"GT"_s, u"RSI_VALUE"_s, u"HL_OVER"_s);
        QCOMPARE(candleRangeWindowBars(c), 1);
        QCOMPARE(formatCandleRangeClause(c), QString());
        c.candleRangeMode = u"EXISTS_IN"_s;
        QCOMPARE(candleRangeWindowBars(c), 4);
        c.candleRange = 1;
        QCOMPARE(candleRangeWindowBars(c), 2);
        c = setCandleRangeMode(c, CandleRangeMode::NotExistsIn);
        QCOMPARE(c.candleRange, 4);
        QCOMPARE(formatCandleRangeClause(c), u"최근 4봉 내 미존재 · "_s);
        c = setCandleRangeWindow(c, 7);
        QCOMPARE(formatCandleRangeClause(setCandleRangeMode(c, CandleRangeMode::ExistsIn)),
                 u"최근 7봉 내 "_s);
        QCOMPARE(setCandleRangeWindow(c, 1).candleRange, 4);
        QCOMPARE(setCandleRangeMode(c, CandleRangeMode::Current).candleRange, 1);
    }

    void sentences_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("sentence");
        QTest::newRow("GTE") << u"GTE"_s << u"RSI 라인이(가) 과열진입 이상인 경우"_s;
        QTest::newRow("CROSS_DOWN") << u"CROSS_DOWN"_s
                                    << u"RSI 라인이(가) 과열진입을(를) 하향 돌파하는 경우"_s;
        QTest::newRow("SLOPE_UP") << u"SLOPE_UP"_s << u"RSI 라인이(가) 최근 5봉 동안 상승 추세인 경우"_s;
        QTest::newRow("DIFF_LT") << u"DIFF_LT"_s << u"RSI 라인과(와) 과열진입의 차이가 0.5보다 작은 경우"_s;
        QTest::newRow("HOLD") << u"HOLD_N_DAYS"_s << u"조건이 3봉 연속 유지되는 경우"_s;
        QTest::newRow("LOWEST_GTE") << u"LOWEST_GTE"_s
                                    << u"최근 20봉 동안 RSI 라인의 최저값이 과열진입 이상인 경우"_s;
        QTest::newRow("IN_CLOUD") << u"IN_CLOUD"_s << u"가격이 일목균형표 구름 안에 있는 경우"_s;
        QTest::newRow("unknown") << u"BETWEEN"_s << QString();
    }
    void sentences() {
        QFETCH(QString, type);
        QFETCH(QString, sentence);
        ConditionDSL c = cond(u"RSI"_s, type, u"RSI_VALUE"_s, u"HL_OVER"_s);
        c.slopePeriod = 5;
        c.compareValue = 0.5;
        QCOMPARE(conditionSentence(c, u"RSI 라인"_s, u"과열진입"_s), sentence);
    }
};

QTEST_GUILESS_MAIN(ConditionVocabularyTest)
#include "ConditionVocabularyTest.moc"
