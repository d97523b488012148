#pragma once
// The two market lists of an owner (user or device): the watch list and the holdings. One
// row per symbol and owner, ordered by displayOrder (then by age); a new symbol goes to
// the end. Symbols are checked by the caller (server/services/workspace/WorkspaceRecord.h).

#include "core/util/Result.h"
#include "server/store/Database.h"
#include "server/store/Owner.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <optional>

namespace kx::server {

enum class MarketList { Watchlist, Holdings };

struct MarketListItem {
    qint64 id = 0;
    QString symbol;
    std::optional<QString> koreanName;
    std::optional<QString> englishName;
    int displayOrder = 0;
    std::optional<double> avgPrice; // holdings only
    std::optional<double> quantity; // holdings only

    // The watch-list item {id, symbol, koreanName, englishName, displayOrder}; holdings add
    // avgPrice and quantity. Unset values are null.
    QJsonObject toJson(MarketList list) const;
};

// What a POST carries besides the symbol: members present in `members` (koreanName,
// englishName, and for holdings avgPrice and quantity), null meaning none.
struct MarketListPatch {
    QString symbol;
    QJsonObject members;
};

class MarketListRepository {
public:
    static constexpr auto kWatchlistTable = "watchlist_items";
    static constexpr auto kHoldingsTable = "holdings";

    explicit MarketListRepository(Database& db)
        : m_db(db) {}

    Result<QList<MarketListItem>> list(const Owner& owner, MarketList which);

    // Adds the symbol at the end of the list, or answers the stored item. An existing
    // watch-list item only gains names it lacks; an existing holding takes every member
    // the patch carries.
    Result<MarketListItem> put(const Owner& owner, MarketList which, const MarketListPatch& patch,
                               qint64 nowMs);

    // Removing a symbol that is not listed succeeds: the list is as asked either way.
    Status remove(const Owner& owner, MarketList which, const QString& symbol);

    // Sets the order of the listed symbols; symbols not listed are ignored, others keep theirs.
    Status reorder(const Owner& owner, MarketList which, const QList<QPair<QString, int>>& order);

private:
    Result<std::optional<MarketListItem>> find(const Owner& owner, MarketList which, const QString& symbol,
                                               bool lock);

    Database& m_db;
};

} // namespace kx::server
