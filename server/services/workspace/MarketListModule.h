#pragma once
// The caller's watch list and holdings (the user when logged in, else the device):
//   GET    /watchlist            [{id, symbol, koreanName, englishName, displayOrder}] in order
//   POST   /watchlist            {symbol, koreanName?, englishName?} → the item; a symbol already
//                                listed answers the stored item (names it lacked are filled in)
//   DELETE /watchlist/{symbol}   204, also when the symbol was not listed
//   PUT    /watchlist/order      [{symbol, displayOrder}] → 204; unlisted symbols are ignored
//   GET    /holdings             the watch-list item's fields plus avgPrice and quantity
//   POST   /holdings             {symbol, koreanName?, englishName?, avgPrice?, quantity?} → the
//                                holding, added or updated by symbol (present members
//                                overwrite, null clears)
//   DELETE /holdings/{symbol}    204, also when the symbol was not held
// Symbols arrive percent-decoded in paths and are checked like server/services/workspace/
// WorkspaceRecord.h says; names are at most 100 characters without control characters;
// prices and quantities are numbers of at least 0.

#include "server/http/ApiModule.h"
#include "server/services/workspace/MarketListRepository.h"

#include <QThreadPool>

namespace kx::server {

class MarketListModule : public ApiModule {
public:
    static constexpr qint64 kMaxBodyBytes = 256 * 1024;

    MarketListModule(Database& db, QThreadPool& pool);
    QString name() const override { return QStringLiteral("watchlist"); }
    void registerRoutes(RouteScope& api) override;

private:
    Reply list(RequestContext& ctx, MarketList which);
    Reply put(RequestContext& ctx, MarketList which);
    Reply remove(RequestContext& ctx, MarketList which);
    Reply reorder(RequestContext& ctx);

    MarketListRepository m_repo;
    QThreadPool& m_pool;
};

} // namespace kx::server
