#pragma once
// The 33-bar inflection strategy: an EMA of p bars turning up with the close breaking the
// highest close of the p bars before it (buy), and the EMA turning down or the close
// breaking the lowest close (sell), per filter strength; root marker `inflection33Pair`.

#include "core/strategy/StrategyTypes.h"
#include "core/strategy/presets/PresetCommon.h"
#include "core/strategy/presets/StableStrategyPresets.h"

#include <QList>
#include <QString>

namespace kx::strategy {

inline constexpr int kDefaultInflectionPeriod = 33;

// "INFLECTION_33_BUY" "33변곡 매수", "INFLECTION_33_SELL" "33변곡 매도".
const QList<PresetPaletteItem>& INFLECTION33_PALETTE_ITEMS();
QString inflection33FilterDescription(FilterLevel level);

// Rounded, at least 1.
int normalizeInflectionPeriod(double period);
LogicNode buildInflection33Tree(PresetMode mode, FilterLevel level, int period = kDefaultInflectionPeriod,
                                const NodeIdSource& ids = defaultNodeIdSource());

QString inflection33DisplayName(PresetMode mode, int period); // "{p}변곡 매수"
QString inflection33SettingsText(int period);                 // "EMA{p} · {p}봉 종가 채널"
QString inflection33Summary(PresetMode mode, FilterLevel level, int period);
QString inflection33FilterSummary(PresetMode mode, FilterLevel level);
FilterLevel inferInflection33FilterLevel(const LogicNode& root);

LogicNode setInflection33PairFilterLevel(const LogicNode& root, FilterLevel level,
                                         const NodeIdSource& ids = defaultNodeIdSource());
LogicNode patchInflection33PairInTree(const LogicNode& tree, const QString& rootId, FilterLevel level,
                                      const NodeIdSource& ids = defaultNodeIdSource());

} // namespace kx::strategy
