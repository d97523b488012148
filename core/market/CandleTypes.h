#pragma once
// Back-end candle types, the history sizes the chart feeds share, and the exchange's
// candle answer read as bars.

#include "core/market/OHLCVBar.h"
#include "core/market/Timeframe.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <optional>

namespace kx {

// Candles meant to be on screen after a load.
inline constexpr int DISPLAY_COUNT = 200;
// Older candles loaded so that indicators settle before the visible part.
inline constexpr int WARMUP_COUNT = 600;
// Candles loaded when a cumulative volume indicator is on the chart.
inline constexpr int OBV_DEEP_HISTORY = 800;
// Least warm-up margin of the back-test and analysis loaders.
inline constexpr int INDICATOR_WARMUP = 100;
// Most candles one exchange request returns.
inline constexpr int EXCHANGE_PAGE_SIZE = 200;

// The back-end candle type of a chart timeframe: "1m" … "4h" unchanged, "1D" -> "1d",
// "1W" -> "1w", "1M" -> "1M" (month candles), anything else "1m".
QString timeframeToCandleType(QStringView timeframe);

// Every candle type the back end serves: "1m" "3m" "5m" "10m" "15m" "30m" "1h" "4h" "1d"
// "1w" "1M".
const QStringList& candleTypes();
// The timeframe of a candle type; nothing for anything not in candleTypes() (case matters:
// "1m" is a minute, "1M" a month).
std::optional<Timeframe> candleTypeToTimeframe(QStringView type);

// Seconds since the epoch of a UTC date-time "YYYY-MM-DDTHH:MM:SS", optionally with
// fractional seconds (dropped) and a trailing "Z"; a blank may stand for the "T". Nothing
// for any other text or an impossible date.
std::optional<std::int64_t> parseUtcDateTime(QStringView text);
// "YYYY-MM-DDTHH:MM:SS" (UTC, no zone letter) of seconds since the epoch.
QString formatUtcDateTime(std::int64_t seconds);

// One exchange candle as a bar: time from `candle_date_time_utc` read as UTC, open
// `opening_price`, high `high_price`, low `low_price`, close `trade_price`, volume
// `candle_acc_trade_volume`. Nothing when the time is unreadable or a price is not a finite
// number (a missing volume counts as 0).
std::optional<OHLCVBar> candleToBar(const QJsonObject& candle);

// Bars as the back end sends and receives them: {time (s), open, high, low, close, volume}.
QJsonArray barsToJson(const BarList& bars);

} // namespace kx
