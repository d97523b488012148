/*
 * Answers the HTTP side of SockJS (greeting, info and pre-flight) and turns accepted websocket
 * upgrades into STOMP transports. The shape of the path below the prefix decides whether a socket
 * speaks SockJS framing or plain STOMP; either way it ends up with the broker, which owns it from
 * then on.
 */
#include "server/realtime/SockJsEndpoint.h"

#include "core/protocol/SockJsFraming.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QWebSocket>

namespace kx::server {

namespace {

// Must stay "/api" plus kPath: upgrades are registered by full path, the HTTP routes relative to
// the scope.
const QString kFullPrefix = QStringLiteral("/api/ws/trading");

HttpResponse noStore(HttpResponse r) {
    return r.withHeader("Cache-Control", "no-store, no-cache, no-transform, must-revalidate, max-age=0")
        .withHeader("Access-Control-Allow-Origin", "*");
}

} // namespace

SockJsEndpoint::SockJsEndpoint(HttpServer& http, StompBroker& broker)
    : m_broker(broker) {
    http.addWebSocketEndpoint(kFullPrefix,
                              [this](std::unique_ptr<QWebSocket> socket) { accept(std::move(socket)); });
}

void SockJsEndpoint::registerRoutes(RouteScope& api) {
    const QString base = QString::fromLatin1(kPath);
    RouteOptions open{Access::Public, 0, false};
    api.add(HttpMethod::Get, base, open, [](RequestContext&) {
        return HttpResponse::raw("Welcome to SockJS!\n", "text/plain; charset=UTF-8");
    });
    api.add(HttpMethod::Get, base + QStringLiteral("/info"), open, [](RequestContext&) {
        QJsonObject info{{QStringLiteral("websocket"), true},
                         {QStringLiteral("cookie_needed"), false},
                         {QStringLiteral("origins"), QJsonArray{QStringLiteral("*:*")}},
                         {QStringLiteral("entropy"), qint64(QRandomGenerator::system()->generate())}};
        return noStore(HttpResponse::json(info));
    });
    // Unlike the GET answer, this one may be cached, for 31,536,000 seconds or 365 days.
    api.add(HttpMethod::Options, base + QStringLiteral("/info"), open, [](RequestContext&) {
        return HttpResponse::noContent()
            .withHeader("Access-Control-Allow-Origin", "*")
            .withHeader("Access-Control-Allow-Methods", "OPTIONS, GET")
            .withHeader("Access-Control-Max-Age", "31536000")
            .withHeader("Cache-Control", "public, max-age=31536000");
    });
}

void SockJsEndpoint::accept(std::unique_ptr<QWebSocket> socket) {
    const QStringList all = splitPath(socket->requestUrl().path(QUrl::FullyEncoded));
    // "/api/ws/trading/000/abc/websocket" leaves "000", "abc" and "websocket", the three-part
    // SockJS form; a lone "websocket" means plain frames.
    const QStringList rest = all.mid(splitPath(kFullPrefix).size());
    bool sockJs = false;
    if (rest == QStringList{QStringLiteral("websocket")}) {
        sockJs = false;
    } else if (rest.size() == 3 && rest[2] == u"websocket" && sockjs::isValidPathId(rest[0]) &&
               sockjs::isValidPathId(rest[1])) {
        sockJs = true;
    } else {
        // The socket has to outlive this function to finish its closing handshake, so it deletes
        // itself on disconnect. The connection is made before close() so that the signal cannot be
        // missed.
        QWebSocket* orphan = socket.release();
        QObject::connect(orphan, &QWebSocket::disconnected, orphan, &QObject::deleteLater);
        orphan->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("not found"));
        return;
    }
    m_broker.attach(StompTransport::adopt(std::move(socket), sockJs));
}

} // namespace kx::server
