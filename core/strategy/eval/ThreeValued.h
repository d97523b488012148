#pragma once
// Three-valued (Kleene) logic over per-bar verdict columns (private to the evaluator).

#include "core/strategy/eval/StrategyEvaluator.h"

#include <cmath>
#include <vector>

namespace kx::strategy::eval_detail {

using Verdicts = std::vector<Verdict>;

inline Verdict vAnd(Verdict a, Verdict b) {
    if (a == Verdict::False || b == Verdict::False) return Verdict::False;
    if (a == Verdict::Unknown || b == Verdict::Unknown) return Verdict::Unknown;
    return Verdict::True;
}

inline Verdict vOr(Verdict a, Verdict b) {
    if (a == Verdict::True || b == Verdict::True) return Verdict::True;
    if (a == Verdict::Unknown || b == Verdict::Unknown) return Verdict::Unknown;
    return Verdict::False;
}

inline Verdict vNot(Verdict a) {
    if (a == Verdict::Unknown) return a;
    return a == Verdict::True ? Verdict::False : Verdict::True;
}

inline Verdict vOf(bool b) {
    return b ? Verdict::True : Verdict::False;
}

inline bool defined(double x) {
    return std::isfinite(x);
}

// Over the window [t − n + 1, t] (bars before the first count as UNKNOWN): OR (anyTrue) or
// AND (allTrue) of `in`, in one pass.
Verdicts windowAny(const Verdicts& in, int n);
Verdicts windowAll(const Verdicts& in, int n);

} // namespace kx::strategy::eval_detail
