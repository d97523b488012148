#pragma once
// The HTTP side of kestrix-server: Qt's abstract HTTP server for parsing and WebSocket
// upgrades, with our own dispatch (Router), identity check, access levels, JSON bodies,
// body limits and answer writing.
//
// Threads: everything here runs on the thread that owns the server (the main thread);
// handlers run there too. A handler with slow work returns a deferred Reply; the answer is
// written when its future finishes, and answers on one connection always go out in
// request order.
//
// Body limits are enforced twice: when the head of a request declares a body larger than
// its route accepts, the server answers 413 at once and discards the rest of the upload;
// a body that arrives without a declared length is cut off at the largest limit of any
// route.

#include "core/util/Clock.h"
#include "core/util/Result.h"
#include "server/http/Router.h"

#include <QAbstractHttpServer>
#include <QHash>
#include <QHostAddress>
#include <QTimer>
#include <QWebSocket>
#include <functional>
#include <memory>

class QTcpSocket;

namespace kx::server {

class HttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    // `verifier` may be null (no user is ever recognised); it must outlive the server.
    HttpServer(const Router& router, TokenVerifier* verifier, const Clock& clock, QObject* parent = nullptr);
    ~HttpServer() override;

    // Starts listening; port 0 picks a free port. Answers the bound port.
    Result<quint16> listenOn(const QHostAddress& address, quint16 port);

    // WebSocket upgrades whose path starts with `pathPrefix` (whole segments) go to
    // `handler`, which takes the socket over; upgrades to other paths are refused with 404
    // before the handshake. The handler checks the caller itself (no HTTP identity rules
    // apply to upgrades).
    using WebSocketHandler = std::function<void(std::unique_ptr<QWebSocket>)>;
    void addWebSocketEndpoint(const QString& pathPrefix, WebSocketHandler handler);

    // Shutdown in steps: stop accepting, let the requests in progress finish (isIdle),
    // then close the remaining idle connections.
    void stopListening();
    bool isIdle() const;
    void closeAllConnections();

    // Idle keep-alive connections are closed after this long without traffic.
    void setIdleTimeoutMs(qint64 ms) { m_idleTimeoutMs = ms; }

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Connection;
    class TcpServer;

    void adopt(QTcpSocket* socket);
    void onReadyRead(Connection* c);
    void rejectOversize(Connection* c);
    Reply dispatch(const HttpRequest& request);
    void complete(QTcpSocket* socket, quint64 seq, QByteArray bytes, bool close);
    void beginClose(Connection* c, bool lingering);
    void onWebSocket();
    WebSocketHandler* webSocketEndpointFor(const QString& encodedPath);
    void sweepIdle();

    const Router& m_router;
    TokenVerifier* m_verifier;
    const Clock& m_clock;
    QHash<QTcpSocket*, Connection*> m_connections;
    QList<QPair<QString, WebSocketHandler>> m_wsEndpoints;
    int m_inFlight = 0;
    bool m_draining = false;
    qint64 m_idleTimeoutMs = 120000;
    QTimer m_sweep;
};

} // namespace kx::server
