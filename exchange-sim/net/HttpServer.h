#pragma once
// A small HTTP/1.1 server on QTcpServer: keep-alive, Content-Length bodies, one request
// at a time per connection (answers may be delayed), and WebSocket upgrades handed,
// unread, to a QWebSocketServer once the handler accepts them.

#include "exchange-sim/net/Http.h"

#include <QObject>
#include <QTcpServer>
#include <functional>

class QWebSocketServer;

namespace kx::sim {

class HttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;
    // For an upgrade request: an empty optional accepts it; a response refuses it.
    using UpgradeCheck = std::function<std::optional<HttpResponse>(const HttpRequest&)>;

    HttpServer(Handler handler, UpgradeCheck upgrade, QWebSocketServer* ws, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    QString errorString() const { return m_tcp.errorString(); }

    static constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
    static constexpr qsizetype kMaxBodyBytes = 1024 * 1024;
    static constexpr int kIdleTimeoutMs = 120'000;

private:
    void onNewConnection();

    QTcpServer m_tcp;
    Handler m_handler;
    UpgradeCheck m_upgrade;
    QWebSocketServer* m_ws;
};

} // namespace kx::sim
