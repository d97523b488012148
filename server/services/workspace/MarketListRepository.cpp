/*
 * Reads and changes an owner's watch list or holdings, with one code path for both: the list kind
 * picks the table and columns, and readItem turns a row into an item by column position.
 * Statements carry the owner condition, so a symbol is looked up within one owner's rows. put is
 * the involved one: in a single transaction it builds a new item, tries to insert it, reads the
 * stored row back under a lock and merges the patch when the row was already there. reorder also
 * groups its updates in a transaction, while list and remove run one statement each.
 */
#include "server/services/workspace/MarketListRepository.h"

#include "server/store/OwnerScope.h"
#include "server/store/SqlQuery.h"

namespace kx::server {

using namespace Qt::StringLiterals;

namespace {

// Table names come from this switch only, never from a request.
QString tableOf(MarketList which) {
    return QString::fromLatin1(which == MarketList::Watchlist ? MarketListRepository::kWatchlistTable
                                                              : MarketListRepository::kHoldingsTable);
}

// readItem reads by position, so a change of order here must be made there too. The two holdings
// columns come last, which keeps positions 0 to 4 the same for both lists.
QString columnsOf(MarketList which) {
    return which == MarketList::Watchlist
               ? u"id, symbol, korean_name, english_name, display_order"_s
               : u"id, symbol, korean_name, english_name, display_order, avg_price, quantity"_s;
}

// SQL NULL becomes an unset name, not an empty string, so merge can tell a missing name from a
// stored one.
std::optional<QString> optionalText(const QVariant& v) {
    return v.isNull() ? std::nullopt : std::optional<QString>(v.toString());
}

// Without the null test a NULL would convert to 0 and look like a real price or quantity.
std::optional<double> optionalNumber(const QVariant& v) {
    return v.isNull() ? std::nullopt : std::optional<double>(v.toDouble());
}

// An unset value is bound as a null variant that still has the column's type, so it reaches the
// database as NULL and not as empty text.
QVariant textColumn(const std::optional<QString>& v) {
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::QString));
}

QVariant numberColumn(const std::optional<double>& v) {
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::Double));
}

// Serves the optional texts and the optional numbers alike.
QJsonValue orNull(const auto& v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

MarketListItem readItem(const SqlQuery& q, MarketList which) {
    MarketListItem item;
    item.id = q.value(0).toLongLong();
    item.symbol = q.value(1).toString();
    item.koreanName = optionalText(q.value(2));
    item.englishName = optionalText(q.value(3));
    item.displayOrder = q.value(4).toInt();
    // Positions 5 and 6 are selected for holdings only; a watch-list item keeps both fields unset.
    if (which == MarketList::Holdings) {
        item.avgPrice = optionalNumber(q.value(5));
        item.quantity = optionalNumber(q.value(6));
    }
    return item;
}

// Writes the members of `patch` into `item`. `fillOnly` keeps every value already set.
void merge(MarketListItem& item, const QJsonObject& patch, bool fillOnly) {
    // An absent key leaves the field alone, while a present null or a value of another type clears
    // it. With fillOnly, a stored name "A" stays against a patch of "B", but an unset name takes
    // "B".
    const auto text = [&](std::optional<QString>& field, const QString& key) {
        if (!patch.contains(key) || (fillOnly && field)) return;
        const QJsonValue v = patch.value(key);
        field = v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
    };
    const auto number = [&](std::optional<double>& field, const QString& key) {
        if (!patch.contains(key) || (fillOnly && field)) return;
        const QJsonValue v = patch.value(key);
        field = v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt;
    };
    text(item.koreanName, u"koreanName"_s);
    text(item.englishName, u"englishName"_s);
    // The list kind is not looked at here. put binds these two for holdings only, and toJson
    // leaves them out for the watch list.
    number(item.avgPrice, u"avgPrice"_s);
    number(item.quantity, u"quantity"_s);
}

} // namespace

QJsonObject MarketListItem::toJson(MarketList list) const {
    QJsonObject o{{u"id"_s, id},
                  {u"symbol"_s, symbol},
                  {u"koreanName"_s, orNull(koreanName)},
                  {u"englishName"_s, orNull(englishName)},
                  {u"displayOrder"_s, displayOrder}};
    if (list == MarketList::Holdings) {
        o.insert(u"avgPrice"_s, orNull(avgPrice));
        o.insert(u"quantity"_s, orNull(quantity));
    }
    return o;
}

Result<QList<MarketListItem>> MarketListRepository::list(const Owner& owner, MarketList which) {
    // The id settles ties, so rows that share a display_order still come back in a fixed order.
    SqlQuery q(m_db, u"SELECT "_s + columnsOf(which) + u" FROM "_s + tableOf(which) + u" WHERE "_s +
                         ownerMatch() + u" ORDER BY display_order, id"_s);
    q.bindOwner(owner);
    if (auto st = q.exec(); !st) return st.error();
    QList<MarketListItem> out;
    while (q.next())
        out.append(readItem(q, which));
    return out;
}

// Has three outcomes: an error when the query fails, an empty optional when the owner does not
// list the symbol, and the item otherwise.
Result<std::optional<MarketListItem>> MarketListRepository::find(const Owner& owner, MarketList which,
                                                                 const QString& symbol, bool lock) {
    // The row lock lasts until the surrounding transaction ends, so asking for it makes sense only
    // inside one, as put does. Other dialects get the plain SELECT.
    const QString forUpdate = lock && m_db.dialect() == SqlDialect::Postgres ? u" FOR UPDATE"_s : QString();
    SqlQuery q(m_db, u"SELECT "_s + columnsOf(which) + u" FROM "_s + tableOf(which) +
                         u" WHERE symbol = :symbol AND "_s + ownerMatch() + forUpdate);
    q.bind(u"symbol"_s, symbol).bindOwner(owner);
    if (auto st = q.exec(); !st) return st.error();
    if (!q.next()) return std::optional<MarketListItem>();
    return std::optional<MarketListItem>(readItem(q, which));
}

