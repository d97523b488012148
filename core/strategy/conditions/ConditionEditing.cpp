#include "core/strategy/conditions/ConditionEditing.h"

#include "core/strategy/conditions/CompositeConditions.h"
#include "core/strategy/conditions/ConditionFields.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace kx::strategy {

namespace {

using namespace Qt::StringLiterals;

bool isComparisonType(const QString& t) {
    static const QStringList types = {u"GT"_s,  u"LT"_s,       u"GTE"_s,        u"LTE"_s,     u"EQ"_s,
                                      u"NEQ"_s, u"CROSS_UP"_s, u"CROSS_DOWN"_s, u"DIFF_GT"_s, u"DIFF_LT"_s};
    return types.contains(t);
}

bool offersRoles(const QList<FieldOption>& options) {
    return std::any_of(options.begin(), options.end(),
                       [](const FieldOption& o) { return isThresholdRole(o.value); });
}

// An operand the key can use: offered by its list, or a threshold number on a key with roles.
bool isUsableOperand(const QString& field, const QList<FieldOption>& options) {
    if (field.isEmpty() || field == "NONE"_L1) return false;
    for (const auto& o : options)
        if (o.value == field) return true;
    return thresholdFieldNumber(field).has_value() && offersRoles(options);
}

// The left field is the key's value line, bare or with a period.
bool isOwnValueLine(const QString& key, const QString& field) {
    const QString line = valueLineField(key);
    if (line.isEmpty()) return false;
    const ParsedField f = parseConditionField(field);
    return f.kind == FieldKind::ValueLine && f.name == line;
}

// A Donchian element keeps its side (upper, lower, middle) and takes the new period; other
// fields are returned as they are (composite fields are rebuilt from the periods).
QString withDonchianPeriod(const QString& field, int period) {
    for (const char* prefix : {"DC_UPPER_", "DC_LOWER_", "DC_MIDDLE_"})
        if (field.startsWith(QLatin1StringView(prefix)))
            return QLatin1StringView(prefix) + QString::number(period);
    return field;
}

} // namespace

ConditionDSL makeCondition(const QString& key, ConditionSide side, const StrategyEditorDef& def) {
    ConditionDSL c;
    c.indicatorType = key;
    const DefaultFields d = defaultConditionFields(key, side, def);
    c.leftField = d.left;
    c.rightField = d.right;
    c.conditionType = side == ConditionSide::Buy ? u"CROSS_UP"_s : u"CROSS_DOWN"_s;
    c.candleRange = 1;
    c.valuePeriodOverride = false;
    c.thresholdOverride = false;
    c.rightPeriodOverride = false;
    return initConditionPeriodsInherit(c, def);
}

ConditionDSL initConditionPeriodsInherit(const ConditionDSL& condition, const StrategyEditorDef& def) {
    ConditionDSL c = condition;
    if (isPriceExtremeKey(c.indicatorType)) {
        c.period = getIndicatorPrimaryPeriod(c.indicatorType, def);
        return syncPriceExtremeSimpleFields(c);
    }
    c.period.reset();
    return c;
}

