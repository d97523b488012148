#include "server/http/HttpServer.h"

#include "core/util/Log.h"
#include "server/http/ApiMessages.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <sys/socket.h>

namespace kx::server {

namespace {

constexpr qint64 kMaxHeadBytes = 64 * 1024;   // request line and headers
constexpr qint64 kMaxDiscardBytes = 64 << 20; // of a refused upload, before we hang up
constexpr int kLingerMs = 3000;               // after refusing an upload

QElapsedTimer& uptime() {
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t;
}

HttpMethod toMethod(QHttpServerRequest::Method m) {
    switch (m) {
    case QHttpServerRequest::Method::Get:
        return HttpMethod::Get;
    case QHttpServerRequest::Method::Post:
        return HttpMethod::Post;
    case QHttpServerRequest::Method::Put:
        return HttpMethod::Put;
    case QHttpServerRequest::Method::Patch:
        return HttpMethod::Patch;
    case QHttpServerRequest::Method::Delete:
        return HttpMethod::Delete;
    case QHttpServerRequest::Method::Head:
        return HttpMethod::Head;
    case QHttpServerRequest::Method::Options:
        return HttpMethod::Options;
    default:
        break;
    }
    return HttpMethod::Other;
}

HttpMethod methodFromToken(const QByteArray& token) {
    static const QHash<QByteArray, HttpMethod> methods{
        {"GET", HttpMethod::Get},        {"POST", HttpMethod::Post},     {"PUT", HttpMethod::Put},
        {"PATCH", HttpMethod::Patch},    {"DELETE", HttpMethod::Delete}, {"HEAD", HttpMethod::Head},
        {"OPTIONS", HttpMethod::Options}};
    return methods.value(token, HttpMethod::Other);
}

bool safeHeaderText(const QByteArray& v) {
    return !v.contains('\r') && !v.contains('\n');
}

QByteArray serialize(const HttpResponse& r, bool close) {
    const int status = r.status();
    const bool hasBody = status >= 200 && status != 204 && status != 304;
    QByteArray out;
    out.reserve(r.body().size() + 200);
    out += "HTTP/1.1 ";
    out += QByteArray::number(status);
    out += ' ';
    out += reasonPhrase(status);
    out += "\r\n";
    if (hasBody) {
        if (!r.contentType().isEmpty()) {
            out += "Content-Type: ";
            out += r.contentType();
            out += "\r\n";
        }
        out += "Content-Length: ";
        out += QByteArray::number(r.body().size());
        out += "\r\n";
    }
    out += "Cache-Control: no-store\r\n";
    for (const auto& [name, value] : r.headers()) {
        if (!safeHeaderText(name) || !safeHeaderText(value)) continue;
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    if (close) out += "Connection: close\r\n";
    out += "\r\n";
    if (hasBody) out += r.body();
    return out;
}

HttpRequest convert(const QHttpServerRequest& q) {
    HttpRequest r;
    r.method = toMethod(q.method());
    const QUrl url = q.url();
    r.path = url.path(QUrl::FullyEncoded);
    r.segments = splitPath(r.path);
    r.query = QUrlQuery(url);
    const auto headers = q.headers();
    r.headers.reserve(headers.size());
    for (const auto& [name, value] : headers) {
        const QByteArray key = name.toLower();
        if (!r.headers.contains(key)) r.headers.insert(key, value);
    }
    r.body = q.body();
    r.remoteAddress = q.remoteAddress();
    return r;
}

} // namespace

struct HttpServer::Connection {
    QPointer<QTcpSocket> socket;
    qint64 bytesSinceRequest = 0;                 // of the request being received
    quint64 nextSeq = 0;                          // number of the next request on this connection
    quint64 nextToWrite = 0;                      // number of the next answer to send
    QMap<quint64, QPair<QByteArray, bool>> ready; // finished answers waiting for earlier ones
    bool closing = false;
    qint64 discarded = 0;
    qint64 lastActivityMs = 0;
};

// Hands each accepted socket to the HTTP server only after our guard is connected, so the
// guard sees every byte before Qt's parser does.
class HttpServer::TcpServer : public QTcpServer {
public:
    explicit TcpServer(HttpServer* owner)
        : QTcpServer(owner)
        , m_owner(owner) {}

protected:
    void incomingConnection(qintptr handle) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(handle)) {
            delete socket;
            return;
        }
        m_owner->adopt(socket);
        addPendingConnection(socket);
    }

private:
    HttpServer* m_owner;
};

