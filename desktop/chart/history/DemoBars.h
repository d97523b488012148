#pragma once
// Generated bars for chart symbols that are not exchange markets (demonstration symbols):
// a seeded random walk, identical for the same symbol, timeframe and time. Demonstration
// charts have no live feed and no history loading.

#include "core/market/OHLCVBar.h"

#include <QString>
#include <array>
#include <cstdint>

namespace kx {

struct DemoSymbol {
    const char* symbol;
    int seed;
    double basePrice;
    double volatility;
};

inline constexpr std::array<DemoSymbol, 22> SYMBOLS{{
    {"BTCUSD", 1, 45000, 0.025},  {"ETHUSD", 2, 2800, 0.03},    {"BNBUSD", 3, 380, 0.025},
    {"SOLUSD", 4, 105, 0.04},     {"ADAUSD", 5, 0.52, 0.035},   {"AAPL", 6, 192, 0.012},
    {"MSFT", 7, 420, 0.011},      {"TSLA", 8, 245, 0.03},       {"NVDA", 9, 870, 0.025},
    {"AMZN", 10, 195, 0.013},     {"GOOGL", 11, 172, 0.012},    {"META", 12, 510, 0.018},
    {"SPX500", 13, 5200, 0.008},  {"NASDAQ", 14, 18500, 0.01},  {"DJI", 15, 39000, 0.007},
    {"EURUSD", 16, 1.088, 0.004}, {"GBPUSD", 17, 1.268, 0.005}, {"USDJPY", 18, 148, 0.004},
    {"AUDUSD", 19, 0.655, 0.005}, {"XAUUSD", 20, 2050, 0.008},  {"XAGUSD", 21, 23.5, 0.012},
    {"USOIL", 22, 78, 0.015},
}};

// The table entry of a symbol (exact match); unknown symbols get seed 1, base price 100 and
// volatility 0.015 under their own name.
DemoSymbol demoSymbolFor(const QString& symbol);

// Bars counted back from `nowSec`: 300 for "1m" … "30m" and "1W", 500 for "1h", "4h" and
// "1D", 120 for "1M", 300 otherwise; one bar per TF_SECONDS of the timeframe (86400 for an
// unknown code). Times are not aligned to bucket boundaries.
BarList generateBars(const QString& symbol, const QString& timeframe, std::int64_t nowSec);

} // namespace kx
