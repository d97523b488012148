/*
 * Stores an owner's workspace as one head row and one row per saved slot, and puts them together
 * again as a single JSON object. SQL text and bound values are both generated from the column
 * tables in the workspace namespace, matched by index. save works in one transaction: it makes
 * sure the head row exists and locks it, then reads, merges and writes the head and each patched
 * slot, and commits. That lock comes first because the merge rewrites whole rows from values read
 * moments before.
 */
#include "server/services/workspace/WorkspaceRepository.h"

#include "server/services/workspace/WorkspaceRecord.h"
#include "server/store/OwnerScope.h"
#include "server/store/SqlQuery.h"

#include <QJsonArray>

namespace kx::server {

using namespace Qt::StringLiterals;
using workspace::Column;

namespace {

// The names are joined in table order, the order in which readMembers expects the values.
QString columnList(const QList<Column>& columns) {
    QStringList names;
    for (const Column& c : columns)
        names << c.column;
    return names.join(u", "_s);
}

// The stored members of a row whose first selected column is `first`.
QJsonObject readMembers(const SqlQuery& q, const QList<Column>& columns, int first) {
    QJsonObject out;
    for (int i = 0; i < columns.size(); ++i) {
        const QJsonValue v = workspace::fromColumn(columns.at(i), q.value(first + i));
        // A NULL column is left out of the object, so a later applyPatch or answerOf sees the
        // member as unset.
        if (!v.isUndefined()) out.insert(columns.at(i).member, v);
    }
    return out;
}

QString forUpdate(const Database& db) {
    // SQLite already holds the write lock (BEGIN IMMEDIATE); PostgreSQL locks the row.
    return db.dialect() == SqlDialect::Postgres ? u" FOR UPDATE"_s : QString();
}

} // namespace

Result<std::optional<QJsonObject>> WorkspaceRepository::load(const Owner& owner) {
    const auto& head = workspace::headColumns();
    const auto& slot = workspace::slotColumns();
    QJsonObject dto;
    {
        SqlQuery q(m_db,
                   u"SELECT id, "_s + columnList(head) + u" FROM chart_workspaces WHERE "_s + ownerMatch());
        q.bindOwner(owner);
        if (auto st = q.exec(); !st) return st.error();
        // The head row marks whether a workspace exists. Without one the slots are not queried and
        // the caller gets an empty optional, not an error.
        if (!q.next()) return std::optional<QJsonObject>();
        // Column 0 is the id, so the members start at 1.
        dto = readMembers(q, head, 1);
        dto.insert(u"id"_s, q.value(0).toLongLong());
    }
    SqlQuery q(m_db, u"SELECT slot_index, "_s + columnList(slot) + u" FROM chart_slots WHERE "_s +
                         ownerMatch() + u" ORDER BY slot_index"_s);
    q.bindOwner(owner);
    if (auto st = q.exec(); !st) return st.error();
    QJsonArray slotList;
    // Slots without a row are left out. With slots 0 and 3 saved the array has two entries, so a
    // client must go by slotIndex and not by array position.
    while (q.next()) {
        QJsonObject s = workspace::answerOf(slot, readMembers(q, slot, 1));
        s.insert(u"slotIndex"_s, q.value(0).toInt());
        slotList.append(s);
    }
    dto.insert(u"slots"_s, slotList);
    return std::optional<QJsonObject>(dto);
}

Status WorkspaceRepository::save(const Owner& owner, qint64 nowMs, const QJsonObject& head,
                                 const QList<SlotPatch>& slotPatches) {
    Transaction tx(m_db);
    if (!tx.ok()) return tx.error();
    // Must precede the reads below. Otherwise two saves could read the same old row, and the later
    // write would put back the old value of a member the other had just changed. The id itself is
    // not needed here.
    if (auto id = lockWorkspace(owner, nowMs); !id) return id.error();
    // Runs for an empty head too, which moves the workspace's updated_at forward on a save that
    // carries only slots.
    if (auto st = saveHead(owner, nowMs, head); !st) return st;
    // Each call reads the row again, so two patches for the same slot build on each other in list
    // order.
    for (const SlotPatch& patch : slotPatches)
        if (auto st = saveSlot(owner, nowMs, patch); !st) return st;
    return tx.commit();
}

Result<qint64> WorkspaceRepository::lockWorkspace(const Owner& owner, qint64 nowMs) {
    {
        // The row first, so an owner's first two saves lock the same row instead of both
        // inserting it.
        SqlQuery ensure(m_db, u"INSERT INTO chart_workspaces (owner_kind, owner_id, created_at, updated_at) "
                              u"VALUES (:owner_kind, :owner_id, :created, :now) "
                              u"ON CONFLICT (owner_kind, owner_id) DO NOTHING"_s);
        // Both times apply to a new row only. For an existing one the insert does nothing, and
        // saveHead sets updated_at.
        ensure.bindOwner(owner).bind(u"created"_s, nowMs).bind(u"now"_s, nowMs);
        if (auto st = ensure.exec(); !st) return st.error();
    }
    // Needed even after an insert: it fetches the id in both cases and, on PostgreSQL, takes the
    // lock that makes other saves of this owner wait.
    SqlQuery q(m_db, u"SELECT id FROM chart_workspaces WHERE "_s + ownerMatch() + forUpdate(m_db));
    q.bindOwner(owner);
    if (auto st = q.exec(); !st) return st.error();
    if (!q.next()) return Error{500, storageErrorMessage()};
    return q.value(0).toLongLong();
}

Status WorkspaceRepository::saveHead(const Owner& owner, qint64 nowMs, const QJsonObject& head) {
    const auto& columns = workspace::headColumns();
    QJsonObject stored;
    {
        // A plain read is enough, because save has already locked this row through lockWorkspace.
        SqlQuery q(m_db,
                   u"SELECT "_s + columnList(columns) + u" FROM chart_workspaces WHERE "_s + ownerMatch());
        q.bindOwner(owner);
        if (auto st = q.exec(); !st) return st.error();
        if (q.next()) stored = readMembers(q, columns, 0);
    }
    workspace::applyPatch(stored, head);
    QStringList sets;
    // Builds "layout_id = :v0, sync_options = :v1"; the binding loop below must number the values
    // the same way.
    for (int i = 0; i < columns.size(); ++i)
        sets << columns.at(i).column + u" = :v"_s + QString::number(i);
    SqlQuery q(m_db, u"UPDATE chart_workspaces SET "_s + sets.join(u", "_s) +
                         u", updated_at = :now WHERE "_s + ownerMatch());
    // Both columns are written even if the patch names one or none: an untouched member gets its
    // stored value back, and a removed one is undefined and becomes NULL.
    for (int i = 0; i < columns.size(); ++i)
        q.bind(u"v"_s + QString::number(i),
               workspace::toColumn(columns.at(i), stored.value(columns.at(i).member)));
    q.bind(u"now"_s, nowMs).bindOwner(owner);
    return q.exec();
}

// Merges in memory and then writes the full row, so one statement serves new and existing slots.
Status WorkspaceRepository::saveSlot(const Owner& owner, qint64 nowMs, const SlotPatch& patch) {
    const auto& columns = workspace::slotColumns();
    QJsonObject stored;
    {
        SqlQuery q(m_db, u"SELECT "_s + columnList(columns) +
                             u" FROM chart_slots WHERE slot_index = :slot AND "_s + ownerMatch());
        q.bind(u"slot"_s, patch.slotIndex).bindOwner(owner);
        if (auto st = q.exec(); !st) return st.error();
        // A slot with no row yet leaves stored empty, so the new row holds the patch's members and
        // NULL elsewhere.
        if (q.next()) stored = readMembers(q, columns, 0);
    }
    workspace::applyPatch(stored, patch.members);

    // names and values are parallel lists and must grow together. updates leaves out the three key
    // columns, which the conflict has already matched.
    QStringList names{u"owner_kind"_s, u"owner_id"_s, u"slot_index"_s, u"updated_at"_s};
    QStringList values{u":owner_kind"_s, u":owner_id"_s, u":slot"_s, u":now"_s};
    QStringList updates{u"updated_at = excluded.updated_at"_s};
    // For the first column this adds symbol, :v0 and "symbol = excluded.symbol".
    for (int i = 0; i < columns.size(); ++i) {
        names << columns.at(i).column;
        values << u":v"_s + QString::number(i);
        updates << columns.at(i).column + u" = excluded."_s + columns.at(i).column;
    }
    // excluded stands for the row the insert proposed. That row already holds the merged members,
    // so overwriting every data column loses nothing that was stored.
    SqlQuery q(m_db, u"INSERT INTO chart_slots ("_s + names.join(u", "_s) + u") VALUES ("_s +
                         values.join(u", "_s) +
                         u") ON CONFLICT (owner_kind, owner_id, slot_index) DO UPDATE SET "_s +
                         updates.join(u", "_s));
    for (int i = 0; i < columns.size(); ++i)
        q.bind(u"v"_s + QString::number(i),
               workspace::toColumn(columns.at(i), stored.value(columns.at(i).member)));
    q.bind(u"slot"_s, patch.slotIndex).bind(u"now"_s, nowMs).bindOwner(owner);
    return q.exec();
}

} // namespace kx::server
