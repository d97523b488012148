#pragma once
// Candle-range modes of a condition: "CURRENT" (the current bar only), "EXISTS_IN" (held on
// at least one of the last N bars, the current one included) and "NOT_EXISTS_IN" (held on
// none of them).

#include "core/strategy/StrategyTypes.h"

#include <QString>

namespace kx::strategy {

enum class CandleRangeMode { Current, ExistsIn, NotExistsIn };

inline constexpr int kDefaultCandleRangeWindow = 4, kMinCandleRangeWindow = 2, kMaxCandleRangeWindow = 500;

// No (or an unknown) mode reads as CURRENT.
CandleRangeMode resolveCandleRangeMode(const ConditionDSL& condition);
QString candleRangeModeText(CandleRangeMode mode); // "CURRENT" | "EXISTS_IN" | "NOT_EXISTS_IN"
// CURRENT → 1; the window modes → max(2, candleRange), 4 when absent (at most 500).
int candleRangeWindowBars(const ConditionDSL& condition);

// Switching the mode: a window mode keeps the current N when it is at least 2, else 4;
// CURRENT sets 1.
ConditionDSL setCandleRangeMode(const ConditionDSL& condition, CandleRangeMode mode);
// Typing N (2 … 500; invalid → 4).
ConditionDSL setCandleRangeWindow(const ConditionDSL& condition, double typed);

// "최근 {N}봉 내 " / "최근 {N}봉 내 미존재 · " / "" (`formatCandleRangeClause`).
QString formatCandleRangeClause(const ConditionDSL& condition);

} // namespace kx::strategy
