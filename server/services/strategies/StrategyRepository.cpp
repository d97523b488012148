#include "server/services/strategies/StrategyRepository.h"

#include "server/store/OwnerScope.h"
#include "server/store/SqlQuery.h"

namespace kx::server {

using namespace Qt::StringLiterals;

namespace {

const QString kColumns = u"id, name, description, buy_condition, sell_condition, flow_layout, enabled, "
                         u"extra_json, created_at, updated_at"_s;

QVariant textOrNull(const QByteArray& json) {
    return json.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(QString::fromUtf8(json));
}

StrategyRow readRow(const SqlQuery& q) {
    StrategyRow r;
    r.id = q.value(0).toLongLong();
    r.name = q.value(1).toString();
    if (!q.value(2).isNull()) r.description = q.value(2).toString();
    r.buyCondition = q.value(3).toString().toUtf8();
    r.sellCondition = q.value(4).toString().toUtf8();
    r.flowLayout = q.value(5).toString().toUtf8();
    r.enabled = q.value(6).toBool();
    r.extraJson = q.value(7).toString().toUtf8();
    r.createdAtMs = q.value(8).toLongLong();
    r.updatedAtMs = q.value(9).toLongLong();
    return r;
}

void bindFields(SqlQuery& q, const StrategyRow& row, qint64 nowMs) {
    q.bind(u"name"_s, row.name)
        .bind(u"description"_s,
              row.description ? QVariant(*row.description) : QVariant(QMetaType(QMetaType::QString)))
        .bind(u"buy"_s, textOrNull(row.buyCondition))
        .bind(u"sell"_s, textOrNull(row.sellCondition))
        .bind(u"layout"_s, textOrNull(row.flowLayout))
        .bind(u"enabled"_s, row.enabled)
        .bind(u"extra"_s, textOrNull(row.extraJson))
        .bind(u"now"_s, nowMs);
}

} // namespace

Result<QList<StrategyRow>> StrategyRepository::list(const Owner& owner) {
    SqlQuery q(m_db,
               u"SELECT "_s + kColumns + u" FROM strategies WHERE "_s + ownerMatch() + u" ORDER BY id"_s);
    q.bindOwner(owner);
    if (auto st = q.exec(); !st) return st.error();
    QList<StrategyRow> out;
    while (q.next())
        out.append(readRow(q));
    return out;
}

Result<std::optional<StrategyRow>> StrategyRepository::find(const Owner& owner, qint64 id) {
    SqlQuery q(m_db, u"SELECT "_s + kColumns + u" FROM strategies WHERE id = :id AND "_s + ownerMatch());
    q.bind(u"id"_s, id).bindOwner(owner);
    if (auto st = q.exec(); !st) return st.error();
    if (!q.next()) return std::optional<StrategyRow>();
    return std::optional<StrategyRow>(readRow(q));
}

Result<StrategyRow> StrategyRepository::insert(const Owner& owner, StrategyRow row, qint64 nowMs) {
    SqlQuery q(m_db, u"INSERT INTO strategies (owner_kind, owner_id, name, description, buy_condition, "
                     u"sell_condition, flow_layout, enabled, extra_json, created_at, updated_at) VALUES "
                     u"(:owner_kind, :owner_id, :name, :description, :buy, :sell, :layout, :enabled, :extra, "
                     u":now, :now) RETURNING id"_s);
    q.bindOwner(owner);
    bindFields(q, row, nowMs);
    if (auto st = q.exec(); !st) return st.error();
    if (!q.next()) return Error{500, storageErrorMessage()};
    row.id = q.value(0).toLongLong();
    row.createdAtMs = row.updatedAtMs = nowMs;
    return row;
}

Result<std::optional<StrategyRow>> StrategyRepository::update(const Owner& owner, const StrategyRow& row,
                                                              qint64 nowMs) {
    SqlQuery q(m_db,
               u"UPDATE strategies SET name = :name, description = :description, buy_condition = :buy, "
               u"sell_condition = :sell, flow_layout = :layout, enabled = :enabled, extra_json = :extra, "
               u"updated_at = :now WHERE id = :id AND "_s +
                   ownerMatch());
    bindFields(q, row, nowMs);
    q.bind(u"id"_s, row.id).bindOwner(owner);
    if (auto st = q.exec(); !st) return st.error();
    if (q.rowsAffected() == 0) return std::optional<StrategyRow>();
    return find(owner, row.id);
}

Result<bool> StrategyRepository::remove(const Owner& owner, qint64 id) {
    SqlQuery q(m_db, u"DELETE FROM strategies WHERE id = :id AND "_s + ownerMatch());
    q.bind(u"id"_s, id).bindOwner(owner);
    if (auto st = q.exec(); !st) return st.error();
    return q.rowsAffected() > 0;
}

} // namespace kx::server
