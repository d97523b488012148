#pragma once
// Building and editing single conditions: a new condition of a key, switching its
// condition type, choosing operands, typing thresholds and periods, and reading back the
// period and threshold a condition uses. Inherited values stay inherited: an editor never
// writes a value equal to the inherited one as an override.
//
// Pure functions over ConditionDSL values; thread-safe.

#include "core/strategy/StrategyTypes.h"
#include "core/strategy/conditions/ConditionVocabulary.h"
#include "core/strategy/conditions/StrategyEditorDef.h"

#include <QList>
#include <QString>
#include <optional>

namespace kx::strategy {

// A new condition of `key` from the palette: the key's default operands for the side,
// CROSS_UP (buy) / CROSS_DOWN (sell), candle range 1, no overrides, then
// initConditionPeriodsInherit. Composite and preset items have their own builders.
ConditionDSL makeCondition(const QString& key, ConditionSide side, const StrategyEditorDef& def);
// New-high/new-low conditions take the inherited period and re-derive their fields; every
// other condition loses `period` (a bare value line stays bare).
ConditionDSL initConditionPeriodsInherit(const ConditionDSL& condition, const StrategyEditorDef& def);

// Switching the condition type (`applyCondTypeDefaults`), with the buy side's lists.
ConditionDSL applyCondTypeDefaults(const ConditionDSL& condition, const QString& conditionType,
                                   const StrategyEditorDef& def);

// Choosing the right operand: a role clears the override, a named constant sets it with its
// number, a prior line of a new-high/new-low condition becomes its period; anything else is
// stored as chosen.
ConditionDSL chooseRightOperand(const ConditionDSL& condition, const QString& field,
                                const StrategyEditorDef& def);
// Choosing the left operand: the bare value line of a key becomes "{line}_{period}" with
// that period as the condition's own; anything else is stored as chosen.
ConditionDSL chooseLeftOperand(const ConditionDSL& condition, const QString& field,
                               const StrategyEditorDef& def);

// Typing a threshold (`setConditionThreshold`), only where the right operand is a role or
// a "K_" field: clamped to the key's bounds (rounded except for CCI); equal to the inherited
// threshold (within 0.0001) → back to the role; otherwise "K_{number}" with the override.
ConditionDSL setConditionThreshold(const ConditionDSL& condition, double value, const StrategyEditorDef& def);
// Typing a value period (rounded, 1 … 500) and the second period of a composite condition.
ConditionDSL setConditionValuePeriod(const ConditionDSL& condition, double value,
                                     const StrategyEditorDef& def);
ConditionDSL setConditionRightPeriod(const ConditionDSL& condition, double value);

// The value period shown and used (`getConditionValuePeriod`) and the second period
// (`getConditionRightPeriod`).
int getConditionValuePeriod(const ConditionDSL& condition, const StrategyEditorDef& def);
int getConditionRightPeriod(const ConditionDSL& condition, const StrategyEditorDef& def);
// The threshold shown (`getConditionThreshold`); nothing when none applies.
std::optional<double> getConditionThreshold(const ConditionDSL& condition, const StrategyEditorDef& def);

// Periods offered for typing: the inherited one, 5 … 120, and for new-high/new-low
// conditions 5, 9, 10, 20, 55, for composite ones their default periods (sorted, unique).
QList<int> offeredValuePeriods(const ConditionDSL& condition, const StrategyEditorDef& def);

} // namespace kx::strategy
