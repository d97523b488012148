#pragma once
// Private helpers for building preset trees (not installed for other modules).

#include "core/strategy/StrategyTypes.h"
#include "core/strategy/presets/PresetCommon.h"

#include <QString>
#include <optional>
#include <vector>

namespace kx::strategy::presets_detail {

// One preset condition: KEY LEFT TYPE RIGHT with the extras a table names. Every preset
// condition has candle range 1 and inherits its period and threshold unless said here.
struct CondSpec {
    const char* key;
    QString left;
    const char* type;
    QString right;
    std::optional<double> targetValue;
    bool thresholdOverride = false;
    std::optional<double> compareValue;
    std::optional<int> slopePeriod;
    std::optional<int> lookbackPeriod;
    std::optional<int> period; // own period (valuePeriodOverride true)
};

LogicNode condition(const NodeIdSource& ids, const CondSpec& spec);
LogicNode op(const NodeIdSource& ids, LogicNodeType type, std::vector<LogicNode> children);

// ADX ADX_VALUE {type} ADX_{level} with targetValue level.
LogicNode adxFilter(const NodeIdSource& ids, const char* type, int level, bool thresholdOverride);
// VOLUME VOLUME_VALUE GT VOLUME_MA.
LogicNode volumeFilter(const NodeIdSource& ids);

// The level of an ADX condition: targetValue, else the number in "ADX_{n}".
std::optional<double> adxConditionLevel(const ConditionDSL& c);
// Every CONDITION below `root` (iterative walk; TIMEFRAME and operators entered).
std::vector<const ConditionDSL*> conditionsBelow(const LogicNode& root);

} // namespace kx::strategy::presets_detail

namespace kx::strategy::presets_detail {

// `tree` with the node of id `id` replaced by `change(node)`; nodes deeper than
// kMaxTreeDepth are left as they are.
LogicNode replaceNodeById(const LogicNode& tree, const QString& id,
                          const std::function<LogicNode(const LogicNode&)>& change);

} // namespace kx::strategy::presets_detail
