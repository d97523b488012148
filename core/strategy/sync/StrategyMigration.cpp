#include "core/strategy/sync/StrategyMigration.h"

#include "core/strategy/StrategyNormalize.h"
#include "core/strategy/conditions/CompositeConditions.h"
#include "core/strategy/conditions/ConditionFields.h"
#include "core/strategy/presets/PriceExtremePairPreset.h"

namespace kx::strategy {

using namespace Qt::StringLiterals;

namespace {

bool isKField(const QString& field) {
    return field.startsWith("K_"_L1) && thresholdFieldNumber(field).has_value();
}

// The value line with a period suffix ("RSI_VALUE_9") of the condition's key.
bool hasSuffixedValueLine(const ConditionDSL& c) {
    const QString line = valueLineField(c.indicatorType);
    return !line.isEmpty() && c.left().startsWith(line + u'_') && fieldPeriod(c.left()).has_value() &&
           c.left().size() > line.size() + 1;
}

// Whether the key has threshold roles at all; a "K_" number of a key without them (a price
// level of a moving average) stays a number rather than becoming a meaningless role.
bool keyOffersRoles(const QString& key, const StrategyEditorDef& def) {
    const auto options = getConditionFieldOptions(key, def, ConditionSide::Buy);
    return std::any_of(options.begin(), options.end(),
                       [](const FieldOption& o) { return isThresholdRole(o.value); });
}

ConditionDSL inheritThreshold(ConditionDSL c, const StrategyEditorDef& def) {
    if (!keyOffersRoles(c.indicatorType, def)) return c;
    if (const auto n = isKField(c.right()) ? thresholdFieldNumber(c.right()) : std::nullopt)
        c.rightField = inferThresholdSymbolFromLegacy(c.indicatorType, *n, def);
    c.targetValue.reset();
    return c;
}

ConditionDSL inheritValuePeriod(ConditionDSL c) {
    if (hasSuffixedValueLine(c)) c.leftField = valueLineField(c.indicatorType);
    c.period.reset();
    return c;
}

bool isPriceExtremeFamilyRoot(const LogicNode& n) {
    return n.priceExtremePair && n.kind() == LogicNodeType::And;
}

// Applies `fn(condition, insidePriceExtremeFamily)` to every condition of the tree.
template <typename F> LogicNode mapConditions(const LogicNode& root, F fn) {
    LogicNode out = root;
    std::vector<std::pair<LogicNode*, bool>> stack{{&out, false}};
    while (!stack.empty()) {
        auto [n, inFamily] = stack.back();
        stack.pop_back();
        const bool family = inFamily || isPriceExtremeFamilyRoot(*n);
        if (n->condition && n->kind() == LogicNodeType::Condition) *n->condition = fn(*n->condition, family);
        for (auto& c : n->children)
            stack.emplace_back(&c, family);
    }
    return out;
}

ConditionDSL syncCondition(const ConditionDSL& in, const StrategyEditorDef& def,
                           bool insidePriceExtremeFamily) {
    ConditionDSL c = in;
    if (isPriceExtremeKey(c.indicatorType)) {
        if (insidePriceExtremeFamily || c.isValuePeriodOverridden()) return c;
        c.period = getIndicatorPrimaryPeriod(c.indicatorType, def);
        return syncPriceExtremeSimpleFields(c);
    }
    if (c.isComposite()) {
        const CompositePeriods periods = compositeDefaultPeriods(c.indicatorType, def);
        if (!c.isValuePeriodOverridden()) c.leftPeriod = periods.shortPeriod;
        if (!c.isRightPeriodOverridden()) c.rightPeriod = periods.longPeriod;
        return syncCompositeFields(c);
    }
    if (!c.isValuePeriodOverridden()) c = inheritValuePeriod(c);
    if (!c.isThresholdOverridden() && isKField(c.right())) c = inheritThreshold(c, def);
    return c;
}

} // namespace

ConditionDSL migrateConditionForEditor(const ConditionDSL& in, const StrategyEditorDef& def,
                                       ConditionSide side) {
    ConditionDSL c = normalizeCompositeCondition(in);
    if (!c.isThresholdOverridden()) {
        // An operand that is missing altogether takes the side's default when that default is
        // a threshold role; named constants and other operands are the condition's own.
        if (c.right().isEmpty()) {
            const QString fallback = defaultConditionFields(c.indicatorType, side, def).right;
            if (isThresholdRole(fallback)) c.rightField = fallback;
        }
        if (keyOffersRoles(c.indicatorType, def)) {
            c = inheritThreshold(c, def);
            c.thresholdOverride = false;
        }
    }
    if (!c.isValuePeriodOverridden() && !c.isComposite() && !isPriceExtremeKey(c.indicatorType)) {
        c = inheritValuePeriod(c);
        c.valuePeriodOverride = false;
    }
    return c;
}

EditorTrees migrateLogicRootForEditor(const EditorTrees& trees, const StrategyEditorDef& def,
                                      ConditionSide side) {
    auto migrate = [&](const LogicNode& n) {
        return mapConditions(
            n, [&](const ConditionDSL& c, bool) { return migrateConditionForEditor(c, def, side); });
    };
    std::vector<LogicNode> forest;
    if (trees.root) forest.push_back(migrate(*trees.root));
    for (const auto& o : trees.orphans)
        forest.push_back(migrate(o));
    forest = repairPriceExtremePairForest(forest);
    EditorTrees out;
    auto it = forest.begin();
    if (trees.root) out.root = std::move(*it++);
    out.orphans.assign(std::make_move_iterator(it), std::make_move_iterator(forest.end()));
    return out;
}

LogicNode syncLogicNodeWithGlobalDef(const LogicNode& node, const StrategyEditorDef& def, ConditionSide) {
    return mapConditions(
        node, [&](const ConditionDSL& c, bool inFamily) { return syncCondition(c, def, inFamily); });
}

EditorTrees syncLogicRootWithGlobalDef(const EditorTrees& trees, const StrategyEditorDef& def,
                                       ConditionSide side) {
    EditorTrees out;
    if (trees.root) out.root = syncLogicNodeWithGlobalDef(*trees.root, def, side);
    for (const auto& o : trees.orphans)
        out.orphans.push_back(syncLogicNodeWithGlobalDef(o, def, side));
    return out;
}

EditorConditionState migrateAndSyncEditorState(const EditorConditionState& state,
                                               const StrategyEditorDef& def, ConditionSide side) {
    auto both = [&](const std::optional<LogicNode>& root) {
        return syncLogicRootWithGlobalDef(migrateLogicRootForEditor({root, {}}, def, side), def, side).root;
    };
    EditorConditionState s = state;
    s.root = both(state.root);
    for (auto it = s.extraRoots.begin(); it != s.extraRoots.end(); ++it)
        it.value() = both(it.value());
    return s;
}

OpenedStrategy openStrategyForEditor(const StrategyDto& record, const StrategyEditorDef& def,
                                     const std::optional<StrategyFlowLayoutStore>& localLayout) {
    OpenedStrategy out;
    if (record.flowLayout) {
        out.layout = record.flowLayout;
    } else if (localLayout) {
        out.layout = localLayout;
        out.layoutFromLocalStore = true;
    }
    auto open = [&](const std::optional<LogicNode>& tree,
                    const std::optional<SignalFlowLayoutSnapshot>& snapshot, ConditionSide side) {
        OpenedSide o;
        const EditorConditionState merged = mergeEditorStateForLoad(decodeConditionForEditor(tree), snapshot);
        EditorTrees trees{merged.root, snapshot ? snapshot->orphans : std::vector<LogicNode>{}};
        trees = syncLogicRootWithGlobalDef(migrateLogicRootForEditor(trees, def, side), def, side);
        o.state = migrateAndSyncEditorState(merged, def, side);
        o.state.root = trees.root;
        o.orphans = std::move(trees.orphans);
        return o;
    };
    const auto* layout = out.layout ? &*out.layout : nullptr;
    out.buy = open(record.buyCondition, layout ? layout->buy : std::nullopt, ConditionSide::Buy);
    out.sell = open(record.sellCondition, layout ? layout->sell : std::nullopt, ConditionSide::Sell);
    return out;
}

} // namespace kx::strategy
