#pragma once
// One minute of natural trading. `drawMinute` decides everything that shapes the
// minute's candle in constant time — trade count, first and last trade, the extreme
// prices, volume, the buyers' share — and `naturalTrades` later produces trades that
// realise exactly that candle: the high is a buy at the top of the range, the low a sell
// at the bottom, the other trades wander between, and the volumes are split so that the
// sums match. Candles of any span therefore never need the trades themselves.

#include "exchange-sim/model/Candle.h"
#include "exchange-sim/model/MarketCatalog.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace kx::sim {

struct MinuteContext {
    const MarketSpec* market = nullptr;
    std::uint64_t seed = 0;
    std::int64_t minute = 0; // epoch minute
    double b0 = 0;           // log mid at the start of the minute
    double b1 = 0;           // … and at its end
    double sigma = 0;        // log volatility over the minute
    double lambda = 0;       // expected trade count
    double dayHi = 0;        // the day's range: no trade leaves it
    double dayLo = 0;
    bool hiAnchor = false; // this minute carries the day's high …
    bool loAnchor = false; // … or its low
};

// Below this many trades a minute is spelled out trade by trade.
inline constexpr int kSmallMinute = 5;

struct MinuteRecord {
    std::int32_t n = 0;      // trades
    std::int32_t tFirst = 0; // ms after the minute's start
    std::int32_t tLast = 0;
    bool firstBid = false;
    bool lastBid = false;
    double oL = 0; // log mids of the first and last trade and of the minute's extremes
    double cL = 0;
    double hiL = 0;
    double loL = 0;
    float uBid = 0.5; // where the buyers' and sellers' average prices sit in their ranges
    float uAsk = 0.5;
    Units volume = 0;
    Units volumeBid = 0;
};

MinuteRecord drawMinute(const MinuteContext& c);

// The candle of the minute's natural trades with every log price moved by `shift`.
Candle naturalCandle(const MinuteContext& c, const MinuteRecord& r, double shift);

using ShiftAt = std::function<double(std::int64_t timeMs)>;
using KeepAt = std::function<bool(std::int64_t timeMs)>;

// The natural trades in time order (sequence ids not set). `shift` gives the log shift at
// a trade's time, `keep` may drop trades (a halted market); neither changes the others.
void naturalTrades(const MinuteContext& c, const MinuteRecord& r, const ShiftAt& shift, const KeepAt& keep,
                   std::vector<Trade>& out);

} // namespace kx::sim
