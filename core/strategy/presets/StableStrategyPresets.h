#pragma once
// The seven recommended stable strategies (turtle S1/S2, Donchian 20, MA trend, Ichimoku
// trend, MACD momentum, Bollinger range), each with a buy tree (AND) and a sell tree (OR)
// per filter strength, marked on the root with `stableStrategyPair`.

#include "core/strategy/StrategyTypes.h"
#include "core/strategy/presets/PresetCommon.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kx::strategy {

struct PresetPaletteItem {
    QString value;
    QString label;
    QString description;
    QString hint; // period hint; may be empty
};

// "TURTLE_S1", "TURTLE_S2", "DONCHIAN_20", "MA_TREND", "ICHIMOKU_TREND", "MACD_MOMENTUM", "BOLLINGER_RANGE".
const QStringList& STABLE_STRATEGY_IDS();
// The fourteen palette items ("TURTLE_S1_BUY" …), buy before sell per strategy.
const QList<PresetPaletteItem>& STABLE_STRATEGY_PALETTE_ITEMS();
// Filter strength descriptions: "ADX·거래량 등 필터 최대 — 신호 적음·품질↑", …
QString stableStrategyFilterDescription(FilterLevel level);

// The family tree; nothing for an unknown strategy id. The root gets a fresh id.
std::optional<LogicNode> buildStableStrategyTree(const QString& strategyId, PresetMode mode,
                                                 FilterLevel level,
                                                 const NodeIdSource& ids = defaultNodeIdSource());
// The palette label of the strategy and mode, else "{id} 매수" / "{id} 매도".
QString stableStrategyDisplayName(const QString& strategyId, PresetMode mode);
// "보통 (권장), ADX≥20", … (`stableStrategyFilterSummary`, for the buy tree's filters).
QString stableStrategyFilterSummary(const QString& strategyId, FilterLevel level);
// Every condition as "{key} {left} {word} {right}", joined by " AND " / " OR " as in the tree.
QString stableStrategySummaryText(const LogicNode& root);
// The strength of a stored root without `filterLevel` (`inferStableStrategyFilterLevel`).
FilterLevel inferStableStrategyFilterLevel(const LogicNode& root);

// Rebuilds a family root with another strength; the root keeps its id, children get new
// ids. A node that is no family root is returned unchanged.
LogicNode setStableStrategyPairFilterLevel(const LogicNode& root, FilterLevel level,
                                           const NodeIdSource& ids = defaultNodeIdSource());
// The same for the family root with id `rootId` anywhere in `tree`.
LogicNode patchStableStrategyPairInTree(const LogicNode& tree, const QString& rootId, FilterLevel level,
                                        const NodeIdSource& ids = defaultNodeIdSource());

} // namespace kx::strategy
