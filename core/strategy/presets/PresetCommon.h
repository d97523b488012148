#pragma once
// What the preset condition families share: filter strengths, node ids and the family
// markers on their roots.

#include "core/strategy/StrategyTypes.h"

#include <QString>
#include <functional>
#include <optional>

namespace kx::strategy {

// Fresh node ids for preset trees; generateNodeId() unless a caller (tests, a replay)
// passes its own.
using NodeIdSource = std::function<QString()>;
NodeIdSource defaultNodeIdSource();

enum class FilterLevel { Strict, Balanced, Relaxed };

inline constexpr FilterLevel kDefaultFilterLevel = FilterLevel::Balanced;
QString filterLevelText(FilterLevel level); // "strict" | "balanced" | "relaxed"
std::optional<FilterLevel> filterLevelFromText(const QString& text);
// "강함", "보통 (권장)", "완화".
QString filterLevelLabel(FilterLevel level);
// The text of `level` among three UTF-8 texts.
QString textForFilterLevel(FilterLevel level, const char* strict, const char* balanced, const char* relaxed);

enum class PresetMode { Buy, Sell };
QString presetModeText(PresetMode mode); // "buy" | "sell"
std::optional<PresetMode> presetModeFromText(const QString& text);

// Family roots: a node counts as the root of a family only with its marker and the root
// type(s) of that family (stable and inflection: AND for buy, OR for sell; price-extreme:
// AND; stochastic pair: OR).
bool isStableStrategyPairRoot(const LogicNode& node);
bool isInflection33PairRoot(const LogicNode& node);
bool isPriceExtremePairRoot(const LogicNode& node);
bool isStochPairRoot(const LogicNode& node);

// The family root that holds `nodeId` (the root itself or any node below it), searched in
// `trees` (stored trees and unconnected nodes); the innermost such root wins.
std::optional<LogicNode> findStableStrategyPairRootContaining(const std::vector<LogicNode>& trees,
                                                              const QString& nodeId);
std::optional<LogicNode> findInflection33PairRootContaining(const std::vector<LogicNode>& trees,
                                                            const QString& nodeId);
std::optional<LogicNode> findPriceExtremePairRootContaining(const std::vector<LogicNode>& trees,
                                                            const QString& nodeId);
std::optional<LogicNode> findStochPairRootContaining(const std::vector<LogicNode>& trees,
                                                     const QString& nodeId);
// The buy and sell trees and both sides' unconnected nodes of a strategy.
std::vector<LogicNode> strategySearchForest(const StrategyDto& strategy);

} // namespace kx::strategy
