/*
 * Gives the process one entry point for market data and hands candle and ticker calls to the two
 * caches it owns. It handles the market list itself: one shared request goes to the back end, then
 * to the exchange if that brings no usable array, and the outcome reaches the waiters through
 * `finish`. An accepted list also updates the Korean names, which are loaded from local storage at
 * construction and written back when one changes.
 */
#include "desktop/market/UpbitApi.h"

#include "core/market/MarketCodes.h"
#include "core/util/Log.h"
#include "desktop/app/StorageKeys.h"
#include "desktop/market/CandleCache.h"
#include "desktop/market/MarketHttp.h"
#include "desktop/market/TickerThrottle.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace kx {

namespace {
// The object name by which of() recognises its instance among the runtime's children.
constexpr const char* kInstanceName = "kx_upbit_api";
} // namespace

// Callers waiting for one market list. The reply closures hold it too, so the waiters outlive the
// reset of m_marketList.
struct UpbitApi::MarketListRequest {
    struct Waiter {
        QPointer<QObject> context;
        MarketListCallback done;
    };
    std::vector<Waiter> waiters;
};

UpbitApi& UpbitApi::of(AppRuntime& runtime) {
    if (auto* existing =
            runtime.findChild<UpbitApi*>(QLatin1String(kInstanceName), Qt::FindDirectChildrenOnly))
        return *existing;
    // The runtime becomes the parent and deletes the instance with its other children, so no
    // caller may delete it.
    auto* api = new UpbitApi(runtime);
    api->setParent(&runtime);
    api->setObjectName(QLatin1String(kInstanceName));
    return *api;
}

UpbitApi::UpbitApi(AppRuntime& runtime, Options options)
    : m_runtime(runtime)
    , m_options(options)
    , m_exchangePacer(options.exchangeRequestsPerSecond, 1000) {
    // clock() dereferences this pointer without a check, so it must be filled in before the caches
    // are used.
    if (!m_options.clock) m_options.clock = &SystemClock::instance();
    m_candles = std::make_unique<CandleCache>(*this);
    m_tickers = std::make_unique<TickerThrottle>(*this);
    loadMarketNames();
}

UpbitApi::~UpbitApi() = default;

void UpbitApi::fetchUpbitCandles(const QString& market, const QString& timeframe, int count,
                                 const std::optional<QString>& before, QObject* context,
                                 CandleCallback done) {
    m_candles->fetch(market, timeframe, count, before, context, std::move(done));
}

void UpbitApi::fetchUpbitCandlesCached(const QString& market, const QString& timeframe, int count,
                                       bool invalidate, QObject* context, CandleCallback done) {
    m_candles->fetchShared(market, timeframe, count, std::nullopt, invalidate, context, std::move(done));
}

void UpbitApi::fetchUpbitCandlesBeforeCached(const QString& market, const QString& timeframe, int count,
                                             const QString& before, QObject* context, CandleCallback done) {
    m_candles->fetchShared(market, timeframe, count, before, false, context, std::move(done));
}

void UpbitApi::invalidateMarketCache(const QString& market) {
    m_candles->invalidateMarket(market);
}

void UpbitApi::fetchTickersThrottled(const QStringList& markets, QObject* context, TickerCallback done) {
    m_tickers->fetch(markets, context, std::move(done));
}

