#pragma once
// Owner-scoped rows. A table whose rows belong to a user or a device declares the owner
// columns with the ${OWNER_COLUMNS} macro in its migration and matches them in every
// statement that reads, changes or deletes a row:
//
//   SqlQuery q(db, u"UPDATE strategies SET name = :name WHERE id = :id AND "_s + ownerMatch());
//   q.bind(u"name"_s, name).bind(u"id"_s, id).bindOwner(ctx.owner());
//   ...; if (q.rowsAffected() == 0) return notFound;   // a foreign id reads as missing
//
// Inserts bind the same two columns: "INSERT INTO t (owner_kind, owner_id, ...) VALUES
// (:owner_kind, :owner_id, ...)". An index on (owner_kind, owner_id) belongs with the table.

#include "core/util/Result.h"
#include "server/store/Database.h"
#include "server/store/Owner.h"

#include <QString>
#include <QStringList>

namespace kx::server {

// "owner_kind = :owner_kind AND owner_id = :owner_id", optionally with a table alias.
QString ownerMatch(const QString& alias = QString());

// Tables whose rows go when their user is deleted. Modules register their owner-scoped
// tables once at start; the user service deletes the rows inside the same transaction
// that deletes the user, so a later user can never inherit them.
class OwnerRegistry {
public:
    // `table` must be a plain SQL identifier (checked; a bad name is a programming error).
    void registerTable(const QString& table);
    const QStringList& tables() const { return m_tables; }
    // Deletes every registered table's rows of `owner`; call inside a Transaction.
    Status deleteAllOf(Database& db, const Owner& owner) const;

private:
    QStringList m_tables;
};

} // namespace kx::server
