#pragma once
// Small computations on candles outside the indicator catalogue: the market statistics of
// the chart's statistics panel and automatic Fibonacci levels. Pure and thread-safe.

#include "core/market/OHLCVBar.h"

#include <QList>
#include <QString>
#include <optional>
#include <span>

namespace kx::indicators {

struct PriceStats {
    double current = 0;
    double change = 0;
    double changePct = 0;
    double high52w = 0; // over the last 252 bars at most
    double low52w = 0;
    double avgVol = 0;
    double avgRange = 0;
    double volatility = 0; // annualised (252 bars) percent of log returns
    double rrsi14 = 50;    // 14-change simple-average RSI of the last 15 bars
    double pivotH = 0;
    double pivotL = 0;
    double pivotP = 0;
    double resistance1 = 0;
    double support1 = 0;
    double resistance2 = 0;
    double support2 = 0;
    QString trend = QStringLiteral("sideways"); // "up" | "down" | "sideways"
};

// With fewer than two bars every number is 0, except rrsi14 = 50, and trend "sideways".
PriceStats calcStats(std::span<const OHLCVBar> bars);

struct FibLevel {
    double ratio = 0;
    QString label; // "0%", "23.6%", … "161.8%"
    double price = 0;
};

struct AutoFib {
    double high = 0;
    double low = 0;
    qint64 highTime = 0;
    qint64 lowTime = 0;
    QList<FibLevel> levels; // price = high − (high − low) × ratio
};

// Highest high and lowest low of the last `lookback` bars (the earliest bar wins a tie) with
// the nine levels 0 … 1.618; nothing when there are no bars with prices.
std::optional<AutoFib> calcAutoFib(std::span<const OHLCVBar> bars, int lookback = 50);

} // namespace kx::indicators
