/*
 * Collects candles page by page, walking back in time, and answers with one ascending list of bars
 * without repeats. Each call to fetch owns a Pager that nextPage passes from reply to reply until
 * a page ends the series and finishPages merges the batches. fetchShared sits on top: it answers
 * from a stored result, joins a request under way, or starts a fetch whose result complete()
 * stores and hands to the waiters. Stored and pending entries share one text key, so an
 * invalidation has to clear both maps.
 */
#include "desktop/market/CandleCache.h"

#include "core/market/CandleTypes.h"
#include "core/market/MarketCodes.h"
#include "core/market/Timeframe.h"
#include "desktop/market/MarketHttp.h"
#include "desktop/market/UpbitApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <algorithm>

namespace kx {

namespace {

QString apiError(const QString& detail) {
    return QStringLiteral("Upbit API 오류: ") + detail;
}

} // namespace

// State of one paged series, held by the reply and timer closures, so it lives as long as a step
// is outstanding. `to` is kept without a zone mark; nextPage adds it.
struct CandleCache::Pager {
    QString market;
    QString path;
    int remaining = 0;
    std::optional<QString> to;
    std::vector<QJsonArray> batches; // newest first, as asked
    QPointer<QObject> context;
    CandleCallback done;
};

CandleCache::CandleCache(UpbitApi& api)
    : QObject(&api)
    , m_api(api) {}

CandleCache::~CandleCache() = default;

void CandleCache::fetch(const QString& market, const QString& timeframe, int count,
                        const std::optional<QString>& before, QObject* context, CandleCallback done) {
    auto p = std::make_shared<Pager>();
    p->market = normalizeMarketCode(market);
    p->path = exchangeCandlePath(timeframe);
    p->remaining = count;
    p->to = before;
    p->context = context;
    p->done = std::move(done);
    // A count of zero or less sends nothing. It still answers through the event loop, and with no
    // batches the answer is an empty list, not an error.
    if (p->remaining <= 0) {
        QMetaObject::invokeMethod(
            this, [this, p] { finishPages(p); }, Qt::QueuedConnection);
        return;
    }
    nextPage(std::move(p));
}

void CandleCache::nextPage(std::shared_ptr<Pager> p, bool afterRefusal) {
    // With the page size of 200, a count of 450 asks for 200, 200 and then 50.
    const int n = std::min(p->remaining, EXCHANGE_PAGE_SIZE);
    QString target = m_api.runtime().config().exchangeRest + p->path + QStringLiteral("?market=") +
                     encodeQueryValue(p->market) + QStringLiteral("&count=") + QString::number(n);
    // The candle times carry no zone, so the Z marks them as UTC. The value is encoded here
    // because fromEncoded takes the text as already encoded.
    if (p->to) target += QStringLiteral("&to=") + encodeQueryValue(*p->to + QLatin1Char('Z'));
    marketGet(
        m_api.runtime(), QUrl::fromEncoded(target.toUtf8()), this,
        [this, p, n, afterRefusal](const HttpAnswer& a) {
            // Once the caller is gone the series ends here: no further page is asked and `done` is
            // not called.
            if (!p->context) return;
            if (a.networkFailure) return p->done(Error{0, apiError(QStringLiteral("연결 실패"))});
            // Another program on this address may have used the exchange's allowance; the
            // refusal has paused the pacer, so the page goes again when the pause ends.
            if (a.status == 429 && !afterRefusal) return nextPage(p, true);
            // A second 429 for the same page arrives here as an error. The next page starts with
            // the flag false again, so each page has its own single retry. A failure discards the
            // pages gathered so far.
            if (!a.ok())
                return p->done(
                    Error{a.status, apiError(QString::number(a.status) + QLatin1Char(' ') + a.statusText)});
            const QJsonDocument doc = QJsonDocument::fromJson(a.body);
            if (!doc.isArray()) return p->done(Error{a.status, apiError(QStringLiteral("응답 형식 오류"))});
            const QJsonArray batch = doc.array();
            // An empty page means there is nothing older, so the bars gathered until now are a
            // success, even if they are fewer than asked.
            if (batch.isEmpty()) return finishPages(p);
            p->batches.push_back(batch);
            p->remaining -= int(batch.size());
            // A short page is the last one: if 200 were asked and 137 came, another request could
            // bring nothing more.
            if (batch.size() < n || p->remaining <= 0) return finishPages(p);
            // Pages come newest first, so the last element is the oldest candle and becomes the
            // bound for the page before it.
            p->to = batch.last().toObject().value(QStringLiteral("candle_date_time_utc")).toString();
            // Without a time there is no bound to continue from, so the series ends with what it
            // has.
            if (p->to->isEmpty()) return finishPages(p);
            QTimer::singleShot(m_api.options().pageDelayMs, this, [this, p] { nextPage(p); });
        },
        m_api.options().transferTimeoutMs, Pacing{&m_api.exchangePacer(), "candles"});
}

void CandleCache::finishPages(std::shared_ptr<Pager> p) {
    if (!p->context) return;
    // Oldest batch first; the first occurrence of a candle time wins.
    QHash<QString, bool> seen;
    BarList bars;
    // Batches were pushed newest first, hence the reverse walk. If two pages overlap, the copy in
    // the older page is the one kept.
    for (auto it = p->batches.rbegin(); it != p->batches.rend(); ++it) {
        for (const QJsonValue& v : *it) {
            const QJsonObject c = v.toObject();
            const QString when = c.value(QStringLiteral("candle_date_time_utc")).toString();
            if (seen.contains(when)) continue;
            seen.insert(when, true);
            if (const auto bar = candleToBar(c)) bars.push_back(*bar);
        }
    }
    // The sort is stable so that bars of equal time keep their order and the erase below keeps the
    // earlier one.
    std::stable_sort(bars.begin(), bars.end(),
                     [](const OHLCVBar& a, const OHLCVBar& b) { return a.time < b.time; });
    // Two texts of one instant ("…:00" and "…:00.000") must not make two bars either.
    bars.erase(std::unique(bars.begin(), bars.end(),
                           [](const OHLCVBar& a, const OHLCVBar& b) { return a.time == b.time; }),
               bars.end());
    p->done(std::move(bars));
}

void CandleCache::fetchShared(const QString& market, const QString& timeframe, int count,
                              const std::optional<QString>& before, bool invalidate, QObject* context,
                              CandleCallback done) {
    // The count is part of the key, so a request for 200 bars is not served from a stored result
    // of 400.
    QString key = normalizeMarketCode(market) + QLatin1Char(':') + timeframe + QLatin1Char(':') +
                  QString::number(count);
    if (before) key += QLatin1Char(':') + *before;
    // The newest bar still changes while its period runs, so results without a bound age sooner
    // than history.
    const qint64 keepMs = before ? kHistoryKeepMs : kCurrentKeepMs;
    // Dropping only the stored result would let this call join a request that began before the
    // invalidation.
    if (invalidate) {
        m_stored.remove(key);
        m_pending.remove(key);
    }
    const qint64 now = m_api.clock().nowMs();
    // The age must be below the limit: with 30 s, a result stored at 10000 ms serves until 39999
    // and is asked again at 40000.
    if (const auto it = m_stored.constFind(key); it != m_stored.cend() && now - it->storedAtMs < it->keepMs) {
        QMetaObject::invokeMethod(
            context, [done = std::move(done), bars = it->bars] { done(bars); }, Qt::QueuedConnection);
        return;
    }
    if (const auto it = m_pending.constFind(key); it != m_pending.cend()) {
        (*it)->waiters.push_back(Waiter{context, std::move(done)});
        return;
    }
    auto pending = std::make_shared<Pending>();
    pending->waiters.push_back(Waiter{context, std::move(done)});
    m_pending.insert(key, pending);
    // The cache itself is the context, not the caller, so one waiter that goes away does not end a
    // request others have joined.
    fetch(market, timeframe, count, before, this,
          [this, key, pending, keepMs](CandleResult r) { complete(key, pending, keepMs, r); });
}

void CandleCache::complete(const QString& key, const std::shared_ptr<Pending>& pending, qint64 keepMs,
                           const CandleResult& result) {
    // Only the request still registered for the key may store: one dropped by an
    // invalidation answers its callers but must not bring back what was invalidated.
    if (m_pending.value(key) == pending) {
        m_pending.remove(key);
        if (result) {
            const qint64 now = m_api.clock().nowMs();
            // Sweeping at each store keeps history keys that nobody asks for again from piling up.
            dropExpired(now);
            m_stored.insert(key, Stored{*result, now, keepMs});
        }
    }
    // The key has left the pending map by now, so a callback that asks for it again cannot append
    // to the list being walked.
    for (const Waiter& w : pending->waiters)
        if (w.context && w.done) w.done(result);
}

void CandleCache::dropExpired(qint64 now) {
    for (auto it = m_stored.begin(); it != m_stored.end();)
        it = now - it->storedAtMs >= it->keepMs ? m_stored.erase(it) : std::next(it);
}

void CandleCache::invalidateMarket(const QString& market) {
    const QString prefix = normalizeMarketCode(market) + QLatin1Char(':');
    for (auto it = m_stored.begin(); it != m_stored.end();)
        it = it.key().startsWith(prefix) ? m_stored.erase(it) : std::next(it);
    // The requests themselves run on; complete() then finds another entry or none under the key
    // and only answers the waiters.
    for (auto it = m_pending.begin(); it != m_pending.end();)
        it = it.key().startsWith(prefix) ? m_pending.erase(it) : std::next(it);
}

} // namespace kx
