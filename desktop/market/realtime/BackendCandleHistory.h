#pragma once
// Candle history from the back end (GET /candles/history) in pages, for first loads of the
// back-end chart feed and for the back-test loaders.
//
// A first load asks for at most 800 candles in pages of 200, newest first: each page after
// the first ends (exclusive) at the oldest time of the page before, with a 110 ms pause in
// between so that the server's exchange relay is not hammered. Pages are merged by `time`
// (a repeated time keeps the bar read last); an empty page or a page that adds no new time
// ends the paging early. GUI thread only.

#include "core/market/OHLCVBar.h"
#include "core/util/Result.h"

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

namespace kx {

class BackendClient;

inline constexpr int HISTORY_PAGE_SIZE = 200;
inline constexpr int HISTORY_MAX_FIRST_LOAD = 800;
inline constexpr int HISTORY_PAGE_PAUSE_MS = 110;

// The history time parameter: UTC "YYYY-MM-DDTHH:MM:SS", no milliseconds and no zone letter
// (the server appends the zone).
QString toHistoryApiIso(std::int64_t seconds);

// "/candles/history?market=…&type=…&count=…[&to=…]" with URL-encoded values; `candleType` is
// the back-end candle type (timeframeToCandleType).
QString candleHistoryPath(const QString& market, const QString& candleType, int count,
                          std::optional<std::int64_t> toSec = std::nullopt);

// One page of the answer read as bars, ascending with unique times (the last repeated time
// wins); entries that are not candles are skipped. Nothing when the answer is not a list.
std::optional<BarList> historyBarsFromJson(const QJsonValue& answer);

struct HistoryPagingOptions {
    int pauseMs = HISTORY_PAGE_PAUSE_MS;
};

// Loads min(max(total, 1), 800) candles of `market` on `timeframe` (a chart timeframe code),
// ending before `endTimeSec` when it is given and positive. The answer is ascending and
// holds at most the wanted count (fewer when the back end has no more). A failure status
// fails with "캔들 로딩 실패 ({status})"; no answer at all fails with code 0 and the back-end
// client's network message. `done` runs on the GUI thread only while `context` lives.
void fetchBacktestHistoryCandles(BackendClient& backend, const QString& market, const QString& timeframe,
                                 int total, std::optional<std::int64_t> endTimeSec, QObject* context,
                                 std::function<void(Result<BarList>)> done,
                                 HistoryPagingOptions options = {});

} // namespace kx
