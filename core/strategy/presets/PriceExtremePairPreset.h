#pragma once
// The 9·20-day new-high buy and new-low sell: the close breaking the high (low) of the l
// bars before it, optionally confirmed by the short s-bar line, the bar's own high (low),
// ADX and volume; root marker `priceExtremePair`, an AND in both modes.

#include "core/strategy/StrategyTypes.h"
#include "core/strategy/presets/PresetCommon.h"
#include "core/strategy/presets/StableStrategyPresets.h"

#include <QList>
#include <QString>

namespace kx::strategy {

inline constexpr int kDefaultPriceExtremeShort = 9, kDefaultPriceExtremeLong = 20;

// "NEW_HIGH_9_20_BUY" "9·20일 신고가 매수", "NEW_LOW_9_20_SELL" "9·20일 신저가 매도".
const QList<PresetPaletteItem>& PRICE_EXTREME_PALETTE_ITEMS();
QString priceExtremeFilterDescription(FilterLevel level);

struct PriceExtremePeriods {
    int shortPeriod = kDefaultPriceExtremeShort;
    int longPeriod = kDefaultPriceExtremeLong;
};
// Short rounded and at least 1; long rounded and at least short + 1.
PriceExtremePeriods normalizePriceExtremePeriods(double shortPeriod, double longPeriod);

LogicNode buildPriceExtremePairTree(PresetMode mode, FilterLevel level, PriceExtremePeriods periods = {},
                                    const NodeIdSource& ids = defaultNodeIdSource());

QString priceExtremePairDisplayName(PresetMode mode, PriceExtremePeriods periods);
QString priceExtremePairSummary(PresetMode mode, FilterLevel level, PriceExtremePeriods periods);
QString priceExtremePairFilterSummary(PresetMode mode, FilterLevel level);
FilterLevel inferPriceExtremePairFilterLevel(const LogicNode& root);

LogicNode setPriceExtremePairFilterLevel(const LogicNode& root, FilterLevel level,
                                         const NodeIdSource& ids = defaultNodeIdSource());
LogicNode patchPriceExtremePairInTree(const LogicNode& tree, const QString& rootId, FilterLevel level,
                                      const NodeIdSource& ids = defaultNodeIdSource());

// Older stored family roots (`repairPriceExtremePairForest`): among each root's direct
// new-high/new-low children on the close, a buy root's GTE becomes CROSS_UP and a sell
// root's LTE becomes CROSS_DOWN, so only the breakout bar signals. Every root in the given
// trees (stored trees and unconnected nodes) is repaired.
std::vector<LogicNode> repairPriceExtremePairForest(const std::vector<LogicNode>& trees);

} // namespace kx::strategy
