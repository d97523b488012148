#pragma once
// Prices on the exchange's tick grid. A price is held as an integer count of 1e-8 of the
// quote currency, so aggregates compare exactly and print without binary noise.

#include <cstdint>

namespace kx::sim {

using Units = std::int64_t; // 1e-8 of a currency (prices) or of the base asset (volumes)
inline constexpr Units kUnitScale = 100'000'000;
inline constexpr double kUnitScaleD = 1e8;

enum class Quote { KRW, BTC, USDT };

inline double toDouble(Units u) {
    return double(u) / kUnitScaleD;
}

// Tick size in units at price level `price` (quote currency). KRW follows the exchange's
// KRW price-band table; BTC markets trade in satoshi; USDT markets keep five significant
// digits.
Units tickAt(Quote q, double price);

// Nearest grid price at or above / at or below `price`; never below one tick. Both are
// non-decreasing in `price`, which keeps the extremes of a candle on the same trades
// after any rounding.
Units roundUp(Quote q, double price);
Units roundDown(Quote q, double price);

// One tick above / below a grid price.
Units stepUp(Quote q, Units price);
Units stepDown(Quote q, Units price);

// Trade price from a log mid price: buyers pay the ask (rounded up), sellers receive the
// bid (rounded down).
Units tradePrice(Quote q, double logMid, double halfSpread, bool buyerInitiated);

} // namespace kx::sim
