/*
 * Runs one SockJS session at a time, from an HTTP probe through the websocket to the close. open()
 * sends the probe, its reply leads to startSocket(), and onText() decodes each frame and moves the
 * session to Open or ends it. The endings after open() go through finish(), which resets the state
 * before it emits closed(). Callbacks that arrive late are told apart by m_attempt for the probe
 * and by the socket pointer for the websocket.
 */
#include "desktop/market/realtime/SockJsClient.h"

#include "core/protocol/SockJsFraming.h"
#include "desktop/app/AppRuntime.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QWebSocket>

namespace kx {

namespace {

QString randomSessionId() {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString id;
    for (int i = 0; i < 8; ++i)
        id += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof(alphabet) - 1))]);
    return id;
}

} // namespace

QUrl sockJsEndpointFor(const QString& apiBase) {
    QString base = apiBase.trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    return QUrl(base.endsWith(u"/api") ? base + QStringLiteral("/ws/trading")
                                       : base + QStringLiteral("/api/ws/trading"));
}

SockJsClient::SockJsClient(QNetworkAccessManager& network, AppRuntime* runtime, QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_runtime(runtime) {}

SockJsClient::~SockJsClient() {
    if (m_socket) {
        // Disconnected first, so that abort() cannot call back into an object being destroyed;
        // closed() is not emitted from here.
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

void SockJsClient::open(const QUrl& endpoint) {
    // A session still running is ended first, and its closed() is emitted before the new attempt
    // starts.
    if (m_state != State::Closed) close();
    m_endpoint = endpoint;
    // The callbacks below keep this number. finish() raises m_attempt too, so a reply to an ended
    // attempt no longer matches.
    const quint64 attempt = ++m_attempt;
    m_state = State::Probing;
    if (!endpoint.isValid() || (m_runtime && !m_runtime->allowList().check(endpoint))) {
        // Reported after the caller returns, like every other outcome.
        QMetaObject::invokeMethod(
            this,
            [this, attempt] {
                if (attempt == m_attempt) finish(2000, QStringLiteral("endpoint refused"));
            },
            Qt::QueuedConnection);
        return;
    }
    QUrl info = endpoint;
    info.setPath(endpoint.path() + QStringLiteral("/info"));
    QNetworkRequest req(info);
    // A probe that stalls for 10 seconds is aborted and then handled as a failed probe.
    req.setTransferTimeout(10000);
    QNetworkReply* reply = m_network.get(req);
    connect(reply, &QNetworkReply::finished, this, [this, reply, attempt] {
        reply->deleteLater();
        if (attempt != m_attempt || m_state != State::Probing) return;
        const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
        if (reply->error() != QNetworkReply::NoError || !doc.isObject())
            return finish(2000, QStringLiteral("info probe failed"));
        // A missing "websocket" entry counts as offered; only an explicit false ends the attempt.
        if (doc.object().value(QLatin1String("websocket")).toBool(true) == false)
            return finish(2000, QStringLiteral("websocket transport not offered"));
        startSocket();
    });
}

void SockJsClient::startSocket() {
    QUrl ws = m_endpoint;
    ws.setScheme(m_endpoint.scheme() == u"https" ? QStringLiteral("wss") : QStringLiteral("ws"));
    // The server part is padded to three digits, so 7 becomes "007".
    ws.setPath(QStringLiteral("%1/%2/%3/websocket")
                   .arg(m_endpoint.path())
                   .arg(QRandomGenerator::global()->bounded(1000), 3, 10, QLatin1Char('0'))
                   .arg(randomSessionId()));
    m_state = State::Connecting;
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    QWebSocket* s = m_socket;
    connect(s, &QWebSocket::textMessageReceived, this, &SockJsClient::onText);
    connect(s, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& data) { onText(QString::fromUtf8(data)); });
    connect(s, &QWebSocket::disconnected, this, [this, s] {
        // finish() clears m_socket, so a socket that was already given up cannot end a newer
        // session.
        if (s == m_socket) finish(1006, QStringLiteral("connection lost"));
    });
    connect(s, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, s](QAbstractSocket::SocketError) {
                if (s != m_socket) return;
                emit transportError(m_endpoint.toString(QUrl::RemoveQuery | QUrl::RemoveUserInfo));
                // An error on a socket that is still connected is only reported; otherwise it ends
                // the session.
                if (s->state() != QAbstractSocket::ConnectedState) finish(1006, s->errorString());
            });
    s->open(ws);
}

void SockJsClient::onText(const QString& text) {
    const auto frame = sockjs::decodeServerFrame(text.toUtf8());
    if (!frame) {
        // A peer that breaks framing can no longer be read reliably.
        return close(1002, QStringLiteral("malformed SockJS frame"));
    }
    switch (frame->type) {
    case sockjs::ServerFrame::Type::Open:
        // Only the first open frame counts; a repeated one changes nothing.
        if (m_state == State::Connecting) {
            m_state = State::Open;
            emit opened();
        }
        break;
    case sockjs::ServerFrame::Type::Heartbeat:
        emit heartbeat();
        break;
    case sockjs::ServerFrame::Type::Messages:
        // Messages that come before the open frame are dropped.
        if (m_state != State::Open) break;
        for (const QByteArray& m : frame->messages) {
            if (m_state != State::Open) break; // a handler closed the session
            emit message(m);
        }
        break;
    case sockjs::ServerFrame::Type::Close:
        finish(frame->closeCode, QString::fromUtf8(frame->closeReason));
        break;
    }
}

bool SockJsClient::send(const QByteArray& messageUtf8) {
    if (m_state != State::Open || !m_socket) return false;
    m_socket->sendTextMessage(QString::fromUtf8(sockjs::clientMessage(messageUtf8)));
    return true;
}

void SockJsClient::close(int code, const QString& reason) {
    if (m_state == State::Closed) return;
    finish(code, reason);
}

void SockJsClient::finish(int code, const QString& reason) {
    if (m_state == State::Closed) return;
    ++m_attempt;
    m_state = State::Closed;
    // m_socket is cleared and the signals are cut before close(), so the socket's own disconnect
    // is not taken for a second ending.
    if (QWebSocket* s = std::exchange(m_socket, nullptr)) {
        s->disconnect(this);
        s->close(QWebSocketProtocol::CloseCodeNormal);
        // finish() may be running inside a signal of this very socket, so deletion waits for the
        // event loop.
        s->deleteLater();
    }
    // Emitted last, when the state is already Closed, so a handler can call open() again at once.
    emit closed(code, reason);
}

} // namespace kx