ConditionDSL applyCondTypeDefaults(const ConditionDSL& condition, const QString& conditionType,
                                   const StrategyEditorDef& def) {
    ConditionDSL c = condition;
    c.conditionType = conditionType;
    if (c.isComposite()) return syncCompositeFields(c);

    const QString& key = c.indicatorType;
    const QList<FieldOption> options = getConditionFieldOptions(key, def, ConditionSide::Buy, &c);
    const DefaultFields d = defaultConditionFields(key, ConditionSide::Buy, def);
    if (isComparisonType(conditionType)) {
        if (!isUsableOperand(c.left(), options)) c.leftField = d.left;
        if (!isUsableOperand(c.right(), options)) c.rightField = d.right;
        if ((conditionType == "DIFF_GT"_L1 || conditionType == "DIFF_LT"_L1) && !c.compareValue)
            c.compareValue = 0;
    } else if (conditionType == "SLOPE_UP"_L1 || conditionType == "SLOPE_DOWN"_L1) {
        if (!isUsableOperand(c.left(), options)) c.leftField = d.left;
        c.rightField = u"NONE"_s;
        c.slopePeriod =
            normalizeSlopePeriod(c.slopePeriod ? std::optional<double>(*c.slopePeriod) : std::nullopt);
    } else if (conditionType == "HOLD_N_DAYS"_L1) {
        c.leftField = u"NONE"_s;
        c.rightField = u"NONE"_s;
        c.holdDays = normalizeHoldDays(c.holdDays ? std::optional<double>(*c.holdDays) : std::nullopt);
    } else if (isLookbackConditionType(conditionType)) {
        if (!isUsableOperand(c.left(), options)) c.leftField = d.left;
        if (!isThresholdField(c.right()) || !isUsableOperand(c.right(), options))
            c.rightField = u"HL_UNDER"_s;
        c.lookbackPeriod = normalizeLookbackPeriod(c.lookbackPeriod ? std::optional<double>(*c.lookbackPeriod)
                                                                    : std::nullopt);
    } else if (key == "ICHIMOKU"_L1) {
        if (isCloudConditionType(conditionType)) {
            c.leftField = u"NONE"_s;
            c.rightField = u"NONE"_s;
        } else if (isSpanConditionType(conditionType)) {
            c.leftField = u"LEADING_SPAN1"_s;
            c.rightField = u"LEADING_SPAN2"_s;
        } else if (isLaggingConditionType(conditionType)) {
            c.leftField = u"LAGGING_SPAN"_s;
            c.rightField = u"CLOSE_PRICE"_s;
        }
    }
    if (isPriceExtremeKey(key)) return syncPriceExtremeSimpleFields(c);
    return c;
}

ConditionDSL chooseRightOperand(const ConditionDSL& condition, const QString& field,
                                const StrategyEditorDef& def) {
    ConditionDSL c = condition;
    c.rightField = field;
    if (isThresholdRole(field)) {
        c.targetValue.reset();
        c.thresholdOverride = false;
        return c;
    }
    if (const auto n = thresholdFieldNumber(field)) {
        c.targetValue = *n;
        c.thresholdOverride = true;
        return c;
    }
    if (isPriceExtremeKey(c.indicatorType)) {
        const ParsedField f = parseConditionField(field);
        if ((f.kind == FieldKind::PriorHigh || f.kind == FieldKind::PriorLow) && f.period) {
            c.period = *f.period;
            // Marked as the condition's own so that the next synchronisation with the global
            // settings does not reset the period the user just chose.
            c.valuePeriodOverride = *f.period != getIndicatorPrimaryPeriod(c.indicatorType, def);
            return syncPriceExtremeSimpleFields(c);
        }
    }
    return c;
}

ConditionDSL chooseLeftOperand(const ConditionDSL& condition, const QString& field,
                               const StrategyEditorDef& def) {
    ConditionDSL c = condition;
    const QString line = valueLineField(c.indicatorType);
    if (!line.isEmpty() && field == line) {
        const int p = getConditionValuePeriod(c, def);
        c.leftField = line + u'_' + QString::number(p);
        c.period = p;
        c.valuePeriodOverride = true;
        return c;
    }
    c.leftField = field;
    return c;
}

ConditionDSL setConditionThreshold(const ConditionDSL& condition, double value,
                                   const StrategyEditorDef& def) {
    const QString right = condition.right();
    const bool kField = right.startsWith("K_"_L1) && thresholdFieldNumber(right);
    if (!isThresholdRole(right) && !kField) return condition;
    if (!std::isfinite(value)) return condition;
    const ThresholdInputSpec spec = thresholdInputSpec(condition.indicatorType);
    double v = std::clamp(value, spec.min, spec.max);
    if (!spec.decimals) v = std::round(v);

    ConditionDSL c = condition;
    const QString role = isThresholdRole(right) ? right : inheritedThresholdRole(c.indicatorType);
    if (std::fabs(v - resolveRoleThreshold(c.indicatorType, role, def)) <= 1e-4) {
        c.rightField = role;
        c.targetValue.reset();
        c.thresholdOverride = false;
    } else {
        c.rightField = thresholdNumberField(v);
        c.targetValue = v;
        c.thresholdOverride = true;
    }
    return c;
}

ConditionDSL setConditionValuePeriod(const ConditionDSL& condition, double value, const StrategyEditorDef&) {
    const int p = clampValuePeriod(value);
    ConditionDSL c = condition;
    if (isPriceExtremeKey(c.indicatorType)) {
        c.period = p;
        c.valuePeriodOverride = true;
        return syncPriceExtremeSimpleFields(c);
    }
    if (c.isComposite()) {
        c.leftPeriod = p;
        c.valuePeriodOverride = true;
        c.leftField = withDonchianPeriod(c.left(), p);
        return syncCompositeFields(c);
    }
    c.period = p;
    c.valuePeriodOverride = true;
    if (isOwnValueLine(c.indicatorType, c.left()))
        c.leftField = valueLineField(c.indicatorType) + u'_' + QString::number(p);
    return c;
}

