/*
 * Fetches tickers from the back end, joining callers that want the same set of markets. fetch
 * reduces the market list to a key and answers from a fresh stored result, joins a pending
 * request, or registers a new one and calls send. send may run again for the same Request, whose
 * flags limit the repeats, and ends in finish with either new tickers or the result of staleMerge.
 * The waiters get a list in every case, never an error.
 */
#include "desktop/market/TickerThrottle.h"

#include "core/market/PriceFormat.h"
#include "desktop/market/MarketHttp.h"
#include "desktop/market/UpbitApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

namespace kx {

UpbitTickerRaw UpbitTickerRaw::fromJson(const QJsonObject& o) {
    UpbitTickerRaw t;
    t.market = o.value(QStringLiteral("market")).toString();
    if (t.market.isEmpty()) t.market = o.value(QStringLiteral("code")).toString();
    t.tradePrice = coerceFiniteNumber(o.value(QStringLiteral("trade_price")));
    t.signedChangeRate = coerceFiniteNumber(o.value(QStringLiteral("signed_change_rate")));
    t.signedChangePrice = coerceFiniteNumber(o.value(QStringLiteral("signed_change_price")));
    t.accTradePrice24h = coerceFiniteNumber(o.value(QStringLiteral("acc_trade_price_24h")));
    t.accTradeVolume24h = coerceFiniteNumber(o.value(QStringLiteral("acc_trade_volume_24h")));
    t.openingPrice = coerceFiniteNumber(o.value(QStringLiteral("opening_price")));
    t.highPrice = coerceFiniteNumber(o.value(QStringLiteral("high_price")));
    t.lowPrice = coerceFiniteNumber(o.value(QStringLiteral("low_price")));
    // A direction other than these three leaves the field empty; the received text can still be
    // found in `raw`.
    const QString change = o.value(QStringLiteral("change")).toString();
    if (change == u"RISE" || change == u"FALL" || change == u"EVEN") t.change = change;
    t.raw = o;
    return t;
}

TickerThrottle::TickerThrottle(UpbitApi& api)
    : QObject(&api)
    , m_api(api) {}

TickerThrottle::~TickerThrottle() = default;

void TickerThrottle::fetch(const QStringList& markets, QObject* context, TickerCallback done) {
    QStringList codes;
    // KRW-ETH, BTC-XRP, KRW-BTC, KRW-ETH gives the key "KRW-BTC,KRW-ETH". Sorting makes callers
    // with the same markets in another order share one request.
    for (const QString& m : markets)
        if (m.startsWith(u"KRW-") && !codes.contains(m)) codes << m;
    codes.sort();
    // A list in which no code starts with "KRW-" ends up here as a request for all markets.
    const QString key = codes.isEmpty() ? kAllKey : codes.join(QLatin1Char(','));
    const qint64 freshMs = codes.isEmpty() ? kAllFreshMs : kListFreshMs;

    if (const auto it = m_stored.constFind(key);
        it != m_stored.cend() && !it->tickers.isEmpty() && m_api.clock().nowMs() - it->storedAtMs < freshMs) {
        QMetaObject::invokeMethod(
            context, [done = std::move(done), tickers = it->tickers] { done(tickers); },
            Qt::QueuedConnection);
        return;
    }
    if (const auto it = m_pending.constFind(key); it != m_pending.cend()) {
        (*it)->waiters.push_back(Waiter{context, std::move(done)});
        return;
    }
    auto r = std::make_shared<Request>();
    r->key = key;
    r->codes = codes;
    r->waiters.push_back(Waiter{context, std::move(done)});
    m_pending.insert(key, r);
    send(std::move(r));
}

// Runs at most three times for an all-markets request, with one repeat for each flag, and at most
// twice for a list. The request stays in m_pending between attempts, so callers arriving during
// the wait still join it.
void TickerThrottle::send(std::shared_ptr<Request> r) {
    QString target = m_api.runtime().config().apiBase + QStringLiteral("/markets/tickers");
    if (!r->codes.isEmpty())
        target += QStringLiteral("?markets=") + encodeQueryValue(r->codes.join(QLatin1Char(',')));
    marketGet(
        m_api.runtime(), QUrl::fromEncoded(target.toUtf8()), this,
        [this, r](const HttpAnswer& a) {
            if (a.status == 429 && !a.networkFailure && !r->retriedAfter429) {
                r->retriedAfter429 = true;
                QTimer::singleShot(m_api.options().tickerRetryDelayMs, this, [this, r] { send(r); });
                return;
            }
            // Stays unset for a failure or a body that is not an array. An empty array sets it, so
            // that case is not asked again and goes on to the stale tickers.
            std::optional<QJsonArray> list;
            if (a.ok()) {
                const QJsonDocument doc = QJsonDocument::fromJson(a.body);
                if (doc.isArray()) list = doc.array();
            }
            if (!list && r->codes.isEmpty() && !r->askedAgain) {
                r->askedAgain = true;
                return send(r);
            }
            QList<UpbitTickerRaw> tickers;
            if (list) {
                for (const QJsonValue& v : *list)
                    if (v.isObject()) tickers.append(UpbitTickerRaw::fromJson(v.toObject()));
            }
            if (!tickers.isEmpty()) {
                // A key is listed once, at its first store; a refresh replaces the tickers but
                // keeps the key's place in the merge order.
                if (!m_stored.contains(r->key)) m_firstStored.append(r->key);
                m_stored.insert(r->key, Stored{tickers, m_api.clock().nowMs()});
                return finish(r, tickers);
            }
            // Merged tickers are not stored, so their age is not renewed and the next call asks
            // the back end again.
            finish(r, staleMerge(r->codes));
        },
        m_api.options().transferTimeoutMs);
}

void TickerThrottle::finish(const std::shared_ptr<Request>& r, const QList<UpbitTickerRaw>& tickers) {
    // Removed before the callbacks run, so a callback that asks for the same key starts a new
    // request instead of growing the list being walked.
    if (m_pending.value(r->key) == r) m_pending.remove(r->key);
    for (const Waiter& w : r->waiters)
        if (w.context && w.done) w.done(tickers);
}

QList<UpbitTickerRaw> TickerThrottle::staleMerge(const QStringList& codes) const {
    const qint64 now = m_api.clock().nowMs();
    QList<UpbitTickerRaw> merged;
    // Position of each market in `merged`. If one key gave KRW-BTC and KRW-ETH and a later key
    // gives KRW-BTC, the later ticker overwrites position 0 and the order stays.
    QHash<QString, qsizetype> at;
    for (const QString& key : m_firstStored) {
        const Stored& s = m_stored[key];
        // An entry exactly 45 s old still counts; one millisecond more and it is passed over.
        if (now - s.storedAtMs > kStaleMs) continue;
        for (const UpbitTickerRaw& t : s.tickers) {
            // An empty code list means all markets, so nothing is filtered out.
            if (!codes.isEmpty() && !codes.contains(t.market)) continue;
            if (const auto it = at.constFind(t.market); it != at.cend())
                merged[*it] = t;
            else {
                at.insert(t.market, merged.size());
                merged.append(t);
            }
        }
    }
    return merged;
}

} // namespace kx
