#include "desktop/backend/AdminRequests.h"

#include "desktop/backend/CatalogueSupport.h"

namespace kx {

using namespace catalogue;

AdminRequests::AdminRequests(WindowContext& ctx)
    : QObject(&ctx)
    , m_client(ctx.service<BackendClient>()) {}

void AdminRequests::verifyPassword(const QString& password, QObject* context,
                                   std::function<void(Result<bool>)> done) {
    m_client.requestOrThrow(QStringLiteral("/admin/verify-password"),
                            json("POST", QJsonObject{{QStringLiteral("password"), password}}), context,
                            [done = std::move(done)](BackendResult r) {
                                if (!done) return;
                                if (!r) return done(r.error());
                                done(r->value_or(QJsonValue()).toObject().value(u"ok").toBool());
                            });
}

void AdminRequests::users(QObject* context, std::function<void(QList<UserDto>)> done) {
    quietList<UserDto>(m_client, QStringLiteral("/admin/users"), BackendRequest::get(), context,
                       std::move(done));
}

void AdminRequests::createUser(const NewUser& user, QObject* context,
                               std::function<void(Result<UserDto>)> done) {
    QJsonObject body{{QStringLiteral("username"), user.username},
                     {QStringLiteral("password"), user.password},
                     {QStringLiteral("role"), user.role}};
    if (user.displayName) body.insert(QStringLiteral("displayName"), *user.displayName);
    if (user.enabled) body.insert(QStringLiteral("enabled"), *user.enabled);
    throwingRecord<UserDto>(m_client, QStringLiteral("/admin/users"), json("POST", body), context,
                            std::move(done));
}

void AdminRequests::updateUser(qint64 id, const UserChanges& changes, QObject* context,
                               std::function<void(Result<UserDto>)> done) {
    QJsonObject body;
    if (changes.password) body.insert(QStringLiteral("password"), *changes.password);
    if (changes.displayName) body.insert(QStringLiteral("displayName"), *changes.displayName);
    if (changes.role) body.insert(QStringLiteral("role"), *changes.role);
    if (changes.enabled) body.insert(QStringLiteral("enabled"), *changes.enabled);
    throwingRecord<UserDto>(m_client, QStringLiteral("/admin/users/") + segment(id), json("PUT", body),
                            context, std::move(done));
}

void AdminRequests::deleteUser(qint64 id, QObject* context, std::function<void(Status)> done) {
    throwingVoid(m_client, QStringLiteral("/admin/users/") + segment(id), BackendRequest::del(), context,
                 std::move(done));
}

void AdminRequests::rolePermissions(QObject* context, std::function<void(RolePermissionMap)> done) {
    m_client.request(QStringLiteral("/admin/role-permissions"), BackendRequest::get(), context,
                     [done = std::move(done)](BackendValue v) {
                         if (!done) return;
                         RolePermissionMap out;
                         const QJsonObject roles = v ? v->toObject() : QJsonObject();
                         for (auto role = roles.begin(); role != roles.end(); ++role) {
                             const QJsonObject menus = role.value().toObject();
                             QMap<QString, bool>& allowed = out[role.key()];
                             for (auto m = menus.begin(); m != menus.end(); ++m) {
                                 if (m.value().isBool()) allowed.insert(m.key(), m.value().toBool());
                             }
                         }
                         done(out);
                     });
}

void AdminRequests::saveRolePermissions(const QString& role, const QMap<QString, bool>& permissions,
                                        QObject* context, std::function<void(Status)> done) {
    QJsonObject map;
    for (auto it = permissions.begin(); it != permissions.end(); ++it)
        map.insert(it.key(), it.value());
    throwingVoid(
        m_client, QStringLiteral("/admin/role-permissions"),
        json("PUT", QJsonObject{{QStringLiteral("role"), role}, {QStringLiteral("permissions"), map}}),
        context, std::move(done));
}

} // namespace kx
