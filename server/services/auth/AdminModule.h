#pragma once
// Administration, for enabled ADMIN accounts only (checked here, not by the client):
//   POST   /admin/verify-password  {password}: the caller's own password -> {ok: true}, 401 otherwise
//   GET    /admin/users            list of UserDto
//   POST   /admin/users            {username, password, displayName?, role, enabled?} -> UserDto
//   PUT    /admin/users/{id}       {password?, displayName?, role?, enabled?} -> UserDto
//   DELETE /admin/users/{id}       204
//   GET    /admin/role-permissions {role: {menuId: bool}} for ADMIN, USER and GUEST
//   PUT    /admin/role-permissions {role, permissions}: 204

#include "server/http/ApiModule.h"
#include "server/services/auth/AuthModule.h"
#include "server/services/auth/UserService.h"

#include <QObject>

namespace kx::server {

class AdminModule : public QObject, public ApiModule {
    Q_OBJECT
public:
    AdminModule(AuthDeps deps, UserService& service, QObject* parent = nullptr);
    QString name() const override { return QStringLiteral("admin"); }
    void registerRoutes(RouteScope& api) override;

private:
    Reply verifyPassword(RequestContext& ctx);
    Reply listUsers(RequestContext& ctx);
    Reply createUser(RequestContext& ctx);
    Reply updateUser(RequestContext& ctx);
    Reply deleteUser(RequestContext& ctx);
    Reply rolePermissions(RequestContext& ctx);
    Reply saveRolePermissions(RequestContext& ctx);

    AuthDeps m_deps;
    UserService& m_service;
};

} // namespace kx::server
