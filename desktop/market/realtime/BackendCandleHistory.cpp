/*
 * Loads candle history page by page and hands the caller one ascending list.
 * fetchBacktestHistoryCandles fills a shared Pager and starts it; next() sends a request, and
 * onPage() merges the answer by time, then either schedules next() again or ends through finish().
 * The Pager has no fixed owner: the pending request callback or timer holds it through a shared
 * pointer. A failed page ends the whole load, and bars merged from earlier pages are not
 * delivered.
 */
#include "desktop/market/realtime/BackendCandleHistory.h"

#include "core/market/CandleTypes.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/market/MarketHttp.h"
#include "desktop/market/realtime/StompChartFeed.h"

#include <QJsonArray>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <map>

namespace kx {

QString toHistoryApiIso(std::int64_t seconds) {
    return formatUtcDateTime(seconds);
}

QString candleHistoryPath(const QString& market, const QString& candleType, int count,
                          std::optional<std::int64_t> toSec) {
    QString path = QStringLiteral("/candles/history?market=%1&type=%2&count=%3")
                       .arg(encodeQueryValue(market), encodeQueryValue(candleType))
                       .arg(count);
    if (toSec) path += QStringLiteral("&to=") + encodeQueryValue(toHistoryApiIso(*toSec));
    return path;
}

std::optional<BarList> historyBarsFromJson(const QJsonValue& answer) {
    if (!answer.isArray()) return std::nullopt;
    // The map sorts and removes repeats in one step, so the order of the answer does not matter.
    std::map<std::int64_t, OHLCVBar> byTime;
    for (const QJsonValue& e : answer.toArray())
        if (const auto bar = chartCandleFromJson(e.toObject())) byTime[bar->time] = *bar;
    BarList bars;
    bars.reserve(byTime.size());
    for (const auto& [time, bar] : byTime)
        bars.push_back(bar);
    return bars;
}

namespace {

struct Pager : std::enable_shared_from_this<Pager> {
    QPointer<BackendClient> backend;
    QPointer<QObject> context;
    QString market;
    QString type;
    int want = 0;
    int remaining = 0;
    std::optional<std::int64_t> to;
    std::map<std::int64_t, OHLCVBar> merged;
    std::function<void(Result<BarList>)> done;
    HistoryPagingOptions options;

    void next() {
        // If either object is gone the paging simply stops, and `done` is not called.
        if (!backend || !context) return;
        // The last page asks only for the rest: 500 wanted bars are requested as 200, 200 and 100
        // when each page comes back full.
        const int count = std::min(remaining, HISTORY_PAGE_SIZE);
        auto self = shared_from_this();
        backend->requestOrThrow(candleHistoryPath(market, type, count, to), BackendRequest::get(), context,
                                [self](BackendResult r) { self->onPage(std::move(r)); });
    }

    void onPage(BackendResult r) {
        if (!r) {
            const int status = r.error().code;
            done(Result<BarList>::failure(status, status > 0
                                                      ? QStringLiteral("캔들 로딩 실패 (%1)").arg(status)
                                                      : BackendClient::networkFailureMessage()));
            return;
        }
        // A success without a body counts as an empty list, so it ends the paging normally instead
        // of as an unreadable answer.
        const QJsonValue body = r->value_or(QJsonValue(QJsonArray()));
        const auto page = historyBarsFromJson(body);
        if (!page) {
            done(Result<BarList>::failure(200, QStringLiteral("서버 응답을 해석할 수 없습니다.")));
            return;
        }
        if (page->empty()) return finish();
        bool added = false;
        for (const OHLCVBar& bar : *page) {
            auto [it, inserted] = merged.insert_or_assign(bar.time, bar);
            added = added || inserted;
        }
        // A page of known times cannot move the loading further back, so going on would only
        // repeat requests.
        if (!added) return finish();
        remaining -= int(page->size());
        // The page is ascending, so its first bar is the oldest and bounds the next request.
        const std::int64_t oldest = page->front().time;
        if (remaining <= 0 || oldest <= 0) return finish();
        to = oldest;
        auto self = shared_from_this();
        // With `context` as the receiver, the timer does not fire once that object is destroyed.
        QTimer::singleShot(options.pauseMs, context.data(), [self] { self->next(); });
    }

    void finish() {
        BarList bars;
        bars.reserve(merged.size());
        for (const auto& [time, bar] : merged)
            bars.push_back(bar);
        // A page may hold more bars than requested. The surplus goes from the old end: with 300
        // wanted and 350 merged, the first 50 are dropped.
        if (int(bars.size()) > want) bars.erase(bars.begin(), bars.end() - want);
        done(std::move(bars));
    }
};

} // namespace

void fetchBacktestHistoryCandles(BackendClient& backend, const QString& market, const QString& timeframe,
                                 int total, std::optional<std::int64_t> endTimeSec, QObject* context,
                                 std::function<void(Result<BarList>)> done, HistoryPagingOptions options) {
    auto pager = std::make_shared<Pager>();
    pager->backend = &backend;
    pager->context = context ? context : &backend;
    pager->market = market;
    pager->type = timeframeToCandleType(timeframe);
    // A total of 0 becomes 1, and 5000 becomes 800.
    pager->want = std::min(std::max(total, 1), HISTORY_MAX_FIRST_LOAD);
    pager->remaining = pager->want;
    if (endTimeSec && *endTimeSec > 0) pager->to = endTimeSec;
    pager->done = [done = std::move(done)](Result<BarList> r) {
        if (done) done(std::move(r));
    };
    pager->options = options;
    pager->next();
}

} // namespace kx
