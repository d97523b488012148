#include "core/strategy/conditions/CompositeConditions.h"

#include "core/strategy/StrategyTimeframes.h"
#include "core/strategy/conditions/ConditionFields.h"

#include <algorithm>
#include <cmath>

namespace kx::strategy {

namespace {

using namespace Qt::StringLiterals;

QString u8(const char* text) {
    return QString::fromUtf8(text);
}

int clampPeriod(int p) {
    return std::clamp(p, kMinValuePeriod, kMaxValuePeriod);
}

bool isDonchianField(const QString& field) {
    const auto k = parseConditionField(field).kind;
    return k == FieldKind::DcUpper || k == FieldKind::DcLower || k == FieldKind::DcMiddle;
}

// A value field of `key` that names its own period ("RSI_VALUE_9", "DISPARITY20").
std::optional<int> ownValueFieldPeriod(const QString& key, const QString& field) {
    const ParsedField f = parseConditionField(field);
    if (key == "DISPARITY"_L1) return f.kind == FieldKind::Disparity ? f.period : std::nullopt;
    if (f.kind == FieldKind::ValueLine && f.name == valueLineField(key)) return f.period;
    // Keys without a value line of their own use "{key}_VALUE_{n}".
    const QString prefix = key + u"_VALUE_"_s;
    if (valueLineField(key).isEmpty() && field.startsWith(prefix)) return fieldPeriod(field);
    return std::nullopt;
}

QString compositeLabel(const QString& key) {
    for (const auto& item : COMPOSITE_INDICATOR_ITEMS())
        if (item.key == key) return item.label;
    if (const auto* k = findStrategyIndicatorKey(key); k && !k->paletteLabel.isEmpty())
        return k->paletteLabel;
    return key;
}

} // namespace

const QList<CompositeIndicatorItem>& COMPOSITE_INDICATOR_ITEMS() {
    static const QList<CompositeIndicatorItem> items = {
        {u"DONCHIAN"_s, u8("돈치안 채널"), u8("단기·장기 고가/저가 채널 비교 (9·20일)")},
        {u"RSI"_s, u"RSI"_s, u8("RSI 기간 교차")},
        {u"CCI"_s, u"CCI"_s, u8("CCI 기간 교차")},
        {u"ADX"_s, u"ADX"_s, u8("ADX 기간 교차")},
        {u"WILLIAMS_R"_s, u"Williams %R"_s, u8("Williams %R 교차")},
        {u"TRIX"_s, u"TRIX"_s, u8("TRIX 기간 교차")},
        {u"VR"_s, u"VR"_s, u8("VR 기간 교차")},
        {u"PSYCHOLOGICAL"_s, u8("심리도"), u8("심리도 기간 교차")},
        {u"INVEST_PSYCHOLOGICAL"_s, u8("투자심리도"), u8("투자심리도 교차")},
        {u"DISPARITY"_s, u8("이격도"), u8("이격도 기간 교차")},
    };
    return items;
}

CompositePeriods compositeDefaultPeriods(const QString& key, const StrategyEditorDef& def) {
    const int p = getIndicatorPrimaryPeriod(key, def);
    auto twice = [p](int floor) { return CompositePeriods{p, std::max(2 * p, floor)}; };
    if (key == "DONCHIAN"_L1) return {9, 20};
    if (key == "RSI"_L1) return twice(20);
    if (key == "CCI"_L1) return twice(26);
    if (key == "ADX"_L1) return twice(28);
    if (key == "WILLIAMS_R"_L1) return twice(28);
    if (key == "TRIX"_L1) return twice(24);
    if (key == "VR"_L1) return twice(20);
    if (key == "PSYCHOLOGICAL"_L1) return twice(24);
    if (key == "NEW_PSYCHOLOGICAL"_L1) return twice(20);
    if (key == "INVEST_PSYCHOLOGICAL"_L1) return twice(20);
    if (key == "DISPARITY"_L1) return {def.dispShort, def.dispMid};
    return {9, 20};
}

QString compositeElementField(const QString& key, int period) {
    const QString n = QString::number(period);
    if (key == "DONCHIAN"_L1) return u"DC_UPPER_"_s + n;
    if (key == "DISPARITY"_L1) return u"DISPARITY"_s + n;
    const QString line = valueLineField(key);
    return (line.isEmpty() ? key + u"_VALUE"_s : line) + u'_' + n;
}

ConditionDSL makeCompositeCondition(const QString& key, ConditionSide side, const StrategyEditorDef& def,
                                    const QString& leftCandleType, const QString& rightCandleType) {
    ConditionDSL c;
    c.indicatorType = key;
    c.conditionType = side == ConditionSide::Buy ? u"CROSS_UP"_s : u"CROSS_DOWN"_s;
    c.composite = true;
    const CompositePeriods p = compositeDefaultPeriods(key, def);
    c.leftPeriod = p.shortPeriod;
    c.rightPeriod = p.longPeriod;
    c.leftCandleType = leftCandleType.isEmpty() ? DEFAULT_START_CANDLE : leftCandleType;
    c.rightCandleType = rightCandleType.isEmpty() ? DEFAULT_START_CANDLE : rightCandleType;
    c.candleRange = 1;
    c.valuePeriodOverride = false;
    c.rightPeriodOverride = false;
    c.thresholdOverride = false;
    return syncCompositeFields(c);
}

ConditionDSL syncCompositeFields(const ConditionDSL& condition) {
    ConditionDSL c = condition;
    const QString& key = c.indicatorType;
    if (key == "DONCHIAN"_L1) {
        if (!c.leftPeriod) c.leftPeriod = 9;
        if (!c.rightPeriod) c.rightPeriod = 20;
        if (c.left().isEmpty() || c.left() == "NONE"_L1)
            c.leftField = compositeElementField(key, *c.leftPeriod);
        if (c.right().isEmpty() || c.right() == "NONE"_L1)
            c.rightField = compositeElementField(key, *c.rightPeriod);
    } else {
        if (!c.leftPeriod)
            if (const auto n = ownValueFieldPeriod(key, c.left())) c.leftPeriod = n;
        if (!c.rightPeriod)
            if (const auto n = ownValueFieldPeriod(key, c.right())) c.rightPeriod = n;
        if (c.leftPeriod && c.rightPeriod) {
            c.leftField = compositeElementField(key, *c.leftPeriod);
            c.rightField = compositeElementField(key, *c.rightPeriod);
        }
    }
    c.leftCandleType = c.leftCandleType ? normalizeStartCandleType(*c.leftCandleType) : DEFAULT_START_CANDLE;
    c.rightCandleType =
        c.rightCandleType ? normalizeStartCandleType(*c.rightCandleType) : DEFAULT_START_CANDLE;
    c.period.reset();
    return c;
}

ConditionDSL normalizeCompositeCondition(const ConditionDSL& condition) {
    ConditionDSL c = migratePriceExtremeCondition(condition);
    if (isPriceExtremeKey(c.indicatorType)) return c;
    if (c.isComposite() && (isThresholdField(c.left()) || isThresholdField(c.right()))) {
        c.composite = false;
        c.leftPeriod.reset();
        c.rightPeriod.reset();
        return c;
    }
    if (c.isComposite()) return syncCompositeFields(c);
    if (isDonchianField(c.left()) && isDonchianField(c.right())) {
        const auto a = fieldPeriod(c.left()), b = fieldPeriod(c.right());
        if (a && b && *a != *b) {
            c.indicatorType = u"DONCHIAN"_s;
            c.composite = true;
            c.leftPeriod = *a;
            c.rightPeriod = *b;
            return syncCompositeFields(c);
        }
        return c;
    }
    const auto a = ownValueFieldPeriod(c.indicatorType, c.left());
    const auto b = ownValueFieldPeriod(c.indicatorType, c.right());
    if (a && b && *a != *b) {
        c.composite = true;
        c.leftPeriod = *a;
        c.rightPeriod = *b;
        return syncCompositeFields(c);
    }
    return c;
}

ConditionDSL switchCompositeKey(const ConditionDSL& condition, const QString& key,
                                const StrategyEditorDef& def) {
    ConditionDSL c = condition;
    c.indicatorType = key;
    c.composite = true;
    const CompositePeriods p = compositeDefaultPeriods(key, def);
    c.leftPeriod = p.shortPeriod;
    c.rightPeriod = p.longPeriod;
    c.leftField.reset();
    c.rightField.reset();
    c.valuePeriodOverride = false;
    c.rightPeriodOverride = false;
    c.thresholdOverride = false;
    c.targetValue.reset();
    return syncCompositeFields(c);
}

QString compositeDisplayName(const QString& key) {
    if (key == "DONCHIAN"_L1) return u8("돈치안 채널 (9·20일)");
    const QString label = compositeLabel(key);
    return label + u" + "_s + label;
}

QString compositeElementName(const QString& key, int element) {
    if (key == "DONCHIAN"_L1) return element == 1 ? u8("채널 단기") : u8("채널 장기");
    return compositeLabel(key) + u' ' + QString::number(element);
}

QString compositeElementFieldLabel(const QString& key, int element, int period) {
    if (key == "DONCHIAN"_L1)
        return QString::number(period) + (element == 1 ? u8("일 단기 고가선") : u8("일 장기 고가선"));
    return compositeElementName(key, element) + u8(" 라인(") + QString::number(period) + u8("일)");
}

QList<FieldOption> compositeDonchianFieldOptions(const QList<int>& periods) {
    QList<FieldOption> out;
    for (int n : periods) {
        out.push_back({u"DC_UPPER_"_s + QString::number(n), QString::number(n) + u8("일 최고가선")});
        out.push_back({u"DC_LOWER_"_s + QString::number(n), QString::number(n) + u8("일 최저가선")});
    }
    return out;
}

QString compositePeriodSummary(int shortPeriod, int longPeriod) {
    return QString::number(shortPeriod) + u" / "_s + QString::number(longPeriod);
}

QString compositeTimeframeSuffix(const ConditionDSL& condition) {
    const QString l = normalizeStartCandleType(condition.leftCandleType.value_or(QString()));
    const QString r = normalizeStartCandleType(condition.rightCandleType.value_or(QString()));
    if (l == r) return u" ["_s + l + u']';
    return u" ["_s + l + u'/' + r + u']';
}

// ---- new-high and new-low ----------------------------------------------------------------

bool isPriceExtremeKey(const QString& key) {
    return key == "NEW_HIGH"_L1 || key == "NEW_LOW"_L1;
}

ConditionDSL syncPriceExtremeSimpleFields(const ConditionDSL& condition) {
    ConditionDSL c = condition;
    const bool high = c.indicatorType == "NEW_HIGH"_L1;
    int period = 9;
    if (c.period && *c.period > 0)
        period = *c.period;
    else if (const auto r = fieldPeriod(c.right()))
        period = *r;
    else if (const auto l = fieldPeriod(c.left()))
        period = *l;
    period = clampPeriod(period);
    c.period = period;
    c.rightField = (high ? u"NH_PRIOR_"_s : u"NL_PRIOR_"_s) + QString::number(period);
    if (parseConditionField(c.left()).kind != FieldKind::Price) c.leftField = u"CLOSE_PRICE"_s;
    c.composite.reset();
    c.leftPeriod.reset();
    c.rightPeriod.reset();
    c.leftCandleType.reset();
    c.rightCandleType.reset();
    return c;
}

ConditionDSL migratePriceExtremeCondition(const ConditionDSL& condition) {
    if (!isPriceExtremeKey(condition.indicatorType)) return condition;
    ConditionDSL c = condition;
    const bool high = c.indicatorType == "NEW_HIGH"_L1;
    if (c.isComposite()) {
        c.period = c.leftPeriod.value_or(c.rightPeriod.value_or(9));
        c.composite.reset();
        c.leftPeriod.reset();
        c.rightPeriod.reset();
    }
    const ParsedField right = parseConditionField(c.right());
    if ((right.kind == FieldKind::DcUpper || right.kind == FieldKind::DcLower) && right.period)
        c.rightField = (high ? u"NH_PRIOR_"_s : u"NL_PRIOR_"_s) + QString::number(*right.period);
    const FieldKind prior = high ? FieldKind::PriorHigh : FieldKind::PriorLow;
    const bool rightIsPrior = parseConditionField(c.right()).kind == prior;
    if (!rightIsPrior) {
        if (high && c.conditionType == "CROSS_UP"_L1) c.conditionType = u"GTE"_s;
        if (!high && c.conditionType == "CROSS_DOWN"_L1) c.conditionType = u"LTE"_s;
    } else if (c.left() == "CLOSE_PRICE"_L1) {
        if (high && c.conditionType == "GTE"_L1) c.conditionType = u"CROSS_UP"_s;
        if (!high && c.conditionType == "LTE"_L1) c.conditionType = u"CROSS_DOWN"_s;
    }
    return c;
}

QString priceExtremeLineLabel(const QString& key, int period) {
    return QString::number(period) + (key == "NEW_LOW"_L1 ? u8("일 신저가선") : u8("일 신고가선"));
}

QString priceExtremePeriodEditorTitle(const QString& key) {
    return key == "NEW_LOW"_L1 ? u8("신저가 기간 (봉)") : u8("신고가 기간 (봉)");
}

} // namespace kx::strategy
