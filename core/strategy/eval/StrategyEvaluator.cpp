#include "core/strategy/eval/StrategyEvaluator.h"

#include "core/strategy/StrategyTimeframes.h"
#include "core/strategy/eval/EvalSeries.h"
#include "core/strategy/eval/LeafEvaluator.h"
#include "core/strategy/eval/ThreeValued.h"

#include <limits>

namespace kx::strategy {

using namespace Qt::StringLiterals;
using namespace kx::strategy::eval_detail;

QString verdictText(Verdict v) {
    switch (v) {
    case Verdict::True:
        return u"TRUE"_s;
    case Verdict::False:
        return u"FALSE"_s;
    case Verdict::Unknown:
        break;
    }
    return u"UNKNOWN"_s;
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

bool isSiblingHoldNode(const LogicNode& n) {
    return n.kind() == LogicNodeType::Condition && n.condition && LeafEvaluator::isSiblingHold(*n.condition);
}

// A sibling hold below `node` whose nearest AND is above `node` (an inner AND or a
// TIMEFRAME boundary takes it).
bool hasFreeHold(const LogicNode& node) {
    switch (node.kind()) {
    case LogicNodeType::Condition:
        return isSiblingHoldNode(node);
    case LogicNodeType::Or:
    case LogicNodeType::Not:
        for (const LogicNode& c : node.children)
            if (hasFreeHold(c)) return true;
        return false;
    default:
        return false;
    }
}

QStringList timeframesOf(const LogicNode& node) {
    QStringList raw = node.candleTypes.value_or(QStringList{});
    if (raw.isEmpty() && node.candleType) raw.push_back(*node.candleType);
    return normalizeCandleTypesList(raw);
}

// The timeframe of an older tree without TIMEFRAME wrapping: the timeframes named anywhere
// in it, the first that is not "1m", else the first, else "1m".
QString inferLegacyTimeframe(const LogicNode& root) {
    QStringList found;
    std::vector<const LogicNode*> stack{&root};
    while (!stack.empty()) {
        const LogicNode* n = stack.back();
        stack.pop_back();
        if (n->kind() == LogicNodeType::Timeframe) {
            for (const QString& tf : n->candleTypes.value_or(QStringList{}))
                found.push_back(normalizeStartCandleType(tf));
            if (n->candleType) found.push_back(normalizeStartCandleType(*n->candleType));
        }
        if (n->condition) {
            if (n->condition->leftCandleType)
                found.push_back(normalizeStartCandleType(*n->condition->leftCandleType));
            if (n->condition->rightCandleType)
                found.push_back(normalizeStartCandleType(*n->condition->rightCandleType));
        }
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
            stack.push_back(&*it);
    }
    for (const QString& tf : found)
        if (tf != DEFAULT_START_CANDLE) return tf;
    return found.isEmpty() ? DEFAULT_START_CANDLE : found.first();
}

bool isSectionedRoot(const LogicNode& root) {
    if (root.kind() == LogicNodeType::Timeframe) return true;
    if (root.kind() != LogicNodeType::And && root.kind() != LogicNodeType::Or) return false;
    if (root.children.empty()) return false;
    for (const LogicNode& c : root.children)
        if (c.kind() != LogicNodeType::Timeframe) return false;
    return true;
}

} // namespace

struct StrategyEvaluator::Impl {
    Impl(TimeframeBars bars, const QString& clockCode, EvaluatorOptions options)
        : store(std::move(bars), overlayIndicatorParams(options.settings, options.indicatorParams))
        , def(buildStrategyEditorDefFromSettings(
              overlayIndicatorParams(options.settings, options.indicatorParams)))
        , clock(SeriesStore::canonicalTimeframe(clockCode).isEmpty()
                    ? normalizeStartCandleType(clockCode)
                    : SeriesStore::canonicalTimeframe(clockCode))
        , leaves(store, def) {}

    struct Trace {
        const LogicNode* node;
        QString tf;
        LeafResult result;
    };

    SeriesStore store;
    StrategyEditorDef def;
    QString clock;
    LeafEvaluator leaves;
    std::vector<Trace> traces;

    Verdicts unknown(const QString& tf) const {
        return Verdicts(std::size_t(store.barCount(tf)), Verdict::Unknown);
    }

    Verdicts mapVerdicts(const Verdicts& v, const QString& from, const QString& to) {
        if (from == to) return v;
        const std::vector<int>& map = store.timeMap(from, to);
        Verdicts out(map.size(), Verdict::Unknown);
        for (std::size_t j = 0; j < map.size(); ++j)
            if (map[j] >= 0 && std::size_t(map[j]) < v.size()) out[j] = v[std::size_t(map[j])];
        return out;
    }

