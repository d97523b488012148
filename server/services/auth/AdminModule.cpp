#include "server/services/auth/AdminModule.h"

#include "server/http/ApiMessages.h"
#include "server/http/JsonFields.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtConcurrent>

namespace kx::server {

namespace {

QJsonObject userDto(const UserRecord& u) {
    return QJsonObject{{QStringLiteral("id"), u.id},
                       {QStringLiteral("username"), u.username},
                       {QStringLiteral("displayName"), u.displayName},
                       {QStringLiteral("role"), u.role},
                       {QStringLiteral("enabled"), u.enabled},
                       {QStringLiteral("createdAt"), u.createdAtMs > 0
                                                         ? QJsonValue(formatBackendDateTime(u.createdAtMs))
                                                         : QJsonValue(QJsonValue::Null)}};
}

HttpResponse userAnswer(const Result<UserRecord>& r) {
    return r ? HttpResponse::json(userDto(*r)) : HttpResponse::fromError(r.error());
}

} // namespace

AdminModule::AdminModule(AuthDeps deps, UserService& service, QObject* parent)
    : QObject(parent)
    , m_deps(deps)
    , m_service(service) {}

void AdminModule::registerRoutes(RouteScope& api) {
    api.post(QStringLiteral("/admin/verify-password"), Access::Admin,
             [this](RequestContext& c) { return verifyPassword(c); });
    api.get(QStringLiteral("/admin/users"), Access::Admin,
            [this](RequestContext& c) { return listUsers(c); });
    api.post(QStringLiteral("/admin/users"), Access::Admin,
             [this](RequestContext& c) { return createUser(c); });
    api.put(QStringLiteral("/admin/users/{id}"), Access::Admin,
            [this](RequestContext& c) { return updateUser(c); });
    api.del(QStringLiteral("/admin/users/{id}"), Access::Admin,
            [this](RequestContext& c) { return deleteUser(c); });
    api.get(QStringLiteral("/admin/role-permissions"), Access::Admin,
            [this](RequestContext& c) { return rolePermissions(c); });
    api.put(QStringLiteral("/admin/role-permissions"), Access::Admin,
            [this](RequestContext& c) { return saveRolePermissions(c); });
}

Reply AdminModule::verifyPassword(RequestContext& ctx) {
    auto field = optionalString(ctx.bodyObject(), QStringLiteral("password"));
    if (!ctx.bodyIsObject() || !field) return HttpResponse::error(400, msg::invalidBody());
    const QByteArray password = field->value_or(QString()).toUtf8();
    if (password.isEmpty()) return HttpResponse::error(400, QStringLiteral("비밀번호를 입력하세요."));

    const AuthUser caller = *ctx.identity.user;
    const QString deviceKey = throttleDeviceKey(ctx);
    if (const qint64 wait = m_deps.throttle.waitMs(caller.username, deviceKey); wait > 0)
        return tooManyAttempts(wait);
    auto record = m_deps.users.findById(caller.id);
    if (!record) return HttpResponse::fromError(record.error());
    if (!record->has_value()) return HttpResponse::error(403, msg::adminRequired());
    const QByteArray stored = (*record)->passwordHash;
    const PasswordHasher* hasher = &m_deps.hasher;
    return QtConcurrent::run(&m_deps.hashPool,
                             [hasher, stored, password] { return hasher->verify(stored, password); })
        .then(this, [this, caller, deviceKey](bool ok) -> HttpResponse {
            if (!ok) {
                m_deps.throttle.recordFailure(caller.username, deviceKey);
                return HttpResponse::error(401, QStringLiteral("비밀번호가 일치하지 않습니다."));
            }
            m_deps.throttle.recordSuccess(caller.username, deviceKey);
            return HttpResponse::json(QJsonObject{{QStringLiteral("ok"), true}});
        });
}

Reply AdminModule::listUsers(RequestContext&) {
    auto users = m_deps.users.list();
    if (!users) return HttpResponse::fromError(users.error());
    QJsonArray out;
    for (const UserRecord& u : *users)
        out.append(userDto(u));
    return HttpResponse::json(out);
}

Reply AdminModule::createUser(RequestContext& ctx) {
    if (!ctx.bodyIsObject()) return HttpResponse::error(400, msg::invalidBody());
    auto input = UserService::validateNew(ctx.bodyObject());
    if (!input) return HttpResponse::fromError(input.error());
    // Refuse a taken name before paying for the hash.
    auto existing = m_deps.users.findByUsername(input->username);
    if (!existing) return HttpResponse::fromError(existing.error());
    if (existing->has_value())
        return HttpResponse::error(409, QStringLiteral("이미 사용 중인 아이디입니다."));
    const PasswordHasher* hasher = &m_deps.hasher;
    const QByteArray password = input->password;
    return QtConcurrent::run(&m_deps.hashPool, [hasher, password] { return hasher->hash(password); })
        .then(this, [this, user = *input](const Result<QByteArray>& hash) -> HttpResponse {
            if (!hash) return HttpResponse::fromError(hash.error());
            return userAnswer(m_service.create(user, *hash));
        });
}

Reply AdminModule::updateUser(RequestContext& ctx) {
    const auto id = ctx.idParam(QStringLiteral("id"));
    if (!id) return HttpResponse::error(404, userNotFoundMessage());
    if (!ctx.body.isUndefined() && !ctx.bodyIsObject()) return HttpResponse::error(400, msg::invalidBody());
    auto changes = UserService::validateChanges(ctx.bodyObject());
    if (!changes) return HttpResponse::fromError(changes.error());
    const QByteArray keep = ctx.identity.user->id == *id ? ctx.bearerToken() : QByteArray();
    if (!changes->password) return userAnswer(m_service.update(*id, *changes, QByteArray(), keep));
    const PasswordHasher* hasher = &m_deps.hasher;
    const QByteArray password = *changes->password;
    return QtConcurrent::run(&m_deps.hashPool, [hasher, password] { return hasher->hash(password); })
        .then(this, [this, id = *id, c = *changes, keep](const Result<QByteArray>& hash) -> HttpResponse {
            if (!hash) return HttpResponse::fromError(hash.error());
            return userAnswer(m_service.update(id, c, *hash, keep));
        });
}

Reply AdminModule::deleteUser(RequestContext& ctx) {
    const auto id = ctx.idParam(QStringLiteral("id"));
    if (!id) return HttpResponse::error(404, userNotFoundMessage());
    if (auto st = m_service.remove(*id); !st) return HttpResponse::fromError(st.error());
    return HttpResponse::noContent();
}

Reply AdminModule::rolePermissions(RequestContext&) {
    QJsonObject out;
    for (const QString& role : permissionRoles()) {
        auto map = m_deps.permissions.permissionsOf(role);
        if (!map) return HttpResponse::fromError(map.error());
        QJsonObject perms;
        for (auto it = map->cbegin(); it != map->cend(); ++it)
            perms.insert(it.key(), it.value());
        out.insert(role, perms);
    }
    return HttpResponse::json(out);
}

Reply AdminModule::saveRolePermissions(RequestContext& ctx) {
    const QJsonObject body = ctx.bodyObject();
    auto role = optionalString(body, QStringLiteral("role"));
    const QJsonValue permissions = body.value(QStringLiteral("permissions"));
    if (!ctx.bodyIsObject() || !role || !role->has_value() || !permissions.isObject())
        return HttpResponse::error(400, msg::invalidBody());
    QMap<QString, bool> changes;
    const QJsonObject map = permissions.toObject();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it.value().isBool())
            return HttpResponse::error(400, msg::invalidBody() + QStringLiteral(" (") + it.key() +
                                                QLatin1Char(')'));
        changes.insert(it.key(), it.value().toBool());
    }
    if (auto st = m_deps.permissions.save((*role)->trimmed().toUpper(), changes); !st)
        return HttpResponse::fromError(st.error());
    return HttpResponse::noContent();
}

} // namespace kx::server