ConditionDSL setConditionRightPeriod(const ConditionDSL& condition, double value) {
    ConditionDSL c = condition;
    c.rightPeriod = clampValuePeriod(value);
    c.rightPeriodOverride = true;
    if (c.isComposite()) {
        c.rightField = withDonchianPeriod(c.right(), *c.rightPeriod);
        return syncCompositeFields(c);
    }
    return c;
}

int getConditionValuePeriod(const ConditionDSL& c, const StrategyEditorDef& def) {
    const QString& key = c.indicatorType;
    if (isPriceExtremeKey(key)) {
        if (c.isValuePeriodOverridden()) {
            if (c.period && *c.period > 0) return *c.period;
            if (const auto n = fieldPeriod(c.right())) return *n;
        }
        return getIndicatorPrimaryPeriod(key, def);
    }
    if (c.isComposite()) {
        if (c.isValuePeriodOverridden()) {
            if (c.leftPeriod && *c.leftPeriod > 0) return *c.leftPeriod;
            if (const auto n = fieldPeriod(c.left())) return *n;
        }
        return compositeDefaultPeriods(key, def).shortPeriod;
    }
    if (c.isValuePeriodOverridden()) {
        if (c.period && *c.period > 0) return *c.period;
        if (const auto n = fieldPeriod(c.left())) return *n;
    }
    return getIndicatorPrimaryPeriod(key, def);
}

int getConditionRightPeriod(const ConditionDSL& c, const StrategyEditorDef& def) {
    if (c.isComposite()) {
        if (c.isRightPeriodOverridden()) {
            if (c.rightPeriod && *c.rightPeriod > 0) return *c.rightPeriod;
            if (const auto n = fieldPeriod(c.right())) return *n;
        }
        return compositeDefaultPeriods(c.indicatorType, def).longPeriod;
    }
    if (c.isRightPeriodOverridden())
        if (const auto n = fieldPeriod(c.right())) return *n;
    return getIndicatorPrimaryPeriod(c.indicatorType, def);
}

std::optional<double> getConditionThreshold(const ConditionDSL& c, const StrategyEditorDef& def) {
    if (c.isThresholdOverridden() && c.targetValue && std::isfinite(*c.targetValue)) return *c.targetValue;
    const QString& key = c.indicatorType;
    QString operand = c.right();
    std::optional<double> kNumber;
    if (operand.startsWith("K_"_L1)) {
        kNumber = thresholdFieldNumber(operand);
        if (kNumber) operand = inferThresholdSymbolFromLegacy(key, *kNumber, def);
    }
    const auto thresh = def.hlThresh.find(key);
    auto lookup = [&](const QString& role) -> std::optional<double> {
        if (thresh == def.hlThresh.end()) return std::nullopt;
        if (role == "HL_OVER"_L1) return thresh->over;
        if (role == "HL_MID"_L1) return thresh->mid;
        if (role == "HL_UNDER"_L1) return thresh->under;
        return std::nullopt;
    };
    if (const auto v = lookup(operand)) return v;
    // A named constant or an ADX level is a fixed number, never the key's inherited line.
    if (!operand.startsWith("K_"_L1))
        if (const auto n = thresholdFieldNumber(operand)) return n;
    if (const auto v = lookup(inheritedThresholdRole(key))) return v;
    return kNumber;
}

QList<int> offeredValuePeriods(const ConditionDSL& c, const StrategyEditorDef& def) {
    std::set<int> periods = {5, 7, 9, 10, 12, 13, 14, 20, 21, 26, 28, 50, 60, 120};
    if (c.isComposite()) {
        const CompositePeriods p = compositeDefaultPeriods(c.indicatorType, def);
        periods.insert(p.shortPeriod);
        periods.insert(p.longPeriod);
    } else {
        periods.insert(getIndicatorPrimaryPeriod(c.indicatorType, def));
    }
    if (isPriceExtremeKey(c.indicatorType))
        for (int n : {5, 9, 10, 20, 55})
            periods.insert(n);
    return QList<int>(periods.begin(), periods.end());
}

} // namespace kx::strategy