// Inserts first and looks afterwards, so the database's conflict check decides whether the symbol
// is new, not an earlier read that a concurrent add could outdate.
Result<MarketListItem> MarketListRepository::put(const Owner& owner, MarketList which,
                                                 const MarketListPatch& patch, qint64 nowMs) {
    const QString table = tableOf(which);
    const bool holdings = which == MarketList::Holdings;
    Transaction tx(m_db);
    if (!tx.ok()) return tx.error();

    MarketListItem fresh;
    fresh.symbol = patch.symbol;
    // The item is still empty, so there is nothing to keep and the patch's members are taken as
    // they are.
    merge(fresh, patch.members, false);
    {
        // The next position is one past the highest. An empty list gives -1 + 1 = 0, and positions
        // 0, 1 and 5 give 6, so gaps are not filled. The number goes unused if the symbol turns
        // out to be listed already.
        SqlQuery q(m_db, u"SELECT COALESCE(MAX(display_order), -1) + 1 FROM "_s + table + u" WHERE "_s +
                             ownerMatch());
        q.bindOwner(owner);
        if (auto st = q.exec(); !st) return st.error();
        fresh.displayOrder = q.next() ? q.value(0).toInt() : 0;
    }
    bool created = false;
    {
        // A concurrent add of the same symbol waits on the unique index and then does nothing.
        SqlQuery q(m_db,
                   u"INSERT INTO "_s + table +
                       u" (owner_kind, owner_id, symbol, korean_name, english_name, display_order, "_s +
                       (holdings ? u"avg_price, quantity, "_s : QString()) +
                       u"created_at) VALUES (:owner_kind, :owner_id, :symbol, :korean, :english, :ord, "_s +
                       (holdings ? u":avg, :qty, "_s : QString()) +
                       u":now) ON CONFLICT (owner_kind, owner_id, symbol) DO NOTHING"_s);
        q.bindOwner(owner)
            .bind(u"symbol"_s, fresh.symbol)
            .bind(u"korean"_s, textColumn(fresh.koreanName))
            .bind(u"english"_s, textColumn(fresh.englishName))
            .bind(u"ord"_s, fresh.displayOrder)
            .bind(u"now"_s, nowMs);
        // The :avg and :qty placeholders exist in the statement for holdings only, so they are
        // bound under the same condition.
        if (holdings)
            q.bind(u"avg"_s, numberColumn(fresh.avgPrice)).bind(u"qty"_s, numberColumn(fresh.quantity));
        if (auto st = q.exec(); !st) return st.error();
        // DO NOTHING affects no row, which is how an already listed symbol is told from a new one.
        created = q.rowsAffected() > 0;
    }
    // Reading back supplies the id and the values of whichever row now exists, the new one or the
    // one that blocked the insert. The lock keeps that row from changing between this read and the
    // UPDATE below.
    auto stored = find(owner, which, patch.symbol, true);
    if (!stored) return stored.error();
    if (!*stored) return Error{500, storageErrorMessage()};
    MarketListItem item = **stored;
    // A row created just now already holds the patch, so it needs no second write.
    if (!created) {
        // The watch list merges with fillOnly, holdings without it. A patch of quantity null
        // therefore clears a stored quantity of 5, while a null name leaves a stored watch-list
        // name in place.
        merge(item, patch.members, !holdings);
        // display_order is not among the columns set, so adding a listed symbol again does not
        // move it.
        SqlQuery q(m_db, u"UPDATE "_s + table + u" SET korean_name = :korean, english_name = :english"_s +
                             (holdings ? u", avg_price = :avg, quantity = :qty"_s : QString()) +
                             u" WHERE id = :id AND "_s + ownerMatch());
        q.bind(u"korean"_s, textColumn(item.koreanName))
            .bind(u"english"_s, textColumn(item.englishName))
            .bind(u"id"_s, item.id)
            .bindOwner(owner);
        if (holdings)
            q.bind(u"avg"_s, numberColumn(item.avgPrice)).bind(u"qty"_s, numberColumn(item.quantity));
        if (auto st = q.exec(); !st) return st.error();
    }
    if (auto st = tx.commit(); !st) return st.error();
    return item;
}

Status MarketListRepository::remove(const Owner& owner, MarketList which, const QString& symbol) {
    // The remaining rows are not renumbered: removing position 1 from 0, 1, 2 leaves 0 and 2, and
    // the next new symbol gets 3.
    SqlQuery q(m_db, u"DELETE FROM "_s + tableOf(which) + u" WHERE symbol = :symbol AND "_s + ownerMatch());
    q.bind(u"symbol"_s, symbol).bindOwner(owner);
    return q.exec();
}

Status MarketListRepository::reorder(const Owner& owner, MarketList which,
                                     const QList<QPair<QString, int>>& order) {
    Transaction tx(m_db);
    if (!tx.ok()) return tx.error();
    // Pairs are applied in order, so the last one counts when a symbol appears twice. Positions
    // are stored as given, with no check for gaps or duplicates.
    for (const auto& [symbol, position] : order) {
        SqlQuery q(m_db, u"UPDATE "_s + tableOf(which) +
                             u" SET display_order = :ord WHERE symbol = :symbol AND "_s + ownerMatch());
        q.bind(u"ord"_s, position).bind(u"symbol"_s, symbol).bindOwner(owner);
        // Returning here skips the commit, so a failed update does not commit the earlier ones as
        // a partial order.
        if (auto st = q.exec(); !st) return st;
    }
    return tx.commit();
}

} // namespace kx::server
