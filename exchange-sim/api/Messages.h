#pragma once
// The exchange's wire shapes: REST answers and WebSocket messages, field by field in
// the exchange's order. WebSocket messages come in the default shape or the abbreviated
// ("SIMPLE") one.

#include "exchange-sim/api/JsonWriter.h"
#include "exchange-sim/model/Exchange.h"

#include <QByteArray>
#include <cstdint>

namespace kx::sim {

// "2024-01-01T00:00:00" of an epoch-ms time in UTC, or in KST with `kst`.
QByteArray isoDateTime(std::int64_t ms, bool kst = false);
// "2024-01-01"
QByteArray isoDate(std::int64_t ms);

void writeMinuteCandle(JsonWriter& w, const MarketSpec& m, std::int64_t startMs, const Candle& c, int unit);
// `prevClose` 0: no earlier day.
void writeDayCandle(JsonWriter& w, const MarketSpec& m, std::int64_t startMs, const Candle& c,
                    Units prevClose);
void writePeriodCandle(JsonWriter& w, const MarketSpec& m, std::int64_t startMs, const Candle& c);
void writeTicker(JsonWriter& w, const MarketSpec& m, const TickerData& t, std::int64_t nowMs);
void writeTrade(JsonWriter& w, const MarketSpec& m, const Trade& t, Units prevClose);
void writeOrderbook(JsonWriter& w, const MarketSpec& m, const OrderBook& b, int units);
void writeMarket(JsonWriter& w, const MarketSpec& m, bool details);

// {"error":{"name":...,"message":...}}; the exchange uses numbers for some names.
QByteArray errorBody(const QString& name, const QString& message);
QByteArray errorBody(int name, const QString& message);

QByteArray wsTicker(const MarketSpec& m, const TickerData& t, bool simple, bool snapshot,
                    std::int64_t timestamp);
QByteArray wsTrade(const MarketSpec& m, const Trade& t, Units prevClose, const OrderBook& book, bool simple,
                   bool snapshot);
QByteArray wsOrderbook(const MarketSpec& m, const OrderBook& b, int units, bool simple, bool snapshot);

} // namespace kx::sim
