#pragma once
// One condition leaf on the bars of one timeframe (private to the evaluator).

#include "core/strategy/StrategyTypes.h"
#include "core/strategy/conditions/StrategyEditorDef.h"
#include "core/strategy/eval/EvalSeries.h"
#include "core/strategy/eval/ThreeValued.h"

#include <QString>

namespace kx::strategy::eval_detail {

struct LeafResult {
    Verdicts verdicts;
    Series left;
    Series right;
};

class LeafEvaluator {
public:
    LeafEvaluator(SeriesStore& store, const StrategyEditorDef& def)
        : store_(store)
        , def_(def) {}

    // HOLD_N_DAYS with both operands "NONE": judged by its siblings, not by itself.
    static bool isSiblingHold(const ConditionDSL& c);
    // The bars of HOLD_N_DAYS (1 … 30, default 3).
    static int holdBars(const ConditionDSL& c);

    // Verdicts of `c` on every bar of `tf` (a sibling hold is UNKNOWN here; the tree walk
    // judges it).
    LeafResult evaluate(const ConditionDSL& c, const QString& tf);

private:
    struct Operand;
    Operand resolve(const ConditionDSL& c, const QString& field, const QString& tf, const QString& operandTf);
    SeriesPtr fieldSeries(const ConditionDSL& c, const QString& field, const QString& tf);

    SeriesStore& store_;
    const StrategyEditorDef& def_;
};

} // namespace kx::strategy::eval_detail
