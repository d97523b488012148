#include "core/strategy/presets/PresetCommon.h"

#include "core/strategy/StrategyTimeframes.h"
#include "core/strategy/conditions/CompositeConditions.h"
#include "core/strategy/conditions/ConditionFields.h"
#include "core/strategy/presets/PresetBuild.h"

namespace kx::strategy {

using namespace Qt::StringLiterals;

NodeIdSource defaultNodeIdSource() {
    return [] { return generateNodeId(); };
}

QString filterLevelText(FilterLevel level) {
    switch (level) {
    case FilterLevel::Strict:
        return u"strict"_s;
    case FilterLevel::Relaxed:
        return u"relaxed"_s;
    case FilterLevel::Balanced:
        break;
    }
    return u"balanced"_s;
}

std::optional<FilterLevel> filterLevelFromText(const QString& text) {
    if (text == "strict"_L1) return FilterLevel::Strict;
    if (text == "balanced"_L1) return FilterLevel::Balanced;
    if (text == "relaxed"_L1) return FilterLevel::Relaxed;
    return std::nullopt;
}

QString filterLevelLabel(FilterLevel level) {
    return textForFilterLevel(level, "강함", "보통 (권장)", "완화");
}

QString textForFilterLevel(FilterLevel level, const char* strict, const char* balanced, const char* relaxed) {
    switch (level) {
    case FilterLevel::Strict:
        return QString::fromUtf8(strict);
    case FilterLevel::Relaxed:
        return QString::fromUtf8(relaxed);
    case FilterLevel::Balanced:
        break;
    }
    return QString::fromUtf8(balanced);
}

QString presetModeText(PresetMode mode) {
    return mode == PresetMode::Buy ? u"buy"_s : u"sell"_s;
}

std::optional<PresetMode> presetModeFromText(const QString& text) {
    if (text == "buy"_L1) return PresetMode::Buy;
    if (text == "sell"_L1) return PresetMode::Sell;
    return std::nullopt;
}

namespace {

// Root type for a family with a mode: AND for buy, OR for sell.
bool rootTypeMatchesMode(const LogicNode& node, const QJsonObject& marker) {
    const auto mode = presetModeFromText(marker.value("mode"_L1).toString());
    if (!mode) return node.kind() == LogicNodeType::And || node.kind() == LogicNodeType::Or;
    return node.kind() == (*mode == PresetMode::Buy ? LogicNodeType::And : LogicNodeType::Or);
}

using RootTest = bool (*)(const LogicNode&);

std::optional<LogicNode> findRootContaining(const std::vector<LogicNode>& trees, const QString& nodeId,
                                            RootTest isRoot) {
    struct Frame {
        const LogicNode* node;
        std::size_t depth;
    };
    for (const LogicNode& tree : trees) {
        std::vector<Frame> stack{{&tree, 0}};
        std::vector<const LogicNode*> path;
        while (!stack.empty()) {
            const Frame f = stack.back();
            stack.pop_back();
            path.resize(f.depth);
            path.push_back(f.node);
            if (f.node->id == nodeId) {
                for (auto it = path.rbegin(); it != path.rend(); ++it)
                    if (isRoot(**it)) return **it;
                return std::nullopt;
            }
            for (auto it = f.node->children.rbegin(); it != f.node->children.rend(); ++it)
                stack.push_back({&*it, f.depth + 1});
        }
    }
    return std::nullopt;
}

} // namespace

bool isStableStrategyPairRoot(const LogicNode& node) {
    return node.stableStrategyPair && rootTypeMatchesMode(node, *node.stableStrategyPair);
}

bool isInflection33PairRoot(const LogicNode& node) {
    return node.inflection33Pair && rootTypeMatchesMode(node, *node.inflection33Pair);
}

bool isPriceExtremePairRoot(const LogicNode& node) {
    return node.priceExtremePair && node.kind() == LogicNodeType::And;
}

bool isStochPairRoot(const LogicNode& node) {
    return node.stochPair && node.kind() == LogicNodeType::Or;
}

std::optional<LogicNode> findStableStrategyPairRootContaining(const std::vector<LogicNode>& trees,
                                                              const QString& nodeId) {
    return findRootContaining(trees, nodeId, &isStableStrategyPairRoot);
}

std::optional<LogicNode> findInflection33PairRootContaining(const std::vector<LogicNode>& trees,
                                                            const QString& nodeId) {
    return findRootContaining(trees, nodeId, &isInflection33PairRoot);
}

std::optional<LogicNode> findPriceExtremePairRootContaining(const std::vector<LogicNode>& trees,
                                                            const QString& nodeId) {
    return findRootContaining(trees, nodeId, &isPriceExtremePairRoot);
}

std::optional<LogicNode> findStochPairRootContaining(const std::vector<LogicNode>& trees,
                                                     const QString& nodeId) {
    return findRootContaining(trees, nodeId, &isStochPairRoot);
}

std::vector<LogicNode> strategySearchForest(const StrategyDto& strategy) {
    std::vector<LogicNode> out;
    if (strategy.buyCondition) out.push_back(*strategy.buyCondition);
    if (strategy.sellCondition) out.push_back(*strategy.sellCondition);
    if (strategy.flowLayout) {
        for (const auto* side : {&strategy.flowLayout->buy, &strategy.flowLayout->sell}) {
            if (!*side) continue;
            for (const auto& orphan : (*side)->orphans)
                out.push_back(orphan);
            for (const auto& root : (*side)->extraRoots)
                if (root) out.push_back(*root);
        }
    }
    return out;
}

namespace presets_detail {

LogicNode condition(const NodeIdSource& ids, const CondSpec& spec) {
    ConditionDSL c;
    c.indicatorType = QString::fromLatin1(spec.key);
    c.conditionType = QString::fromLatin1(spec.type);
    c.leftField = spec.left;
    c.rightField = spec.right;
    c.candleRange = 1;
    c.valuePeriodOverride = spec.period.has_value();
    c.thresholdOverride = spec.thresholdOverride;
    c.rightPeriodOverride = false;
    c.targetValue = spec.targetValue;
    c.compareValue = spec.compareValue;
    c.slopePeriod = spec.slopePeriod;
    c.lookbackPeriod = spec.lookbackPeriod;
    c.period = spec.period;
    if (isPriceExtremeKey(c.indicatorType)) c = syncPriceExtremeSimpleFields(c);
    return LogicNode::makeCondition(ids(), std::move(c));
}

LogicNode op(const NodeIdSource& ids, LogicNodeType type, std::vector<LogicNode> children) {
    return LogicNode::makeOperator(type, ids(), std::move(children));
}

LogicNode adxFilter(const NodeIdSource& ids, const char* type, int level, bool thresholdOverride) {
    return condition(ids, {"ADX", u"ADX_VALUE"_s, type, u"ADX_"_s + QString::number(level), double(level),
                           thresholdOverride});
}

LogicNode volumeFilter(const NodeIdSource& ids) {
    return condition(ids, {"VOLUME", u"VOLUME_VALUE"_s, "GT", u"VOLUME_MA"_s});
}

std::optional<double> adxConditionLevel(const ConditionDSL& c) {
    if (c.targetValue) return c.targetValue;
    if (c.right().startsWith("ADX_"_L1)) return thresholdFieldNumber(c.right());
    return std::nullopt;
}

std::vector<const ConditionDSL*> conditionsBelow(const LogicNode& root) {
    std::vector<const ConditionDSL*> out;
    std::vector<const LogicNode*> stack{&root};
    while (!stack.empty()) {
        const LogicNode* node = stack.back();
        stack.pop_back();
        if (node->kind() == LogicNodeType::Condition && node->condition) out.push_back(&*node->condition);
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back(&*it);
    }
    return out;
}

} // namespace presets_detail

} // namespace kx::strategy

namespace kx::strategy::presets_detail {

namespace {
LogicNode replaceAt(const LogicNode& node, const QString& id,
                    const std::function<LogicNode(const LogicNode&)>& change, int depth) {
    if (node.id == id) return change(node);
    if (depth >= kMaxTreeDepth || node.children.empty()) return node;
    LogicNode out = node;
    for (auto& child : out.children)
        child = replaceAt(child, id, change, depth + 1);
    return out;
}
} // namespace

LogicNode replaceNodeById(const LogicNode& tree, const QString& id,
                          const std::function<LogicNode(const LogicNode&)>& change) {
    return replaceAt(tree, id, change, 1);
}

} // namespace kx::strategy::presets_detail