HttpServer::HttpServer(const Router& router, TokenVerifier* verifier, const Clock& clock, QObject* parent)
    : QAbstractHttpServer(parent)
    , m_router(router)
    , m_verifier(verifier)
    , m_clock(clock) {
    uptime();
    m_sweep.setInterval(5000);
    connect(&m_sweep, &QTimer::timeout, this, &HttpServer::sweepIdle);
    m_sweep.start();
}

HttpServer::~HttpServer() {
    for (auto it = m_connections.begin(); it != m_connections.end(); ++it) {
        if (it.value()->socket) QObject::disconnect(it.value()->socket, nullptr, this, nullptr);
        delete it.value();
    }
    m_connections.clear();
}

Result<quint16> HttpServer::listenOn(const QHostAddress& address, quint16 port) {
    auto* server = new TcpServer(this);
    if (!server->listen(address, port)) {
        const QString reason = server->errorString();
        delete server;
        return Error{500, reason};
    }
    bind(server);
    return server->serverPort();
}

void HttpServer::adopt(QTcpSocket* socket) {
    auto* c = new Connection;
    c->socket = socket;
    c->lastActivityMs = uptime().elapsed();
    m_connections.insert(socket, c);
    connect(socket, &QIODevice::readyRead, this, [this, c] { onReadyRead(c); });
    connect(socket, &QObject::destroyed, this, [this, socket] { delete m_connections.take(socket); });
}

void HttpServer::onReadyRead(Connection* c) {
    QTcpSocket* socket = c->socket;
    if (!socket) return;
    c->lastActivityMs = uptime().elapsed();
    const qint64 available = socket->bytesAvailable();
    if (c->bytesSinceRequest == 0 && available > 0) {
        // A new request starts here: refuse a declared body above its route's limit before
        // any of it is buffered.
        const QByteArray head = socket->peek(qMin(available, kMaxHeadBytes));
        const qsizetype end = head.indexOf("\r\n\r\n");
        if (end > 0) {
            const QList<QByteArray> lines = head.left(end).split('\n');
            const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
            qint64 declared = -1;
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const QByteArray line = lines.at(i).trimmed();
                const qsizetype colon = line.indexOf(':');
                if (colon > 0 &&
                    line.left(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0)
                    declared = line.mid(colon + 1).trimmed().toLongLong();
            }
            if (declared > 0 && requestLine.size() >= 2) {
                QByteArray target = requestLine.at(1);
                if (const qsizetype q = target.indexOf('?'); q >= 0) target.truncate(q);
                const auto m = m_router.match(methodFromToken(requestLine.at(0)),
                                              splitPath(QString::fromLatin1(target)));
                const qint64 limit = m.route ? m.route->options.maxBodyBytes : kDefaultMaxBodyBytes;
                if (declared > limit) {
                    rejectOversize(c);
                    return;
                }
            }
        }
    }
    c->bytesSinceRequest += available;
    if (c->bytesSinceRequest > m_router.largestBodyLimit() + kMaxHeadBytes) rejectOversize(c);
}

void HttpServer::rejectOversize(Connection* c) {
    QTcpSocket* socket = c->socket;
    // Take the socket from Qt's parser and throw the rest of the upload away, so that the
    // client is not reset before it has read our answer.
    QObject::disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    if (socket->isTransactionStarted()) socket->rollbackTransaction();
    c->discarded = socket->readAll().size();
    connect(socket, &QIODevice::readyRead, this, [c] {
        if (!c->socket) return;
        c->discarded += c->socket->readAll().size();
        if (c->discarded > kMaxDiscardBytes) c->socket->abort();
    });
    const quint64 seq = c->nextSeq++;
    complete(socket, seq, serialize(HttpResponse::error(413, msg::bodyTooLarge()), true), true);
}

