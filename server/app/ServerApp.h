#pragma once
// The composition root of kestrix-server: opens the database, runs the migrations, builds
// the services and the feature modules, and serves them over HTTP.
//
// Adding a feature: write its module class in server/services/<feature>/ (an ApiModule
// that registers its routes), its tables as a new numbered migration, and construct it in
// ServerApp::buildModules() from the ServiceContext; register each owner-scoped table with
// ctx.owners so a deleted user's rows go with it.

#include "core/util/Clock.h"
#include "core/util/Result.h"
#include "server/app/ServerConfig.h"
#include "server/http/ApiModule.h"
#include "server/http/HttpServer.h"
#include "server/store/Database.h"
#include "server/store/OwnerScope.h"

#include <QDeadlineTimer>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <memory>
#include <vector>

namespace kx::server {

class LoginThrottle;
class MenuPermissionStore;
class PasswordHasher;
class SessionStore;
class UserRepository;
class UserService;

// What every module may be given.
struct ServiceContext {
    Database& db;
    const Clock& clock;
    const ServerConfig& config;
    OwnerRegistry& owners;
    HttpServer& http;       // WebSocket endpoints
    SessionStore& sessions; // token checks outside HTTP (STOMP CONNECT)
    QThreadPool& workPool;  // heavy computations, off the server thread
};

class ServerApp : public QObject {
    Q_OBJECT
public:
    ServerApp(ServerConfig config, const Clock& clock, QObject* parent = nullptr);
    ~ServerApp() override;

    // Everything up to listening. The error says what failed (for the console).
    Status start();
    // "http://HOST:PORT" with the bound port; valid after start().
    QString baseUrl() const;

    // Stops accepting connections, lets requests in progress finish (at most `graceMs`),
    // then emits stopped().
    void shutdown(int graceMs = 10000);

signals:
    void stopped();

private:
    Status buildModules(ServiceContext& ctx);

    ServerConfig m_config;
    const Clock& m_clock;
    std::unique_ptr<Database> m_db;
    OwnerRegistry m_owners;
    QThreadPool m_hashPool;
    QThreadPool m_workPool;
    std::unique_ptr<PasswordHasher> m_hasher;
    std::unique_ptr<UserRepository> m_users;
    std::unique_ptr<SessionStore> m_sessions;
    std::unique_ptr<LoginThrottle> m_throttle;
    std::unique_ptr<MenuPermissionStore> m_permissions;
    std::unique_ptr<UserService> m_userService;
    Router m_router;
    std::unique_ptr<HttpServer> m_http;
    std::vector<std::unique_ptr<ApiModule>> m_modules;
    quint16 m_port = 0;
    bool m_stopping = false;
    QTimer m_drainPoll;
    QDeadlineTimer m_drainDeadline;
};

} // namespace kx::server
