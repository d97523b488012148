#pragma once
// Does a strategy tree hold on a bar? The one answer every back-test, live signal,
// condition card and evaluation page uses.
//
// Three values: a condition whose operands are undefined on a bar (indicator warm-up,
// missing bars of a timeframe) is UNKNOWN. AND is FALSE if any child is FALSE, else
// UNKNOWN if any is UNKNOWN, else TRUE; OR is the dual; NOT keeps UNKNOWN; an empty AND
// or OR, a NOT without exactly one child, and unknown node types, keys, condition types or
// operands are UNKNOWN. Only TRUE fires.
//
// Timeframes: each TIMEFRAME section is evaluated on its own bars; a coarser bar counts
// only from the moment it has closed (a "1h" section seen from "5m" bars uses the last
// hour that closed by the end of each 5-minute bar); a section with several timeframes
// holds when any of them holds at its latest close. Older trees without TIMEFRAME nodes are
// evaluated on the timeframe their conditions name (the first one that is not "1m").
//
// Parameters: catalogue defaults, overlaid by the owner's stored indicator settings,
// overlaid by a request's `indicatorParams`; threshold roles follow the owner's stored
// horizontal lines. Inherited periods and thresholds are read at evaluation time.
//
// Threads: an evaluator is used by one thread at a time; separate evaluators are
// independent. Indicator series are computed once per (timeframe, type, parameters) and
// shared by every condition of every tree evaluated with the same evaluator (buy and sell
// trees, repeated calls).

#include "core/market/OHLCVBar.h"
#include "core/strategy/StrategyTypes.h"
#include "core/strategy/conditions/StrategyEditorDef.h"
#include "core/util/Result.h"

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace kx::strategy {

enum class Verdict : std::uint8_t { False = 0, True = 1, Unknown = 2 };
QString verdictText(Verdict v); // "TRUE" | "FALSE" | "UNKNOWN"

// Closed bars per strategy timeframe ("1m" … "1d"; "1D"/"1W" are read as "1d"/"1w"),
// oldest first, unique ascending times.
using TimeframeBars = QMap<QString, BarList>;

// Where a leaf's operand values come from: a series (shared with the evaluation, never
// copied) or a constant, read on the clock bars through a bar map.
struct LeafValueSource {
    std::shared_ptr<const std::vector<double>> series; // null: `constant` (NaN when there is no operand)
    double constant = std::numeric_limits<double>::quiet_NaN();
    std::shared_ptr<const std::vector<int>> clockMap; // clock bar → series index (−1: none); null: same bars
    double at(std::size_t clockBar) const;
};

// One condition leaf, per clock bar. Its operand values are the values the verdict compared
// (NaN where undefined or where the condition has no such operand; for DIFF_GT/DIFF_LT the
// operands themselves, for LOWEST_* the window's lowest left value, for the cloud types the
// price and the cloud edge it was compared with). They are read on demand, so an
// evaluation that needs only verdicts (a back-test) never materialises them.
struct LeafEvaluation {
    QString nodeId;
    std::vector<Verdict> verdicts;

    double left(std::size_t clockBar) const;
    double right(std::size_t clockBar) const;
    std::vector<double> leftValues() const;
    std::vector<double> rightValues() const;

    // Filled by the evaluator. A leaf judged on several timeframes has one source per
    // timeframe and `sourceOfBar` names the one that supplies each clock bar (empty: the first).
    std::vector<LeafValueSource> leftSources;
    std::vector<LeafValueSource> rightSources;
    std::vector<std::uint8_t> sourceOfBar;
};

struct TreeEvaluation {
    std::vector<Verdict> tree;          // one per clock bar
    std::vector<LeafEvaluation> leaves; // every CONDITION node, in tree order
};

struct EvaluatorOptions {
    IndicatorSettingsDocs settings; // the owner's stored parameter and look documents
    QJsonObject indicatorParams;    // a request's parameter maps (catalogue type → map), laid over
};

class StrategyEvaluator {
public:
    // `clock`: the timeframe whose bars the verdicts are reported on (a key of `bars`).
    StrategyEvaluator(TimeframeBars bars, const QString& clock, EvaluatorOptions options = {});
    ~StrategyEvaluator();
    StrategyEvaluator(const StrategyEvaluator&) = delete;
    StrategyEvaluator& operator=(const StrategyEvaluator&) = delete;

    // Verdicts of `root` on every clock bar. Fails (code 400, Korean message) only for a tree
    // deeper than kMaxTreeDepth or larger than kMaxTreeNodes. An absent tree is UNKNOWN on
    // every bar (evaluateOptional).
    Result<TreeEvaluation> evaluate(const LogicNode& root);
    Result<TreeEvaluation> evaluateOptional(const std::optional<LogicNode>& root);

    // The inherited periods and thresholds in effect.
    const StrategyEditorDef& indicatorDefaults() const;
    const QString& clock() const;
    int clockBarCount() const;
    // Indicator kernel runs so far (each distinct (timeframe, type, parameters) once).
    int indicatorComputations() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kx::strategy
