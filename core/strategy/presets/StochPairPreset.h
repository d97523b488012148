#pragma once
// The stochastic-overbought pair: Stochastic %K at or above its over line with a secondary
// indicator crossing up its middle line, or the secondary at or above its middle line with
// %K crossing up its over line; root marker `stochPair`, an OR of two ANDs.

#include "core/strategy/StrategyTypes.h"
#include "core/strategy/conditions/ConditionVocabulary.h"
#include "core/strategy/presets/PresetCommon.h"
#include "core/strategy/presets/StableStrategyPresets.h"

#include <QList>
#include <QString>

namespace kx::strategy {

inline constexpr auto kDefaultStochSecondary = "CCI";

// "STOCH_OVERBOUGHT_PAIR" "Stoch 과열×보조".
const PresetPaletteItem& STOCH_PAIR_PALETTE_ITEM();
// Secondary choices (value, label) in order: CCI, RSI, ADX, WILLIAMS_R, TRIX, VR, …
const QList<FieldOption>& STOCH_PAIR_SECONDARY_OPTIONS();
// A listed secondary, else "CCI".
QString normalizeStochSecondary(const QString& key);
// The secondary's value line: the key's value line, "BWI_VALUE", "VOLUME_OSC_VALUE", else "{key}_VALUE".
QString stochSecondaryValueField(const QString& key);

LogicNode buildStochPairTree(const QString& secondary, const NodeIdSource& ids = defaultNodeIdSource());
// A new secondary: the tree rebuilt with the ids of the OR node, both ANDs and the four
// conditions kept position by position. A node that is no pair root is returned unchanged.
LogicNode setStochPairSecondary(const LogicNode& root, const QString& secondary);

QString stochPairDescription(const QString& secondary);
QString stochPairDisplayName(const QString& secondary); // "Stoch 과열×{label}"
QString stochPairSummary(const QString& secondary);

} // namespace kx::strategy
