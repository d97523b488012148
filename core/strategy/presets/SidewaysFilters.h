#pragma once
// The 47 sideways (range) filters: named templates that yield a subtree; "include" filters
// keep range-bound markets as they are, "exclude" filters are wrapped in NOT to keep
// trending markets. They carry no root marker.

#include "core/strategy/StrategyTypes.h"
#include "core/strategy/conditions/StrategyEditorDef.h"
#include "core/strategy/presets/PresetCommon.h"

#include <QList>
#include <QString>
#include <optional>

namespace kx::strategy {

struct SidewaysFilterInfo {
    QString id;    // "adx-lt-25", …
    QString label; // "ADX < 25", …
    bool exclude = false;
};

// The filters in table order.
const QList<SidewaysFilterInfo>& SIDEWAYS_FILTERS();
const SidewaysFilterInfo* findSidewaysFilter(const QString& id);

// The filter's subtree (wrapped in NOT for exclude filters); nothing for an unknown id. MA
// convergence filters compare the user's MA slots of `def` (slot fields "MA{i+1}").
std::optional<LogicNode> buildSidewaysFilterTree(const QString& id, const StrategyEditorDef& def,
                                                 const NodeIdSource& ids = defaultNodeIdSource());

} // namespace kx::strategy
