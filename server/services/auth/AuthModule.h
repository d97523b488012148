#pragma once
// Log-in, log-out, the caller's session and the menu permissions:
//   POST /auth/login            {username, password} -> {userId, username, displayName, role, token}
//   POST /auth/logout           ends the session of the bearer token (204)
//   GET  /auth/session          the logged-in caller (403 for guests)
//   GET  /auth/menu-permissions {role, permissions}: the caller's role, GUEST without a user

#include "server/http/ApiModule.h"
#include "server/services/auth/LoginThrottle.h"
#include "server/services/auth/MenuPermissions.h"
#include "server/services/auth/PasswordHasher.h"
#include "server/services/auth/SessionStore.h"
#include "server/services/auth/UserRepository.h"

#include <QObject>
#include <QThreadPool>
#include <QTimer>

namespace kx::server {

struct AuthDeps {
    UserRepository& users;
    SessionStore& sessions;
    const PasswordHasher& hasher;
    LoginThrottle& throttle;
    MenuPermissionStore& permissions;
    QThreadPool& hashPool; // password hashing runs here, never on the server thread
    const Clock& clock;
};

class AuthModule : public QObject, public ApiModule {
    Q_OBJECT
public:
    explicit AuthModule(AuthDeps deps, QObject* parent = nullptr);
    QString name() const override { return QStringLiteral("auth"); }
    void registerRoutes(RouteScope& api) override;

private:
    Reply login(RequestContext& ctx);
    Reply logout(RequestContext& ctx);
    Reply session(RequestContext& ctx);
    Reply menuPermissions(RequestContext& ctx);

    AuthDeps m_deps;
    QTimer m_purge;
};

// The answer to an attempt the throttle holds back (429 with Retry-After).
HttpResponse tooManyAttempts(qint64 waitMs);
// The key the throttle counts a caller's device under: its device id, else its address.
QString throttleDeviceKey(const RequestContext& ctx);

} // namespace kx::server
