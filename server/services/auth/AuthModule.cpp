#include "server/services/auth/AuthModule.h"

#include "core/util/Log.h"
#include "server/http/ApiMessages.h"
#include "server/http/JsonFields.h"

#include <QJsonObject>
#include <QtConcurrent>

namespace kx::server {

namespace {

constexpr qint64 kLoginBodyLimit = 64 * 1024;

QString wrongCredentials() {
    return QStringLiteral("아이디 또는 비밀번호가 올바르지 않습니다.");
}

QJsonObject userJson(const AuthUser& u) {
    return QJsonObject{{QStringLiteral("userId"), u.id},
                       {QStringLiteral("username"), u.username},
                       {QStringLiteral("displayName"), u.displayName.isEmpty() ? u.username : u.displayName},
                       {QStringLiteral("role"), u.role}};
}

} // namespace

HttpResponse tooManyAttempts(qint64 waitMs) {
    const qint64 seconds = qMax<qint64>(1, (waitMs + 999) / 1000);
    return HttpResponse::error(
               429, QStringLiteral("로그인 시도가 너무 많습니다. %1초 후에 다시 시도하세요.").arg(seconds))
        .withHeader("Retry-After", QByteArray::number(seconds));
}

QString throttleDeviceKey(const RequestContext& ctx) {
    return ctx.identity.hasDevice() ? ctx.identity.deviceId
                                    : QStringLiteral("ip:") + ctx.request.remoteAddress.toString();
}

AuthModule::AuthModule(AuthDeps deps, QObject* parent)
    : QObject(parent)
    , m_deps(deps) {
    m_purge.setInterval(60 * 60 * 1000);
    connect(&m_purge, &QTimer::timeout, this, [this] {
        if (auto n = m_deps.sessions.purgeExpired(); n && *n > 0)
            logInfo("auth", QStringLiteral("removed %1 expired sessions").arg(*n));
    });
    m_purge.start();
}

void AuthModule::registerRoutes(RouteScope& api) {
    api.add(HttpMethod::Post, QStringLiteral("/auth/login"), {Access::Public, kLoginBodyLimit},
            [this](RequestContext& c) { return login(c); });
    api.post(QStringLiteral("/auth/logout"), Access::Public, [this](RequestContext& c) { return logout(c); });
    api.get(QStringLiteral("/auth/session"), Access::User, [this](RequestContext& c) { return session(c); });
    api.get(QStringLiteral("/auth/menu-permissions"), Access::Public,
            [this](RequestContext& c) { return menuPermissions(c); });
}

Reply AuthModule::login(RequestContext& ctx) {
    const QJsonObject body = ctx.bodyObject();
    auto usernameField = optionalString(body, QStringLiteral("username"));
    auto passwordField = optionalString(body, QStringLiteral("password"));
    if (!ctx.bodyIsObject() || !usernameField || !passwordField)
        return HttpResponse::error(400, msg::invalidBody());
    const QString username = usernameField->value_or(QString()).trimmed();
    const QByteArray password = passwordField->value_or(QString()).toUtf8();
    if (username.isEmpty() || password.isEmpty())
        return HttpResponse::error(400, QStringLiteral("아이디와 비밀번호를 입력하세요."));

    const QString deviceKey = throttleDeviceKey(ctx);
    if (const qint64 wait = m_deps.throttle.waitMs(username, deviceKey); wait > 0)
        return tooManyAttempts(wait);

    auto found = m_deps.users.findByUsername(username);
    if (!found) return HttpResponse::fromError(found.error());
    const std::optional<UserRecord> user = *found;
    // Unknown names are checked against a decoy hash so they cost the same time.
    const QByteArray stored = user ? user->passwordHash : m_deps.hasher.decoyHash();
    const PasswordHasher* hasher = &m_deps.hasher;
    const QString deviceId = ctx.identity.deviceId;

    return QtConcurrent::run(&m_deps.hashPool,
                             [hasher, stored, password] { return hasher->verify(stored, password); })
        .then(this,
              [this, user, stored, username, password, deviceKey, deviceId](bool verified) -> HttpResponse {
                  if (!verified || !user) {
                      m_deps.throttle.recordFailure(username, deviceKey);
                      return HttpResponse::error(401, wrongCredentials());
                  }
                  // The account may have changed while the hash was being checked.
                  auto current = m_deps.users.findById(user->id);
                  if (!current) return HttpResponse::fromError(current.error());
                  if (!current->has_value() || (*current)->passwordHash != stored) {
                      m_deps.throttle.recordFailure(username, deviceKey);
                      return HttpResponse::error(401, wrongCredentials());
                  }
                  const UserRecord& account = **current;
                  if (!account.enabled)
                      return HttpResponse::error(
                          401, QStringLiteral("비활성화된 계정입니다. 관리자에게 문의하세요."));
                  m_deps.throttle.recordSuccess(username, deviceKey);

                  auto token = m_deps.sessions.issue(account.id, deviceId);
                  if (!token) return HttpResponse::fromError(token.error());
                  if (m_deps.hasher.needsRehash(stored)) {
                      // Hashes made with older parameters are upgraded now that we know the password.
                      const PasswordHasher* h = &m_deps.hasher;
                      const qint64 id = account.id;
                      (void)QtConcurrent::run(&m_deps.hashPool, [h, password] {
                          return h->hash(password);
                      }).then(this, [this, id, stored](const Result<QByteArray>& fresh) {
                          if (fresh)
                              (void)m_deps.users.updatePasswordHash(id, stored, *fresh, m_deps.clock.nowMs());
                      });
                  }
                  QJsonObject out =
                      userJson(AuthUser{account.id, account.username, account.displayName, account.role});
                  out.insert(QStringLiteral("token"), QString::fromLatin1(*token));
                  return HttpResponse::json(out);
              });
}

Reply AuthModule::logout(RequestContext& ctx) {
    if (auto st = m_deps.sessions.revoke(ctx.bearerToken()); !st) return HttpResponse::fromError(st.error());
    return HttpResponse::noContent();
}

Reply AuthModule::session(RequestContext& ctx) {
    return HttpResponse::json(userJson(*ctx.identity.user));
}

Reply AuthModule::menuPermissions(RequestContext& ctx) {
    const QString role = ctx.identity.role();
    auto permissions = m_deps.permissions.permissionsOf(role);
    if (!permissions) return HttpResponse::fromError(permissions.error());
    QJsonObject map;
    for (auto it = permissions->cbegin(); it != permissions->cend(); ++it)
        map.insert(it.key(), it.value());
    return HttpResponse::json(
        QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("permissions"), map}});
}

} // namespace kx::server
