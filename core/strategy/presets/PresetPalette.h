#pragma once
// A new node from a palette item (`makeNode`): an empty operator, a preset family tree at
// its default strength, a sideways filter, a composite condition or a single condition.

#include "core/strategy/StrategyTypes.h"
#include "core/strategy/conditions/ConditionVocabulary.h"
#include "core/strategy/conditions/StrategyEditorDef.h"
#include "core/strategy/presets/PresetCommon.h"

#include <QString>

namespace kx::strategy {

struct MakeNodeOptions {
    bool composite = false; // the item is a composite item of its key
    QString leftCandleType; // composite element timeframes named by the palette item
    QString rightCandleType;
};

// `item`: "AND" | "OR" | "NOT", a stable-strategy, inflection, price-extreme or stochastic
// pair palette value, a sideways filter id, or a strategy indicator key. Family trees are
// built at the default strength ("balanced"); the mode comes from the item's name.
LogicNode makeNode(const QString& item, ConditionSide side, const StrategyEditorDef& def,
                   const NodeIdSource& ids = defaultNodeIdSource(), const MakeNodeOptions& options = {});

} // namespace kx::strategy
