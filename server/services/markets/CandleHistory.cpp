#include "server/services/markets/CandleHistory.h"

#include "core/market/CandleTypes.h"

#include <QJsonArray>
#include <QPointer>
#include <algorithm>
#include <map>

namespace kx::server {

struct CandleHistory::Series {
    CandleHistoryRequest request;
    std::optional<std::int64_t> cursor; // exclusive bound of the next page
    std::map<std::int64_t, OHLCVBar> bars;
    QPointer<QObject> context;
    std::function<void(Result<BarList>)> done;
};

CandleHistory::CandleHistory(ExchangeRelay& relay, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_relay(relay)
    , m_clock(clock) {}

void CandleHistory::load(const CandleHistoryRequest& request, QObject* context,
                         std::function<void(Result<BarList>)> done) {
    auto s = std::make_shared<Series>();
    s->request = request;
    s->request.count = std::clamp(request.count, 1, kMaxCount);
    s->cursor = request.toSec;
    s->context = context;
    s->done = std::move(done);
    nextPage(std::move(s));
}

void CandleHistory::nextPage(std::shared_ptr<Series> s) {
    const QString path = exchangeCandlePath(timeframeCode(s->request.timeframe));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("market"), s->request.market);
    query.addQueryItem(QStringLiteral("count"), QString::number(kPageSize));
    if (s->cursor) query.addQueryItem(QStringLiteral("to"), formatUtcDateTime(*s->cursor) + QLatin1Char('Z'));

    // A page ending before the current bucket holds only closed candles, which never change.
    const std::int64_t currentBucket = getCandleStart(m_clock.nowMs(), s->request.timeframe);
    const bool closed = s->cursor && *s->cursor <= currentBucket;
    const RelayPolicy policy =
        closed ? RelayPolicy{kClosedFreshMs, 60 * 60 * 1000} : RelayPolicy{kHeadFreshMs, 30 * 1000};

    m_relay.fetch(path, query, policy, this, [this, s](const RelayAnswer& answer) {
        if (!s->context) return;
        if (!answer.ok() || !answer.json.isArray()) {
            const int code = answer.status >= 200 && answer.status < 300 ? 502 : answer.status;
            s->done(Error{code, QString::fromUtf8(answer.body.left(200))});
            return;
        }
        const QJsonArray page = answer.json.array();
        std::optional<std::int64_t> oldest;
        int added = 0;
        for (const QJsonValue& v : page) {
            const auto bar = candleToBar(v.toObject());
            if (!bar) continue;
            if (!oldest || bar->time < *oldest) oldest = bar->time;
            // `to` is exclusive here whatever the exchange does with it.
            if (s->cursor && bar->time >= *s->cursor) continue;
            if (s->bars.emplace(bar->time, *bar).second) ++added;
        }
        const bool more =
            page.size() >= kPageSize && added > 0 && oldest && int(s->bars.size()) < s->request.count;
        if (more) {
            s->cursor = oldest;
            return nextPage(s);
        }
        BarList out;
        const std::size_t skip = s->bars.size() > std::size_t(s->request.count)
                                     ? s->bars.size() - std::size_t(s->request.count)
                                     : 0;
        out.reserve(s->bars.size() - skip);
        auto it = s->bars.begin();
        std::advance(it, skip);
        for (; it != s->bars.end(); ++it)
            out.push_back(it->second);
        s->done(std::move(out));
    });
}

} // namespace kx::server