void UpbitApi::fetchAllMarkets(QObject* context, MarketListCallback done) {
    // Later callers join the request under way; there is no stored list, so a call after it has
    // finished asks again.
    if (m_marketList) {
        m_marketList->waiters.push_back({context, std::move(done)});
        return;
    }
    auto request = std::make_shared<MarketListRequest>();
    request->waiters.push_back({context, std::move(done)});
    m_marketList = request;

    auto finish = [this, request](const Result<QList<MarketInfo>>& result) {
        // Cleared before the callbacks run, so a callback that asks for the list again starts a
        // new request.
        if (m_marketList == request) m_marketList.reset();
        for (const auto& w : request->waiters)
            if (w.context && w.done) w.done(result);
    };
    // Keeps the Korean-won markets in the order received and saves their names.
    auto accept = [this, finish](const QJsonArray& list) {
        QList<MarketInfo> markets;
        QHash<QString, QString> names;
        for (const QJsonValue& v : list) {
            const QJsonObject o = v.toObject();
            const QString code = o.value(QStringLiteral("market")).toString();
            // This also drops elements that are not objects, as their code is empty. A list with
            // no such market is still accepted and gives an empty result, without trying the
            // exchange.
            if (!code.startsWith(u"KRW-")) continue;
            MarketInfo info{code, o.value(QStringLiteral("korean_name")).toString(),
                            o.value(QStringLiteral("english_name")).toString()};
            // A market without a Korean name stays in the list, but the name saved for it earlier
            // is kept.
            if (!info.koreanName.isEmpty()) names.insert(code, info.koreanName);
            markets.append(std::move(info));
        }
        // The names go in before the answer, so a waiter that calls getKoreanName in its callback
        // sees the new ones.
        setMarketNames(names);
        finish(markets);
    };
    // A network failure, a status outside 200 to 299 and a body that is not an array all give
    // nullopt, which is what sends the caller on to the fallback.
    auto arrayOf = [](const HttpAnswer& a) -> std::optional<QJsonArray> {
        if (!a.ok()) return std::nullopt;
        const QJsonDocument doc = QJsonDocument::fromJson(a.body);
        if (!doc.isArray()) return std::nullopt;
        return doc.array();
    };

    const QUrl backend(m_runtime.config().apiBase + QStringLiteral("/markets/all?isDetails=true"));
    marketGet(
        m_runtime, backend, this,
        [this, accept, finish, arrayOf](const HttpAnswer& a) {
            if (const auto list = arrayOf(a)) return accept(*list);
            const QUrl exchange(m_runtime.config().exchangeRest +
                                QStringLiteral("/market/all?isDetails=true"));
            // Only this second request goes to the exchange, so only it takes a turn in the pacer.
            marketGet(
                m_runtime, exchange, this,
                [accept, finish, arrayOf](const HttpAnswer& b) {
                    if (const auto list = arrayOf(b)) return accept(*list);
                    const int status = b.networkFailure ? 0 : b.status;
                    // A 503 gives "market/all 503". A 200 whose body is not an array also fails,
                    // as "market/all 200".
                    finish(Error{status, QStringLiteral("market/all %1").arg(status)});
                },
                m_options.transferTimeoutMs, Pacing{&m_exchangePacer, "market"});
        },
        m_options.transferTimeoutMs);
}

void UpbitApi::loadMarketNames() {
    const auto stored = m_runtime.localStore().value(QString(keys::UPBIT_MARKET_NAMES_V1));
    if (!stored) return;
    const QJsonDocument doc = QJsonDocument::fromJson(stored->toUtf8());
    if (!doc.isObject()) return;
    const QJsonObject o = doc.object();
    // Inserts directly instead of through setMarketNames, which would write the same names back
    // and emit the signal. Values that are not strings are skipped.
    for (auto it = o.begin(); it != o.end(); ++it)
        if (it->isString()) m_names.insert(it.key(), it->toString());
}

void UpbitApi::setMarketNames(const QHash<QString, QString>& names) {
    bool changed = false;
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        // An unknown code reads as an empty name, which differs from any name that gets this far,
        // so new codes count as changes.
        if (it.key().isEmpty() || it->isEmpty() || m_names.value(it.key()) == *it) continue;
        m_names.insert(it.key(), *it);
        changed = true;
    }
    // Most lists repeat known names; leaving here avoids a write to storage and a needless signal.
    if (!changed) return;
    QJsonObject o;
    // The whole map is written, not just the argument, so names missing from this list survive in
    // storage.
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it)
        o.insert(it.key(), *it);
    m_runtime.localStore().setValue(QString(keys::UPBIT_MARKET_NAMES_V1),
                                    QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    emit marketNamesChanged();
}

QString UpbitApi::getKoreanName(const QString& code) const {
    // The qualifier is needed: inside the class the plain name would find this one-argument
    // member, not the namespace function that takes the map.
    return kx::getKoreanName(code, m_names);
}

} // namespace kx
