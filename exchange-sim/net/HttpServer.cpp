#include "exchange-sim/net/HttpServer.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocketServer>

namespace kx::sim {

const char* reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 418:
        return "I'm a teapot";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return status >= 500 ? "Server Error" : status >= 400 ? "Client Error" : "OK";
    }
}

namespace {

class HttpConnection : public QObject {
public:
    HttpConnection(QTcpSocket* socket, const HttpServer::Handler& handler,
                   const HttpServer::UpgradeCheck& upgrade, QWebSocketServer* ws, QObject* parent)
        : QObject(parent)
        , m_socket(socket)
        , m_handler(handler)
        , m_upgrade(upgrade)
        , m_ws(ws) {
        socket->setParent(this);
        m_idle.setSingleShot(true);
        m_idle.setInterval(HttpServer::kIdleTimeoutMs);
        connect(&m_idle, &QTimer::timeout, this, [this] { m_socket->abort(); });
        connect(socket, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { deleteLater(); });
        m_idle.start();
        if (socket->bytesAvailable() > 0) QTimer::singleShot(0, this, [this] { onReadyRead(); });
    }

private:
    void onReadyRead() {
        m_idle.start();
        while (!m_busy && m_socket) {
            const QByteArray head = m_socket->peek(HttpServer::kMaxHeaderBytes + 4);
            const qsizetype end = head.indexOf("\r\n\r\n");
            if (end < 0) {
                if (head.size() > HttpServer::kMaxHeaderBytes) fail(431);
                return;
            }
            HttpRequest req;
            bool http10 = false;
            if (!parseHead(head.left(end), req, http10)) {
                fail(400);
                return;
            }
            req.peer = m_socket->peerAddress();

            const QByteArray upgrade = req.header("upgrade").toLower();
            if (upgrade.contains("websocket") && req.header("connection").toLower().contains("upgrade")) {
                if (auto refusal = m_upgrade(req)) {
                    if (refusal->dropConnection) {
                        m_socket->abort();
                        return;
                    }
                    m_socket->read(end + 4);
                    write(*refusal, false);
                    m_socket->disconnectFromHost();
                    return;
                }
                handOver();
                return;
            }

            qsizetype length = 0;
            const QByteArray cl = req.header("content-length");
            if (!req.header("transfer-encoding").isEmpty()) {
                fail(411);
                return;
            }
            if (!cl.isEmpty()) {
                bool ok = false;
                length = cl.trimmed().toLongLong(&ok);
                if (!ok || length < 0) {
                    fail(400);
                    return;
                }
                if (length > HttpServer::kMaxBodyBytes) {
                    fail(413);
                    return;
                }
            }
            if (m_socket->bytesAvailable() < end + 4 + length) return;
            m_socket->read(end + 4);
            req.body = m_socket->read(length);

            const QByteArray conn = req.header("connection").toLower();
            const bool keepAlive = http10 ? conn.contains("keep-alive") : !conn.contains("close");
            HttpResponse resp = m_handler(req);
            if (resp.dropConnection) {
                m_socket->abort();
                return;
            }
            const bool head_ = req.method == "HEAD";
            if (resp.delayMs > 0) {
                m_busy = true;
                QTimer::singleShot(resp.delayMs, this, [this, resp, keepAlive, head_] {
                    m_busy = false;
                    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState) return;
                    write(resp, keepAlive, head_);
                    if (!keepAlive)
                        m_socket->disconnectFromHost();
                    else
                        onReadyRead();
                });
                return;
            }
            write(resp, keepAlive, head_);
            if (!keepAlive) {
                m_socket->disconnectFromHost();
                return;
            }
        }
    }

    static bool parseHead(const QByteArray& head, HttpRequest& req, bool& http10) {
        const QList<QByteArray> lines = head.split('\n');
        if (lines.isEmpty()) return false;
        const QList<QByteArray> first = lines[0].trimmed().split(' ');
        if (first.size() != 3 || !first[2].startsWith("HTTP/1.")) return false;
        http10 = first[2] == "HTTP/1.0";
        req.method = first[0];
        const QUrl url = QUrl::fromEncoded(first[1], QUrl::StrictMode);
        if (!url.isValid() || !first[1].startsWith('/')) return false;
        req.path = url.path(QUrl::FullyDecoded);
        req.query = QUrlQuery(url);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            if (line.isEmpty()) continue;
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) return false;
            req.headers.append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
        }
        return true;
    }

    void write(const HttpResponse& r, bool keepAlive, bool headOnly = false) {
        QByteArray out;
        out.reserve(256 + r.body.size());
        out.append("HTTP/1.1 ")
            .append(QByteArray::number(r.status))
            .append(' ')
            .append(reasonPhrase(r.status));
        out.append("\r\nContent-Type: ").append(r.contentType);
        out.append("\r\nContent-Length: ").append(QByteArray::number(r.body.size()));
        for (const auto& h : r.headers)
            out.append("\r\n").append(h.first).append(": ").append(h.second);
        out.append(keepAlive ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
        if (!headOnly) out.append(r.body);
        m_socket->write(out);
    }

    void fail(int status) {
        HttpResponse r = HttpResponse::json(status, QByteArray());
        write(r, false);
        m_socket->disconnectFromHost();
    }

    void handOver() {
        // The handshake stays unread in the socket; the WebSocket server reads it.
        QTcpSocket* s = m_socket;
        m_socket = nullptr;
        disconnect(s, nullptr, this, nullptr);
        m_idle.stop();
        s->setParent(nullptr);
        m_ws->handleConnection(s);
        Q_EMIT s->readyRead();
        deleteLater();
    }

    QTcpSocket* m_socket;
    const HttpServer::Handler& m_handler;
    const HttpServer::UpgradeCheck& m_upgrade;
    QWebSocketServer* m_ws;
    QTimer m_idle;
    bool m_busy = false;
};

} // namespace

HttpServer::HttpServer(Handler handler, UpgradeCheck upgrade, QWebSocketServer* ws, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_upgrade(std::move(upgrade))
    , m_ws(ws) {
    connect(&m_tcp, &QTcpServer::newConnection, this, [this] { onNewConnection(); });
}

bool HttpServer::listen(const QHostAddress& address, quint16 port) {
    return m_tcp.listen(address, port);
}

quint16 HttpServer::port() const {
    return m_tcp.serverPort();
}

void HttpServer::onNewConnection() {
    while (QTcpSocket* s = m_tcp.nextPendingConnection())
        new HttpConnection(s, m_handler, m_upgrade, m_ws, this);
}

} // namespace kx::sim
