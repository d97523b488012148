#pragma once
// Application settings rows, one per owner (user or device). The record is stored as
// compact JSON; the exchange keys are stored sealed by the SecretBox with the owner and
// the column as associated data, and only their masked form is kept in the clear.

#include "core/util/Result.h"
#include "server/services/settings/AppSettingsRules.h"
#include "server/services/settings/SecretBox.h"
#include "server/store/Database.h"
#include "server/store/Owner.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace kx::server {

struct AppSettingsRow {
    QJsonObject record;
    bool hasAccessKey = false;
    bool hasSecretKey = false;
    QString accessKeyMasked; // empty when no access key is stored

    bool hasKeys() const { return hasAccessKey && hasSecretKey; }
};

struct ExchangeKeys {
    QByteArray accessKey;
    QByteArray secretKey;

    ExchangeKeys() = default;
    ExchangeKeys(ExchangeKeys&&) = default;
    ExchangeKeys& operator=(ExchangeKeys&&) = default;
    ExchangeKeys(const ExchangeKeys&) = delete; // no stray copies of the secret
    ExchangeKeys& operator=(const ExchangeKeys&) = delete;
    ~ExchangeKeys(); // wipes both
};

class AppSettingsRepository {
public:
    static constexpr auto kTable = "app_settings";

    AppSettingsRepository(Database& db, const SecretBox& box)
        : m_db(db)
        , m_box(box) {}

    // The owner's row; an owner without one reads as an empty record.
    Result<AppSettingsRow> load(const Owner& owner);

    // Merges the patch into the owner's record and applies its key changes in one
    // transaction (concurrent patches of one owner never lose each other's members).
    // A merged record above `maxRecordBytes` of JSON is refused with 413.
    Result<AppSettingsRow> apply(const Owner& owner, const settings::CheckedPatch& patch, qint64 nowMs,
                                 qint64 maxRecordBytes);

    // Both stored keys in the clear, for the services that talk to the exchange on the
    // owner's behalf; nothing when either is missing. Never log the result.
    Result<std::optional<ExchangeKeys>> exchangeKeys(const Owner& owner);

private:
    QByteArray associatedData(const Owner& owner, const char* column) const;

    Database& m_db;
    const SecretBox& m_box;
};

} // namespace kx::server
