#pragma once
// The application settings record of the caller (the user when logged in, else the device):
//   GET /app-settings   the stored record with `hasUpbitKeys` and `upbitAccessKeyMasked`
//                       ({} plus those two for an owner that never saved)
//   PUT /app-settings   the changed members only; answers the whole record like GET
// Merge, checks and clamps: server/services/settings/AppSettingsRules.h. The exchange keys
// (`upbitAccessKey`, `upbitSecretKey`) are write-only: sealed at rest, never answered,
// never logged. Bodies up to kMaxBodyBytes (the preferences document rides inside), stored
// records up to kMaxRecordBytes. Reads and writes run on the work pool.

#include "server/http/ApiModule.h"
#include "server/services/settings/AppSettingsRepository.h"
#include "server/services/settings/SecretBox.h"

#include <QObject>
#include <QThreadPool>
#include <memory>

namespace kx::server {

class AppSettingsModule : public QObject, public ApiModule {
    Q_OBJECT
public:
    static constexpr qint64 kMaxBodyBytes = 4 * 1024 * 1024;
    static constexpr qint64 kMaxRecordBytes = 8 * 1024 * 1024;

    AppSettingsModule(Database& db, std::unique_ptr<SecretBox> box, QThreadPool& pool,
                      QObject* parent = nullptr);
    QString name() const override { return QStringLiteral("settings"); }
    void registerRoutes(RouteScope& api) override;

    // For the services that act on the owner's settings or exchange keys.
    AppSettingsRepository& repository() { return m_repo; }

    // The record as answered: stored members plus the two derived key fields.
    static QJsonObject answerOf(const AppSettingsRow& row);

private:
    Reply get(RequestContext& ctx);
    Reply put(RequestContext& ctx);

    std::unique_ptr<SecretBox> m_box;
    AppSettingsRepository m_repo;
    QThreadPool& m_pool;
};

} // namespace kx::server