bool HttpServer::handleRequest(const QHttpServerRequest& qrequest, QTcpSocket* socket) {
    Connection* c = m_connections.value(socket);
    if (!c) return false;
    if (qrequest.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        // Qt asks before it hands an upgrade to its WebSocket server: true lets the
        // handshake go on, false refuses it (missingHandler answers).
        if (m_draining || !webSocketEndpointFor(qrequest.url().path(QUrl::FullyEncoded))) return false;
        m_connections.remove(socket);
        QObject::disconnect(socket, nullptr, this, nullptr);
        delete c;
        return true;
    }
    c->bytesSinceRequest = 0;
    c->lastActivityMs = uptime().elapsed();
    const quint64 seq = c->nextSeq++;

    const HttpRequest request = convert(qrequest);
    const bool close = m_draining || request.header("connection").toLower().contains("close");
    Reply reply = dispatch(request);
    if (!reply.isDeferred()) {
        complete(socket, seq, serialize(reply.response(), close), close);
        return true;
    }

    ++m_inFlight;
    auto* watcher = new QFutureWatcher<HttpResponse>(this);
    QPointer<QTcpSocket> guard(socket);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, guard, seq, close] {
        --m_inFlight;
        HttpResponse response = HttpResponse::error(503, msg::unavailable());
        QFuture<HttpResponse> future = watcher->future();
        try {
            future.waitForFinished(); // rethrows what the work threw
            if (future.resultCount() > 0) response = future.result();
        } catch (const std::exception& e) {
            logError("http",
                     QStringLiteral("deferred handler failed: %1").arg(QString::fromLocal8Bit(e.what())));
            response = HttpResponse::error(500, msg::internalError());
        } catch (...) {
            response = HttpResponse::error(500, msg::internalError());
        }
        watcher->deleteLater();
        if (guard) {
            const bool closeNow = close || m_draining;
            complete(guard, seq, serialize(response, closeNow), closeNow);
        }
    });
    watcher->setFuture(reply.future());
    return true;
}

void HttpServer::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    // Reached for refused WebSocket upgrades; every other request is answered by
    // handleRequest.
    Q_UNUSED(request);
    if (!socket) return;
    socket->write(serialize(HttpResponse::error(404, msg::notFound()), true));
    socket->disconnectFromHost();
}

Reply HttpServer::dispatch(const HttpRequest& request) {
    const Router::Match match = m_router.match(request.method, request.segments);
    if (!match.route) {
        return match.pathExists ? HttpResponse::error(405, msg::methodNotAllowed())
                                : HttpResponse::error(404, msg::notFound());
    }
    const Route& route = *match.route;
    const RouteOptions& options = route.options;
    if (request.body.size() > options.maxBodyBytes) return HttpResponse::error(413, msg::bodyTooLarge());

    Identity identity;
    identity.deviceId = normaliseDeviceId(request.header("x-device-id"));
    const QByteArray claimed = request.header("x-user-id").trimmed();
    const QByteArray token = bearerTokenOf(request);
    if (!claimed.isEmpty() && !token.isEmpty() && m_verifier) {
        bool ok = false;
        const qint64 userId = claimed.toLongLong(&ok);
        if (ok && userId > 0) identity.user = m_verifier->verify(userId, token);
    }

    if (options.access != Access::Public && !identity.hasDevice())
        return HttpResponse::error(400, msg::deviceRequired());
    if (options.access == Access::User && !identity.isRegistered())
        return HttpResponse::error(403, msg::loginRequired());
    if (options.access == Access::Admin && !identity.isAdmin())
        return HttpResponse::error(403, msg::adminRequired());

    RequestContext ctx{request, match.params, QJsonValue(QJsonValue::Undefined), std::move(identity),
                       m_clock.nowMs()};
    if (options.jsonBody && !request.body.trimmed().isEmpty()) {
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
        if (error.error != QJsonParseError::NoError) return HttpResponse::error(400, msg::malformedJson());
        ctx.body = doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
    }

    try {
        return route.handler(ctx);
    } catch (const std::exception& e) {
        logError("http",
                 QStringLiteral("%1 %2 failed: %3")
                     .arg(methodName(request.method), route.pattern, QString::fromLocal8Bit(e.what())));
    } catch (...) {
        logError("http", QStringLiteral("%1 %2 failed").arg(methodName(request.method), route.pattern));
    }
    return HttpResponse::error(500, msg::internalError());
}