    Verdicts combine(std::vector<Verdicts> parts, LogicNodeType type, const QString& tf) {
        Verdicts out = unknown(tf);
        if (parts.empty()) return out;
        out = std::move(parts.front());
        for (std::size_t i = 1; i < parts.size(); ++i)
            for (std::size_t t = 0; t < out.size(); ++t)
                out[t] = type == LogicNodeType::And ? vAnd(out[t], parts[i][t]) : vOr(out[t], parts[i][t]);
        return out;
    }

    Verdicts leaf(const LogicNode& node, const QString& tf, const Verdicts* holdSiblings) {
        LeafResult r;
        if (node.condition && LeafEvaluator::isSiblingHold(*node.condition)) {
            const std::size_t n = std::size_t(store.barCount(tf));
            r.verdicts = holdSiblings ? windowAll(*holdSiblings, LeafEvaluator::holdBars(*node.condition))
                                      : Verdicts(n, Verdict::Unknown);
        } else if (node.condition) {
            r = leaves.evaluate(*node.condition, tf);
        } else {
            r.verdicts.assign(std::size_t(store.barCount(tf)), Verdict::Unknown);
        }
        Verdicts v = r.verdicts;
        traces.push_back({&node, tf, std::move(r)});
        return v;
    }

    Verdicts evalNode(const LogicNode& node, const QString& tf, const Verdicts* holdSiblings) {
        switch (node.kind()) {
        case LogicNodeType::Condition:
            return leaf(node, tf, holdSiblings);
        case LogicNodeType::And: {
            if (node.children.empty()) return unknown(tf);
            // Children without a sibling hold first: together they are what a hold below
            // this AND must see held on each of its last bars.
            std::vector<Verdicts> parts(node.children.size());
            std::vector<bool> done(node.children.size(), false);
            std::vector<Verdicts> plain;
            for (std::size_t i = 0; i < node.children.size(); ++i) {
                if (hasFreeHold(node.children[i])) continue;
                parts[i] = evalNode(node.children[i], tf, nullptr);
                done[i] = true;
                plain.push_back(parts[i]);
            }
            const bool anyPlain = !plain.empty();
            const Verdicts siblings =
                anyPlain ? combine(std::move(plain), LogicNodeType::And, tf) : Verdicts{};
            for (std::size_t i = 0; i < node.children.size(); ++i)
                if (!done[i]) parts[i] = evalNode(node.children[i], tf, anyPlain ? &siblings : nullptr);
            return combine(std::move(parts), LogicNodeType::And, tf);
        }
        case LogicNodeType::Or: {
            std::vector<Verdicts> parts;
            for (const LogicNode& c : node.children)
                parts.push_back(evalNode(c, tf, holdSiblings));
            if (parts.empty()) return unknown(tf);
            return combine(std::move(parts), LogicNodeType::Or, tf);
        }
        case LogicNodeType::Not: {
            std::vector<Verdicts> parts;
            for (const LogicNode& c : node.children)
                parts.push_back(evalNode(c, tf, holdSiblings));
            if (parts.size() != 1) return unknown(tf);
            for (Verdict& v : parts.front())
                v = vNot(v);
            return std::move(parts.front());
        }
        case LogicNodeType::Timeframe: {
            const QStringList tfs = timeframesOf(node);
            std::vector<Verdicts> parts;
            for (const QString& x : tfs)
                for (const LogicNode& c : node.children)
                    parts.push_back(mapVerdicts(evalNode(c, x, nullptr), x, tf));
            if (node.children.size() != 1) return unknown(tf);
            return combine(std::move(parts), LogicNodeType::Or, tf);
        }
        case LogicNodeType::Unknown:
            break;
        }
        return unknown(tf);
    }

