#pragma once
// Chart candle intervals and the candle bucket rule shared by every realtime path.

#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <optional>

namespace kx {

enum class Timeframe { M1, M3, M5, M10, M15, M30, H1, H4, D1, W1, Mo1 };

// "1m" "3m" "5m" "10m" "15m" "30m" "1h" "4h" "1D" "1W" "1M", in this order.
const QStringList& chartTimeframeCodes();
std::optional<Timeframe> timeframeFromCode(QStringView code);
QString timeframeCode(Timeframe tf);

// Length in seconds; "1M" counts as 30 days. Unknown codes count as one minute.
std::int64_t tfSeconds(Timeframe tf);
std::int64_t TF_SECONDS(QStringView code);

// The exchange's candle path for a timeframe ("/candles/minutes/5", "/candles/days", …);
// unknown codes use the one-minute path.
QString exchangeCandlePath(QStringView code);

// Start (seconds, UTC) of the bucket that holds the trade time `ms`. Weekly buckets start
// on Monday 00:00 UTC and monthly buckets on the 1st 00:00 UTC, as the exchange's week and
// month candles do; every other timeframe is a fixed multiple of its length since the epoch.
std::int64_t getCandleStart(std::int64_t ms, QStringView code);
std::int64_t getCandleStart(std::int64_t ms, Timeframe tf);

// Start of the bucket after the one starting at `bucketStartSec` (calendar-aware).
std::int64_t nextCandleStart(std::int64_t bucketStartSec, Timeframe tf);

} // namespace kx
