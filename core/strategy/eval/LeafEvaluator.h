#pragma once
// One condition leaf on the bars of one timeframe (private to the evaluator).

#include "core/strategy/StrategyTypes.h"
#include "core/strategy/conditions/StrategyEditorDef.h"
#include "core/strategy/eval/EvalSeries.h"
#include "core/strategy/eval/ThreeValued.h"

#include <QString>
#include <limits>

namespace kx::strategy::eval_detail {

// The values an operand has on the bars: a constant, a series (shared, never copied), or
// nothing.
struct OperandValues {
    SeriesPtr series;
    double constant = std::numeric_limits<double>::quiet_NaN();
    bool isConstant = false;

    double at(std::ptrdiff_t t) const {
        if (isConstant) return constant;
        if (!series || t < 0 || std::size_t(t) >= series->size())
            return std::numeric_limits<double>::quiet_NaN();
        return (*series)[std::size_t(t)];
    }
};

struct LeafResult {
    Verdicts verdicts;
    OperandValues left;
    OperandValues right;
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
    SeriesPtr singleSma(const QString& tf, int period, const QString& src, InputForm form);

    SeriesStore& store_;
    const StrategyEditorDef& def_;
};

} // namespace kx::strategy::eval_detail
