#pragma once
// The sentence that states what a condition type means, as the user reads it in
// explanations: "{L}이(가) {R}보다 큰 경우", "조건이 {n}봉 연속 유지되는 경우", …

#include "core/strategy/StrategyTypes.h"

#include <QString>

namespace kx::strategy {

// The sentence of `condition`'s type with the operand labels `left` and `right` filled in;
// the slope, hold and look-back bars and the difference bound come from the condition
// (defaults 3, 3, 20 and 0). Empty for an unknown type.
QString conditionSentence(const ConditionDSL& condition, const QString& left, const QString& right);

} // namespace kx::strategy
