#pragma once
// The administrator's calls (per window; ctx.service<kx::AdminRequests>()). Changes use the
// throwing form so the administrator reads the server's reason; the two lists use the quiet
// form and answer empty on failure.

#include "desktop/backend/BackendClient.h"
#include "desktop/backend/JsonRecord.h"

#include <QMap>
#include <QObject>
#include <functional>

namespace kx {

class UserDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    qint64 id() const { return integer(u"id"); }
    QString username() const { return text(u"username"); }
    QString displayName() const { return text(u"displayName"); }
    QString role() const { return text(u"role"); }
    bool enabled() const { return flag(u"enabled"); }
    std::optional<QString> createdAt() const { return optionalText(u"createdAt"); }
};

struct NewUser {
    QString username;
    QString password;
    std::optional<QString> displayName;
    QString role = QStringLiteral("USER");
    std::optional<bool> enabled;
};

// Only the fields that are set are sent.
struct UserChanges {
    std::optional<QString> password;
    std::optional<QString> displayName;
    std::optional<QString> role;
    std::optional<bool> enabled;
};

// role → (menu id → allowed)
using RolePermissionMap = QMap<QString, QMap<QString, bool>>;

class AdminRequests : public QObject {
    Q_OBJECT
public:
    explicit AdminRequests(WindowContext& ctx);

    // POST /admin/verify-password; answers the server's `ok`.
    void verifyPassword(const QString& password, QObject* context, std::function<void(Result<bool>)> done);
    // GET /admin/users; empty on failure.
    void users(QObject* context, std::function<void(QList<UserDto>)> done);
    void createUser(const NewUser& user, QObject* context, std::function<void(Result<UserDto>)> done);
    void updateUser(qint64 id, const UserChanges& changes, QObject* context,
                    std::function<void(Result<UserDto>)> done);
    void deleteUser(qint64 id, QObject* context, std::function<void(Status)> done);
    // GET /admin/role-permissions; empty on failure. Values that are not booleans are dropped.
    void rolePermissions(QObject* context, std::function<void(RolePermissionMap)> done);
    void saveRolePermissions(const QString& role, const QMap<QString, bool>& permissions, QObject* context,
                             std::function<void(Status)> done);

private:
    BackendClient& m_client;
};

} // namespace kx