void HttpServer::complete(QTcpSocket* socket, quint64 seq, QByteArray bytes, bool close) {
    Connection* c = m_connections.value(socket);
    if (!c || !c->socket || c->closing) return;
    c->ready.insert(seq, {std::move(bytes), close});
    while (!c->ready.isEmpty() && c->ready.firstKey() == c->nextToWrite) {
        const auto [data, closeAfter] = c->ready.take(c->nextToWrite);
        ++c->nextToWrite;
        socket->write(data);
        c->lastActivityMs = uptime().elapsed();
        if (closeAfter) {
            // A refused upload is still arriving; keep reading it while the answer drains.
            beginClose(c, c->discarded > 0 || c->bytesSinceRequest > 0 || socket->bytesAvailable() > 0);
            return;
        }
    }
}

void HttpServer::beginClose(Connection* c, bool lingering) {
    c->closing = true;
    c->ready.clear();
    QTcpSocket* socket = c->socket;
    if (!lingering) {
        socket->disconnectFromHost(); // sends what is buffered first
        return;
    }
    auto finish = [socket] {
        if (socket->bytesToWrite() > 0) return;
        // Half-close: the client reads our answer up to the end, then hangs up.
        ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
        QTimer::singleShot(kLingerMs, socket, [socket] { socket->abort(); });
    };
    socket->flush();
    if (socket->bytesToWrite() > 0)
        connect(socket, &QIODevice::bytesWritten, socket, finish);
    else
        finish();
}

void HttpServer::addWebSocketEndpoint(const QString& pathPrefix, WebSocketHandler handler) {
    if (m_wsEndpoints.isEmpty())
        connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &HttpServer::onWebSocket);
    m_wsEndpoints.append({pathPrefix, std::move(handler)});
}

HttpServer::WebSocketHandler* HttpServer::webSocketEndpointFor(const QString& encodedPath) {
    const QStringList path = splitPath(encodedPath);
    for (auto& [prefix, handler] : m_wsEndpoints) {
        const QStringList want = splitPath(prefix);
        if (path.size() >= want.size() && path.mid(0, want.size()) == want) return &handler;
    }
    return nullptr;
}

void HttpServer::onWebSocket() {
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> ws = nextPendingWebSocketConnection();
        if (!ws) break;
        WebSocketHandler* target = webSocketEndpointFor(ws->requestUrl().path(QUrl::FullyEncoded));
        if (target && !m_draining) {
            (*target)(std::move(ws));
            continue;
        }
        QWebSocket* orphan = ws.release();
        connect(orphan, &QWebSocket::disconnected, orphan, &QObject::deleteLater);
        orphan->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("not found"));
    }
}

void HttpServer::stopListening() {
    m_draining = true;
    for (QTcpServer* server : servers())
        server->close();
}

bool HttpServer::isIdle() const {
    if (m_inFlight > 0) return false;
    for (const Connection* c : m_connections) {
        if (!c->socket || c->closing) continue;
        if (c->bytesSinceRequest > 0 || !c->ready.isEmpty() || c->socket->bytesToWrite() > 0 ||
            c->socket->bytesAvailable() > 0)
            return false;
    }
    return true;
}

void HttpServer::closeAllConnections() {
    const auto connections = m_connections.values();
    for (Connection* c : connections) {
        if (c->socket) c->socket->disconnectFromHost();
    }
}

void HttpServer::sweepIdle() {
    const qint64 now = uptime().elapsed();
    const auto connections = m_connections.values();
    for (Connection* c : connections) {
        if (!c->socket || c->closing || c->nextToWrite != c->nextSeq)
            continue; // an answer is still being worked on
        if (now - c->lastActivityMs > m_idleTimeoutMs) c->socket->abort();
    }
}

} // namespace kx::server
