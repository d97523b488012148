#include "desktop/backend/WatchlistRequests.h"

#include "desktop/backend/CatalogueSupport.h"

namespace kx {

using namespace catalogue;

WatchlistRequests::WatchlistRequests(WindowContext& ctx)
    : QObject(&ctx)
    , m_client(ctx.service<BackendClient>()) {}

void WatchlistRequests::watchlist(QObject* context, std::function<void(QList<WatchlistItemDto>)> done) {
    quietList<WatchlistItemDto>(m_client, QStringLiteral("/watchlist"), BackendRequest::get(), context,
                                std::move(done));
}

void WatchlistRequests::addToWatchlist(const QString& symbol, const QString& koreanName,
                                       const QString& englishName, QObject* context,
                                       std::function<void(std::optional<WatchlistItemDto>)> done) {
    QJsonObject body{{QStringLiteral("symbol"), symbol}};
    if (!koreanName.isEmpty()) body.insert(QStringLiteral("koreanName"), koreanName);
    if (!englishName.isEmpty()) body.insert(QStringLiteral("englishName"), englishName);
    quietRecord<WatchlistItemDto>(m_client, QStringLiteral("/watchlist"), json("POST", body), context,
                                  std::move(done));
}

void WatchlistRequests::removeFromWatchlist(const QString& symbol, QObject* context,
                                            std::function<void()> done) {
    quietVoid(m_client, QStringLiteral("/watchlist/") + segment(symbol), BackendRequest::del(), context,
              std::move(done));
}

void WatchlistRequests::reorderWatchlist(const QStringList& symbols, QObject* context,
                                         std::function<void()> done) {
    QJsonArray body;
    for (qsizetype i = 0; i < symbols.size(); ++i)
        body.append(
            QJsonObject{{QStringLiteral("symbol"), symbols.at(i)}, {QStringLiteral("displayOrder"), int(i)}});
    quietVoid(m_client, QStringLiteral("/watchlist/order"), json("PUT", body), context, std::move(done));
}

void WatchlistRequests::holdings(QObject* context, std::function<void(QList<HoldingDto>)> done) {
    quietList<HoldingDto>(m_client, QStringLiteral("/holdings"), BackendRequest::get(), context,
                          std::move(done));
}

void WatchlistRequests::addHolding(const NewHolding& holding, QObject* context,
                                   std::function<void(std::optional<HoldingDto>)> done) {
    QJsonObject body{{QStringLiteral("symbol"), holding.symbol}};
    if (holding.koreanName) body.insert(QStringLiteral("koreanName"), *holding.koreanName);
    if (holding.englishName) body.insert(QStringLiteral("englishName"), *holding.englishName);
    if (holding.avgPrice) body.insert(QStringLiteral("avgPrice"), *holding.avgPrice);
    if (holding.quantity) body.insert(QStringLiteral("quantity"), *holding.quantity);
    quietRecord<HoldingDto>(m_client, QStringLiteral("/holdings"), json("POST", body), context,
                            std::move(done));
}

void WatchlistRequests::removeHolding(const QString& symbol, QObject* context, std::function<void()> done) {
    quietVoid(m_client, QStringLiteral("/holdings/") + segment(symbol), BackendRequest::del(), context,
              std::move(done));
}

} // namespace kx
