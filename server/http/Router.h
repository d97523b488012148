#pragma once
// Routes of the service: method + path pattern -> handler, with an access level and a
// body limit per route. Feature modules add theirs through ApiModule::registerRoutes:
//
//   void StrategyModule::registerRoutes(RouteScope& api)   // api = the "/api" scope
//   {
//       api.get(u"/strategies"_s, Access::User, [this](RequestContext& c) { return list(c); });
//       api.add(HttpMethod::Post, u"/strategies"_s, {.access = Access::User}, ...);
//       api.patch(u"/indicator-settings/{indicatorType}"_s, Access::Device, ...);
//   }
//
// Patterns are "/"-separated; a segment "{name}" matches any one segment and hands it to
// the handler percent-decoded (RequestContext::param). Where a literal segment and a
// parameter both fit, the literal wins ("/indicator-settings/visual" before
// "/indicator-settings/{indicatorType}"), falling back to the parameter only when the
// literal path has no route for the method. A path that exists without the method answers
// 405, anything else 404. Registering the same method and pattern shape twice stops the
// program at start (a programming error).

#include "server/http/HttpTypes.h"
#include "server/http/RequestContext.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace kx::server {

enum class Access {
    Public, // anyone; identity is resolved when the headers are there
    Device, // needs a valid x-device-id (400 otherwise)
    User,   // a device and a logged-in user (403 for guests)
    Admin,  // a device and an enabled ADMIN (403 otherwise)
};

inline constexpr qint64 kDefaultMaxBodyBytes = 2 * 1024 * 1024;

struct RouteOptions {
    Access access = Access::Device;
    qint64 maxBodyBytes = kDefaultMaxBodyBytes; // larger bodies answer 413
    bool jsonBody = true;                       // parse a non-empty body as JSON (400 when malformed)
};

using Handler = std::function<Reply(RequestContext&)>;

struct Route {
    HttpMethod method = HttpMethod::Get;
    QString pattern;
    RouteOptions options;
    Handler handler;
    QList<QPair<int, QString>> params; // segment index -> parameter name
};

class Router {
public:
    Router();
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    // `pattern` is absolute ("/api/auth/login"); see RouteScope for prefixes.
    void add(HttpMethod method, const QString& pattern, RouteOptions options, Handler handler);

    struct Match {
        const Route* route = nullptr;
        bool pathExists = false; // some method is routed at this path (for 405)
        QHash<QString, QString> params;
    };
    Match match(HttpMethod method, const QStringList& segments) const;

    // The largest body any route accepts; the connection guard drops anything larger early.
    qint64 largestBodyLimit() const { return m_largestBody; }
    int routeCount() const { return m_count; }

private:
    struct Node;
    std::unique_ptr<Node> m_root;
    qint64 m_largestBody = kDefaultMaxBodyBytes;
    int m_count = 0;
};

// Registers routes under a path prefix.
class RouteScope {
public:
    RouteScope(Router& router, QString prefix)
        : m_router(router)
        , m_prefix(std::move(prefix)) {}

    void add(HttpMethod method, const QString& path, RouteOptions options, Handler handler) {
        m_router.add(method, m_prefix + path, options, std::move(handler));
    }
    void get(const QString& path, Access access, Handler h) {
        add(HttpMethod::Get, path, {access}, std::move(h));
    }
    void post(const QString& path, Access access, Handler h) {
        add(HttpMethod::Post, path, {access}, std::move(h));
    }
    void put(const QString& path, Access access, Handler h) {
        add(HttpMethod::Put, path, {access}, std::move(h));
    }
    void patch(const QString& path, Access access, Handler h) {
        add(HttpMethod::Patch, path, {access}, std::move(h));
    }
    void del(const QString& path, Access access, Handler h) {
        add(HttpMethod::Delete, path, {access}, std::move(h));
    }

    const QString& prefix() const { return m_prefix; }
    Router& router() { return m_router; }

private:
    Router& m_router;
    QString m_prefix;
};

// Splits an encoded path into percent-decoded segments; empty segments are dropped, so
// "/api//x/" equals "/api/x".
QStringList splitPath(const QString& encodedPath);

} // namespace kx::server
