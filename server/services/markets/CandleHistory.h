#pragma once
// Candle history read from the exchange through the shared relay: up to 1,000 bars per
// call, gathered from pages of 200 walking back in time. Every page is asked as the same
// 200-candle request whatever the caller's count, so callers asking for different counts of
// the same candles share pages. Pages of closed candles are kept for ten minutes; the newest
// page, whose last candle is still forming, for a moment only.

#include "core/market/OHLCVBar.h"
#include "core/market/Timeframe.h"
#include "core/util/Clock.h"
#include "core/util/Result.h"
#include "server/exchange/ExchangeRelay.h"

#include <QObject>
#include <functional>
#include <optional>

namespace kx::server {

struct CandleHistoryRequest {
    QString market; // upper case, a valid exchange market
    Timeframe timeframe = Timeframe::M1;
    int count = 200;                   // 1 … kMaxCount
    std::optional<std::int64_t> toSec; // exclusive upper bound of candle start times
};

class CandleHistory : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxCount = 1000;
    static constexpr int kPageSize = 200;
    static constexpr qint64 kHeadFreshMs = 2000;
    static constexpr qint64 kClosedFreshMs = 10 * 60 * 1000;

    CandleHistory(ExchangeRelay& relay, const Clock& clock, QObject* parent = nullptr);

    // The newest `count` bars older than `toSec` (or the newest bars), ascending, unique
    // times. Fails with the relay's answer as the error (code = exchange status, 0 when no
    // answer came, 502 for an unreadable answer).
    void load(const CandleHistoryRequest& request, QObject* context,
              std::function<void(Result<BarList>)> done);

private:
    struct Series;
    void nextPage(std::shared_ptr<Series> series);

    ExchangeRelay& m_relay;
    const Clock& m_clock;
};

} // namespace kx::server
