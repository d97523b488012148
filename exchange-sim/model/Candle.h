#pragma once
// Trades and their aggregates. Every candle of every unit is a fold of trades in time
// order, so candles of different units agree by construction.

#include "exchange-sim/model/Price.h"

#include <cstdint>

namespace kx::sim {

__extension__ typedef __int128 Int128;

struct Trade {
    std::int64_t timeMs = 0; // epoch milliseconds
    Units price = 0;
    Units volume = 0;     // base asset, 1e-8 units
    bool bid = false;     // buyer-initiated ("BID"); false: seller-initiated ("ASK")
    std::int64_t seq = 0; // sequential id: timeMs * 1000 + position within that millisecond
};

struct Candle {
    std::int64_t trades = 0; // 0: no trade, no candle
    Units open = 0;
    Units high = 0;
    Units low = 0;
    Units close = 0;
    std::int64_t firstMs = 0;
    std::int64_t lastMs = 0;
    Int128 volume = 0;    // base asset, 1e-8 units
    Int128 volumeBid = 0; // part of `volume` bought by takers
    double turnover = 0;  // quote currency

    bool empty() const { return trades == 0; }

    // Appends a candle that starts after this one ends.
    void append(const Candle& later) {
        if (later.empty()) return;
        if (empty()) {
            *this = later;
            return;
        }
        high = later.high > high ? later.high : high;
        low = later.low < low ? later.low : low;
        close = later.close;
        lastMs = later.lastMs;
        trades += later.trades;
        volume += later.volume;
        volumeBid += later.volumeBid;
        turnover += later.turnover;
    }

    void addTrade(const Trade& t) {
        Candle c;
        c.trades = 1;
        c.open = c.high = c.low = c.close = t.price;
        c.firstMs = c.lastMs = t.timeMs;
        c.volume = t.volume;
        c.volumeBid = t.bid ? t.volume : 0;
        c.turnover = toDouble(t.price) * toDouble(t.volume);
        append(c);
    }

    double volumeValue() const { return double(volume) / kUnitScaleD; }
    double volumeBidValue() const { return double(volumeBid) / kUnitScaleD; }
};

} // namespace kx::sim
