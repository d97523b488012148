#include "core/strategy/presets/PresetPalette.h"

#include "core/strategy/conditions/CompositeConditions.h"
#include "core/strategy/conditions/ConditionEditing.h"
#include "core/strategy/presets/Inflection33Preset.h"
#include "core/strategy/presets/PriceExtremePairPreset.h"
#include "core/strategy/presets/SidewaysFilters.h"
#include "core/strategy/presets/StableStrategyPresets.h"
#include "core/strategy/presets/StochPairPreset.h"

namespace kx::strategy {

using namespace Qt::StringLiterals;

LogicNode makeNode(const QString& item, ConditionSide side, const StrategyEditorDef& def,
                   const NodeIdSource& ids, const MakeNodeOptions& options) {
    if (item == "AND"_L1) return LogicNode::makeOperator(LogicNodeType::And, ids());
    if (item == "OR"_L1) return LogicNode::makeOperator(LogicNodeType::Or, ids());
    if (item == "NOT"_L1) return LogicNode::makeOperator(LogicNodeType::Not, ids());

    for (const QString& id : STABLE_STRATEGY_IDS()) {
        if (item == id + u"_BUY"_s)
            return *buildStableStrategyTree(id, PresetMode::Buy, kDefaultFilterLevel, ids);
        if (item == id + u"_SELL"_s)
            return *buildStableStrategyTree(id, PresetMode::Sell, kDefaultFilterLevel, ids);
    }
    if (item == "INFLECTION_33_BUY"_L1)
        return buildInflection33Tree(PresetMode::Buy, kDefaultFilterLevel, kDefaultInflectionPeriod, ids);
    if (item == "INFLECTION_33_SELL"_L1)
        return buildInflection33Tree(PresetMode::Sell, kDefaultFilterLevel, kDefaultInflectionPeriod, ids);
    if (item == "NEW_HIGH_9_20_BUY"_L1)
        return buildPriceExtremePairTree(PresetMode::Buy, kDefaultFilterLevel, {}, ids);
    if (item == "NEW_LOW_9_20_SELL"_L1)
        return buildPriceExtremePairTree(PresetMode::Sell, kDefaultFilterLevel, {}, ids);
    if (item == "STOCH_OVERBOUGHT_PAIR"_L1)
        return buildStochPairTree(QString::fromLatin1(kDefaultStochSecondary), ids);
    if (const auto filter = buildSidewaysFilterTree(item, def, ids)) return *filter;

    if (options.composite)
        return LogicNode::makeCondition(
            ids(), makeCompositeCondition(item, side, def, options.leftCandleType, options.rightCandleType));
    return LogicNode::makeCondition(ids(), makeCondition(item, side, def));
}

} // namespace kx::strategy
