#include "server/services/settings/AppSettingsRepository.h"

#include "core/util/Log.h"
#include "server/store/OwnerScope.h"
#include "server/store/SqlQuery.h"

#include <QJsonDocument>
#include <sodium.h>

namespace kx::server {

using namespace Qt::StringLiterals;

namespace {

QVariant textOrNull(const QString& text) {
    return text.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(text);
}

QJsonObject parseRecord(const QByteArray& json) {
    // Written by us as an object; anything else would be a damaged row and reads as empty.
    return QJsonDocument::fromJson(json).object();
}

} // namespace

ExchangeKeys::~ExchangeKeys() {
    sodium_memzero(accessKey.data(), size_t(accessKey.size()));
    sodium_memzero(secretKey.data(), size_t(secretKey.size()));
}

QByteArray AppSettingsRepository::associatedData(const Owner& owner, const char* column) const {
    return "kestrix/app_settings/" + owner.kindCode().toUtf8() + '/' + owner.id().toUtf8() + '/' + column;
}

Result<AppSettingsRow> AppSettingsRepository::load(const Owner& owner) {
    SqlQuery q(m_db,
               u"SELECT settings_json, access_key_enc, secret_key_enc, access_key_masked FROM app_settings "
               u"WHERE "_s +
                   ownerMatch());
    q.bindOwner(owner);
    if (auto st = q.exec(); !st) return st.error();
    AppSettingsRow row;
    if (!q.next()) return row;
    row.record = parseRecord(q.value(0).toByteArray());
    row.hasAccessKey = !q.value(1).isNull();
    row.hasSecretKey = !q.value(2).isNull();
    row.accessKeyMasked = q.value(3).toString();
    return row;
}

Result<AppSettingsRow> AppSettingsRepository::apply(const Owner& owner, const settings::CheckedPatch& patch,
                                                    qint64 nowMs, qint64 maxRecordBytes) {
    Transaction tx(m_db);
    if (!tx.ok()) return tx.error();
    {
        // An empty row first, so the row lock below exists to be taken even for an owner's
        // first save (two first saves must not both insert and lose one of them).
        SqlQuery ensure(m_db,
                        u"INSERT INTO app_settings (owner_kind, owner_id, settings_json, updated_at) "
                        u"VALUES (:owner_kind, :owner_id, :empty, :now) ON CONFLICT (owner_kind, owner_id) "
                        u"DO NOTHING"_s);
        ensure.bindOwner(owner).bind(u"empty"_s, QByteArray("{}")).bind(u"now"_s, nowMs);
        if (auto st = ensure.exec(); !st) return st.error();
    }
    QByteArray stored;
    QString accessSealed;
    QString secretSealed;
    QString masked;
    {
        // SQLite already holds the write lock (BEGIN IMMEDIATE); PostgreSQL locks the row.
        const QString lock = m_db.dialect() == SqlDialect::Postgres ? u" FOR UPDATE"_s : QString();
        SqlQuery q(m_db, u"SELECT settings_json, access_key_enc, secret_key_enc, access_key_masked FROM "
                         u"app_settings WHERE "_s +
                             ownerMatch() + lock);
        q.bindOwner(owner);
        if (auto st = q.exec(); !st) return st.error();
        if (!q.next()) return Error{500, storageErrorMessage()};
        stored = q.value(0).toByteArray();
        accessSealed = q.value(1).toString();
        secretSealed = q.value(2).toString();
        masked = q.value(3).toString();
    }

    AppSettingsRow row;
    row.record = settings::mergeRecord(parseRecord(stored), patch.fields);
    const QByteArray json = QJsonDocument(row.record).toJson(QJsonDocument::Compact);
    if (json.size() > maxRecordBytes) return Error{413, QStringLiteral("설정 데이터가 너무 큽니다.")};

    auto applyKey = [&](const settings::KeyChange& change, const char* column, QString& sealed) -> Status {
        if (change.kind == settings::KeyChange::Kind::Clear) sealed.clear();
        if (change.kind != settings::KeyChange::Kind::Set) return {};
        auto s = m_box.seal(change.value, associatedData(owner, column));
        if (!s) {
            logError("settings", QStringLiteral("cannot seal an exchange key"));
            return Status::failure(500, storageErrorMessage());
        }
        sealed = *s;
        return {};
    };
    if (auto st = applyKey(patch.accessKey, "access_key_enc", accessSealed); !st) return st.error();
    if (auto st = applyKey(patch.secretKey, "secret_key_enc", secretSealed); !st) return st.error();
    if (patch.accessKey.kind == settings::KeyChange::Kind::Set)
        masked = settings::maskAccessKey(patch.accessKey.value);
    else if (patch.accessKey.kind == settings::KeyChange::Kind::Clear)
        masked.clear();

    SqlQuery update(m_db,
                    u"UPDATE app_settings SET settings_json = :json, access_key_enc = :access, "
                    u"secret_key_enc = :secret, access_key_masked = :masked, updated_at = :now WHERE "_s +
                        ownerMatch());
    update.bind(u"json"_s, json)
        .bind(u"access"_s, textOrNull(accessSealed))
        .bind(u"secret"_s, textOrNull(secretSealed))
        .bind(u"masked"_s, textOrNull(masked))
        .bind(u"now"_s, nowMs)
        .bindOwner(owner);
    if (auto st = update.exec(); !st) return st.error();
    if (auto st = tx.commit(); !st) return st.error();

    row.hasAccessKey = !accessSealed.isEmpty();
    row.hasSecretKey = !secretSealed.isEmpty();
    row.accessKeyMasked = masked;
    return row;
}

Result<std::optional<ExchangeKeys>> AppSettingsRepository::exchangeKeys(const Owner& owner) {
    SqlQuery q(m_db, u"SELECT access_key_enc, secret_key_enc FROM app_settings WHERE "_s + ownerMatch());
    q.bindOwner(owner);
    if (auto st = q.exec(); !st) return st.error();
    if (!q.next() || q.value(0).isNull() || q.value(1).isNull()) return std::optional<ExchangeKeys>();
    auto access = m_box.unseal(q.value(0).toString(), associatedData(owner, "access_key_enc"));
    auto secret = m_box.unseal(q.value(1).toString(), associatedData(owner, "secret_key_enc"));
    if (!access || !secret) {
        logWarn("settings",
                QStringLiteral("stored exchange keys of a %1 cannot be decrypted (was the secrets key "
                               "replaced?)")
                    .arg(owner.kindCode()));
        return Error{500, QStringLiteral("저장된 API 키를 읽을 수 없습니다. API 키를 다시 등록하세요.")};
    }
    std::optional<ExchangeKeys> keys(std::in_place);
    keys->accessKey = std::move(*access);
    keys->secretKey = std::move(*secret);
    return keys;
}

} // namespace kx::server