    // Leaf traces per node in tree order, read on the clock: a leaf evaluated on several
    // timeframes holds when any of them holds; its values come from the first that holds,
    // else from the first.
    std::vector<LeafEvaluation> leafEvaluations() {
        std::vector<LeafEvaluation> out;
        std::vector<const LogicNode*> order;
        QHash<const LogicNode*, std::vector<Trace*>> byNode;
        for (Trace& t : traces) {
            auto it = byNode.find(t.node);
            if (it == byNode.end()) {
                order.push_back(t.node);
                it = byNode.insert(t.node, {});
            }
            it->push_back(&t);
        }
        const std::size_t n = std::size_t(store.barCount(clock));
        auto source = [](const OperandValues& v, const std::shared_ptr<const std::vector<int>>& map) {
            return LeafValueSource{v.isConstant ? nullptr : v.series, v.constant, map};
        };
        for (const LogicNode* node : order) {
            LeafEvaluation e;
            e.nodeId = node->id;
            const std::vector<Trace*>& list = byNode[node];
            for (const Trace* t : list) {
                const auto map = t->tf == clock ? nullptr : store.timeMapPtr(t->tf, clock);
                e.leftSources.push_back(source(t->result.left, map));
                e.rightSources.push_back(source(t->result.right, map));
            }
            if (list.size() == 1 && list.front()->tf == clock) {
                e.verdicts =
                    std::move(list.front()->result.verdicts); // the common case: the clock's own bars
                out.push_back(std::move(e));
                continue;
            }
            e.verdicts.assign(n, Verdict::Unknown);
            if (list.size() > 1) e.sourceOfBar.assign(n, 0);
            for (std::size_t k = 0; k < list.size() && k < 256; ++k) {
                const Trace& t = *list[k];
                const std::vector<int>& map = store.timeMap(t.tf, clock);
                for (std::size_t j = 0; j < n; ++j) {
                    const int i = map[j];
                    if (i < 0 || std::size_t(i) >= t.result.verdicts.size()) continue;
                    const Verdict v = t.result.verdicts[std::size_t(i)];
                    if (k > 0 && v == Verdict::True && e.verdicts[j] != Verdict::True)
                        e.sourceOfBar[j] = std::uint8_t(k);
                    e.verdicts[j] = k == 0 ? v : vOr(e.verdicts[j], v);
                }
            }
            out.push_back(std::move(e));
        }
        return out;
    }
};

double LeafValueSource::at(std::size_t clockBar) const {
    std::size_t i = clockBar;
    if (clockMap) {
        if (clockBar >= clockMap->size() || (*clockMap)[clockBar] < 0) return kNaN;
        i = std::size_t((*clockMap)[clockBar]);
    }
    if (!series) return constant;
    return i < series->size() ? (*series)[i] : kNaN;
}

namespace {
double valueAt(const std::vector<LeafValueSource>& sources, const std::vector<std::uint8_t>& choice,
               std::size_t bar) {
    if (sources.empty()) return kNaN;
    const std::size_t k = bar < choice.size() ? choice[bar] : 0;
    return sources[std::min(k, sources.size() - 1)].at(bar);
}
std::vector<double> valuesOf(const LeafEvaluation& e, const std::vector<LeafValueSource>& sources) {
    std::vector<double> out;
    out.reserve(e.verdicts.size());
    for (std::size_t j = 0; j < e.verdicts.size(); ++j)
        out.push_back(valueAt(sources, e.sourceOfBar, j));
    return out;
}
} // namespace

double LeafEvaluation::left(std::size_t clockBar) const {
    return valueAt(leftSources, sourceOfBar, clockBar);
}

double LeafEvaluation::right(std::size_t clockBar) const {
    return valueAt(rightSources, sourceOfBar, clockBar);
}

std::vector<double> LeafEvaluation::leftValues() const {
    return valuesOf(*this, leftSources);
}

std::vector<double> LeafEvaluation::rightValues() const {
    return valuesOf(*this, rightSources);
}

StrategyEvaluator::StrategyEvaluator(TimeframeBars bars, const QString& clock, EvaluatorOptions options)
    : d(std::make_unique<Impl>(std::move(bars), clock, std::move(options))) {}

StrategyEvaluator::~StrategyEvaluator() = default;

Result<TreeEvaluation> StrategyEvaluator::evaluate(const LogicNode& root) {
    if (const Status limits = checkTreeLimits(root); !limits.ok()) return limits.error();
    d->traces.clear();
    TreeEvaluation out;
    if (isSectionedRoot(root)) {
        out.tree = d->evalNode(root, d->clock, nullptr);
    } else {
        const QString tf = inferLegacyTimeframe(root);
        out.tree = d->mapVerdicts(d->evalNode(root, tf, nullptr), tf, d->clock);
    }
    out.leaves = d->leafEvaluations();
    d->traces.clear();
    return out;
}

Result<TreeEvaluation> StrategyEvaluator::evaluateOptional(const std::optional<LogicNode>& root) {
    if (root) return evaluate(*root);
    TreeEvaluation out;
    out.tree = d->unknown(d->clock);
    return out;
}

const StrategyEditorDef& StrategyEvaluator::indicatorDefaults() const {
    return d->def;
}

const QString& StrategyEvaluator::clock() const {
    return d->clock;
}

int StrategyEvaluator::clockBarCount() const {
    return int(d->store.barCount(d->clock));
}

int StrategyEvaluator::indicatorComputations() const {
    return d->store.computations();
}

} // namespace kx::strategy
