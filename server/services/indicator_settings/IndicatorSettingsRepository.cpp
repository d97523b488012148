#include "server/services/indicator_settings/IndicatorSettingsRepository.h"

#include "server/store/OwnerScope.h"
#include "server/store/SqlQuery.h"

#include <QJsonDocument>

namespace kx::server {

using namespace Qt::StringLiterals;

namespace {

QJsonObject parseDoc(const QByteArray& json) {
    // Written by us as an object; anything else would be a damaged row and reads as empty.
    return QJsonDocument::fromJson(json).object();
}

} // namespace

Result<IndicatorSettingsDocs> IndicatorSettingsRepository::load(const Owner& owner) {
    SqlQuery q(m_db, u"SELECT params_json, visual_json FROM indicator_settings WHERE "_s + ownerMatch());
    q.bindOwner(owner);
    if (auto st = q.exec(); !st) return st.error();
    IndicatorSettingsDocs docs;
    if (!q.next()) return docs;
    docs.params = parseDoc(q.value(0).toByteArray());
    docs.visual = parseDoc(q.value(1).toByteArray());
    return docs;
}

Status IndicatorSettingsRepository::update(const Owner& owner, qint64 nowMs, qint64 maxDocBytes,
                                           const std::function<void(IndicatorSettingsDocs&)>& change) {
    Transaction tx(m_db);
    if (!tx.ok()) return tx.error();
    {
        // The row first, so an owner's first two saves lock the same row instead of both
        // inserting and one losing its change.
        SqlQuery ensure(m_db,
                        u"INSERT INTO indicator_settings (owner_kind, owner_id, params_json, visual_json, "
                        u"updated_at) VALUES (:owner_kind, :owner_id, :empty, :empty2, :now) "
                        u"ON CONFLICT (owner_kind, owner_id) DO NOTHING"_s);
        ensure.bindOwner(owner)
            .bind(u"empty"_s, QByteArray("{}"))
            .bind(u"empty2"_s, QByteArray("{}"))
            .bind(u"now"_s, nowMs);
        if (auto st = ensure.exec(); !st) return st.error();
    }
    IndicatorSettingsDocs docs;
    {
        // SQLite already holds the write lock (BEGIN IMMEDIATE); PostgreSQL locks the row.
        const QString lock = m_db.dialect() == SqlDialect::Postgres ? u" FOR UPDATE"_s : QString();
        SqlQuery q(m_db,
                   u"SELECT params_json, visual_json FROM indicator_settings WHERE "_s + ownerMatch() + lock);
        q.bindOwner(owner);
        if (auto st = q.exec(); !st) return st.error();
        if (!q.next()) return Status::failure(500, storageErrorMessage());
        docs.params = parseDoc(q.value(0).toByteArray());
        docs.visual = parseDoc(q.value(1).toByteArray());
    }
    change(docs);
    const QByteArray params = QJsonDocument(docs.params).toJson(QJsonDocument::Compact);
    const QByteArray visual = QJsonDocument(docs.visual).toJson(QJsonDocument::Compact);
    if (params.size() > maxDocBytes || visual.size() > maxDocBytes)
        return Status::failure(413, QStringLiteral("지표 설정 데이터가 너무 큽니다."));

    SqlQuery store(m_db, u"UPDATE indicator_settings SET params_json = :params, visual_json = :visual, "
                         u"updated_at = :now WHERE "_s +
                             ownerMatch());
    store.bind(u"params"_s, params).bind(u"visual"_s, visual).bind(u"now"_s, nowMs).bindOwner(owner);
    if (auto st = store.exec(); !st) return st.error();
    return tx.commit();
}

} // namespace kx::server
