/*
 * Keeps one favourites list and one holdings list per runtime and announces changes to them. A
 * favourite toggle normalizes the code, marks it as pending, asks the server, and changes the list
 * only when a good answer arrives. The list changes pass through setList, which emits the signal
 * that a per-window relay republishes on that window's event bus. Holdings follow the same pattern
 * without a server: the list is changed in memory and signalled at once.
 */
#include "desktop/discovery/FavoritesCache.h"

#include "core/market/MarketCodes.h"
#include "desktop/app/StorageKeys.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/backend/CatalogueSupport.h"

#include <QJsonObject>
#include <QPointer>

namespace kx::discovery {

namespace {

QStringList normalized(const QStringList& codes) {
    QStringList out;
    out.reserve(codes.size());
    for (const QString& c : codes) {
        const QString code = normalizeMarketCode(c);
        // The first occurrence sets the position; codes that are empty after normalizing and later
        // repeats are dropped.
        if (!code.isEmpty() && !out.contains(code)) out.append(code);
    }
    return out;
}

// Carries the process-wide announcement onto one window's event bus.
class FavoritesEventRelay : public QObject {
public:
    explicit FavoritesEventRelay(WindowContext& ctx)
        : QObject(&ctx) {
        EventBus* bus = &ctx.events();
        // The relay is the receiver of the connection and a child of the window context, so the
        // forwarding ends with the window while the cache lives on.
        connect(&FavoritesCache::of(ctx.runtime()), &FavoritesCache::favoritesChanged, this,
                [bus](const QStringList& codes) { bus->publish(events::FAVORITES_CHANGED, codes); });
    }
};

} // namespace

FavoritesCache& FavoritesCache::of(AppRuntime& runtime) {
    static const QString name = QStringLiteral("kxFavoritesCache");
    // The object name marks the shared instance. A cache made elsewhere without this name is not
    // found, even as a child of the runtime.
    if (auto* existing = runtime.findChild<FavoritesCache*>(name, Qt::FindDirectChildrenOnly))
        return *existing;
    auto* cache = new FavoritesCache(&runtime);
    cache->setObjectName(name);
    return *cache;
}

FavoritesCache& FavoritesCache::forWindow(WindowContext& ctx) {
    // Requested only for its effect: constructing the relay connects this window's bus to the
    // cache.
    ctx.service<FavoritesEventRelay>();
    return of(ctx.runtime());
}

FavoritesCache::FavoritesCache(QObject* parent)
    : QObject(parent) {}

void FavoritesCache::initFavoritesFromDb(const QStringList& codes) {
    setList(normalized(codes), true);
}

bool FavoritesCache::isFavorite(const QString& code) const {
    return m_set.contains(normalizeMarketCode(code));
}

void FavoritesCache::saveFavorites(const QStringList& codes, bool notify) {
    setList(normalized(codes), notify);
}

// Expects normalized codes without repeats. m_codes keeps the order and m_set serves lookups; both
// are replaced before the signal, so listeners see them agree. An empty list also counts as
// loaded.
void FavoritesCache::setList(QStringList codes, bool notify) {
    m_loaded = true;
    m_codes = std::move(codes);
    m_set = QSet<QString>(m_codes.begin(), m_codes.end());
    if (notify) emit favoritesChanged(m_codes);
}

void FavoritesCache::toggleFavorite(WindowContext& ctx, const QString& rawCode, const QString& koreanName,
                                    const QString& englishName, QObject* context,
                                    std::function<void(bool ok, const QStringList& codes)> done) {
    const QString code = normalizeMarketCode(rawCode);
    QPointer<QObject> guard(context);
    // A null QPointer cannot tell "no context given" from "context destroyed", so hasContext
    // records the first case, in which `done` still runs. m_codes is read when the answer is
    // given, not when the toggle starts.
    const auto answer = [this, guard, hasContext = context != nullptr, done](bool ok) {
        if (done && (!hasContext || guard)) done(ok, m_codes);
    };
    if (code.isEmpty() || m_pending.contains(code)) {
        // Queued, so that a refusal also reaches the caller after toggleFavorite has returned.
        QMetaObject::invokeMethod(
            this, [answer] { answer(false); }, Qt::QueuedConnection);
        return;
    }
    m_pending.insert(code);
    // The direction is fixed here and reused for the reply, so the list change matches the request
    // that was sent even if the list changes in between.
    const bool removing = isFavorite(code);
    BackendRequest req;
    if (removing) {
        req = BackendRequest::del();
    } else {
        QJsonObject body{{QStringLiteral("symbol"), code}};
        if (!koreanName.isEmpty()) body.insert(QStringLiteral("koreanName"), koreanName);
        if (!englishName.isEmpty()) body.insert(QStringLiteral("englishName"), englishName);
        req = BackendRequest::withJson("POST", body);
    }
    const QString path =
        removing ? QStringLiteral("/watchlist/") + catalogue::segment(code) : QStringLiteral("/watchlist");
    // The cache answers even when the caller's context is gone, so the pending mark clears.
    ctx.service<BackendClient>().requestOrThrow(path, std::move(req), this,
                                                [this, code, removing, answer](BackendResult r) {
                                                    // Cleared first, on success and failure alike, so a
                                                    // listener or `done` may toggle the same code again.
                                                    m_pending.remove(code);
                                                    if (!r) return answer(false);
                                                    // Applied to the list as it is now: other
                                                    // changes may have landed meanwhile.
                                                    QStringList next = m_codes;
                                                    // If KRW-ETH was being added while the list became
                                                    // [KRW-BTC, KRW-ETH] by another path, the contains
                                                    // test keeps it from appearing twice.
                                                    if (removing)
                                                        next.removeAll(code);
                                                    else if (!next.contains(code))
                                                        next.append(code);
                                                    // Listeners of favoritesChanged hear of the new list
                                                    // before the caller's `done` does.
                                                    setList(next, true);
                                                    answer(true);
                                                });
}

HoldingsCache& HoldingsCache::of(AppRuntime& runtime) {
    static const QString name = QStringLiteral("kxHoldingsCache");
    if (auto* existing = runtime.findChild<HoldingsCache*>(name, Qt::FindDirectChildrenOnly))
        return *existing;
    auto* cache = new HoldingsCache(&runtime);
    cache->setObjectName(name);
    return *cache;
}

HoldingsCache::HoldingsCache(QObject* parent)
    : QObject(parent) {}

bool HoldingsCache::isHolding(const QString& code) const {
    return m_codes.contains(normalizeMarketCode(code));
}

QStringList HoldingsCache::addHolding(const QString& rawCode) {
    const QString code = normalizeMarketCode(rawCode);
    // An empty or already held code emits no signal; the caller just gets the current list.
    if (!code.isEmpty() && !m_codes.contains(code)) {
        m_codes.append(code);
        emit holdingsChanged(m_codes);
    }
    return m_codes;
}

QStringList HoldingsCache::removeHolding(const QString& rawCode) {
    // removeAll returns the number removed, so an unknown code stays silent.
    if (m_codes.removeAll(normalizeMarketCode(rawCode)) > 0) emit holdingsChanged(m_codes);
    return m_codes;
}

} // namespace kx::discovery
