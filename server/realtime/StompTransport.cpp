#include "server/realtime/StompTransport.h"

#include "core/protocol/JsonStrings.h"
#include "core/protocol/SockJsFraming.h"
#include "core/protocol/StompFrame.h"
#include "core/util/Log.h"

#include <QTimer>
#include <QWebSocket>

namespace kx::server {

PreparedMessage::PreparedMessage(QByteArrayView destination, QByteArrayView contentType,
                                 QByteArrayView body) {
    m_head.reserve(96 + destination.size());
    m_head.append("MESSAGE\ndestination:");
    stomp::appendEscaped(m_head, destination);
    m_head.append("\ncontent-type:");
    stomp::appendEscaped(m_head, contentType);
    m_head.append("\ncontent-length:").append(QByteArray::number(body.size())).append("\nsubscription:");
    m_tail.reserve(body.size() + 3);
    m_tail.append("\n\n").append(body.data(), body.size()).append('\0');
    json::appendStringContent(m_headJson, m_head);
    json::appendStringContent(m_tailJson, m_tail);
}

void PreparedMessage::appendFrame(QByteArray& out, QByteArrayView subscription,
                                  QByteArrayView messageId) const {
    out.append(m_head)
        .append(subscription.data(), subscription.size())
        .append("\nmessage-id:")
        .append(messageId.data(), messageId.size())
        .append(m_tail);
}

void PreparedMessage::appendJsonContent(QByteArray& out, QByteArrayView subscriptionJson,
                                        QByteArrayView messageId) const {
    out.append(m_headJson)
        .append(subscriptionJson.data(), subscriptionJson.size())
        .append("\\nmessage-id:")
        .append(messageId.data(), messageId.size())
        .append(m_tailJson);
}

StompTransport::StompTransport(std::unique_ptr<QWebSocket> socket, bool sockJs)
    : m_socket(std::move(socket))
    , m_sockJs(sockJs) {
    m_peer = m_socket->peerAddress().toString() + ':' + QString::number(m_socket->peerPort());
    // A client message is at most a few frames; a larger one is not a STOMP client.
    m_socket->setMaxAllowedIncomingMessageSize(2 << 20);
    m_socket->setMaxAllowedIncomingFrameSize(2 << 20);
    connect(m_socket.get(), &QWebSocket::textMessageReceived, this, &StompTransport::onText);
    connect(m_socket.get(), &QWebSocket::binaryMessageReceived, this, &StompTransport::onBinary);
    connect(m_socket.get(), &QWebSocket::disconnected, this, &StompTransport::onDisconnected);
    m_lastWrite.start();
    if (m_sockJs) write(QByteArray(sockjs::kOpenFrame.data(), sockjs::kOpenFrame.size()));
}

StompTransport::~StompTransport() {
    if (m_socket) {
        QObject::disconnect(m_socket.get(), nullptr, this, nullptr);
        if (m_socket->state() == QAbstractSocket::ConnectedState)
            m_socket->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("server stopping"));
    }
}

std::unique_ptr<StompTransport> StompTransport::adopt(std::unique_ptr<QWebSocket> socket, bool sockJs) {
    return std::unique_ptr<StompTransport>(new StompTransport(std::move(socket), sockJs));
}

void StompTransport::queueFrame(QByteArrayView stompBytes) {
    if (!m_open) return;
    if (m_sockJs) {
        m_batch.append(m_queuedCount == 0 ? "a[\"" : ",\"");
        json::appendStringContent(m_batch, stompBytes);
        m_batch.append('"');
    } else {
        m_rawQueue.append(stompBytes.toByteArray());
    }
    ++m_queuedCount;
}

void StompTransport::queueMessage(const PreparedMessage& message, QByteArrayView subscription,
                                  QByteArrayView subscriptionJson, QByteArrayView messageId) {
    if (!m_open) return;
    if (m_sockJs) {
        m_batch.append(m_queuedCount == 0 ? "a[\"" : ",\"");
        message.appendJsonContent(m_batch, subscriptionJson, messageId);
        m_batch.append('"');
    } else {
        QByteArray frame;
        message.appendFrame(frame, subscription, messageId);
        m_rawQueue.append(std::move(frame));
    }
    ++m_queuedCount;
}

qint64 StompTransport::backlogBytes() const {
    return m_socket ? m_socket->bytesToWrite() : 0;
}

bool StompTransport::flush() {
    if (!m_open || m_queuedCount == 0) return m_open;
    if (backlogBytes() > kMaxBacklogBytes) {
        logWarn("stomp", QStringLiteral("closing %1: the client does not keep up").arg(m_peer));
        m_batch.clear();
        m_rawQueue.clear();
        m_queuedCount = 0;
        close(sockjs::kGoAwayCode, "slow consumer");
        return false;
    }
    if (m_sockJs) {
        m_batch.append(']');
        write(m_batch);
        m_batch.clear();
    } else {
        for (const QByteArray& frame : std::as_const(m_rawQueue))
            write(frame);
        m_rawQueue.clear();
    }
    m_queuedCount = 0;
    return true;
}

void StompTransport::write(const QByteArray& utf8) {
    if (!m_socket) return;
    m_socket->sendTextMessage(QString::fromUtf8(utf8));
    m_lastWrite.restart();
}

void StompTransport::close(int sockJsCode, const QByteArray& reason) {
    if (!m_open) return;
    flush();
    m_open = false;
    if (!m_socket) return;
    if (m_sockJs) write(sockjs::closeFrame(sockJsCode, reason));
    m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString::fromUtf8(reason.left(100)));
    // A peer that never answers the closing handshake does not keep the connection.
    QTimer::singleShot(5000, this, [this] {
        if (m_socket && m_socket->state() != QAbstractSocket::UnconnectedState) m_socket->abort();
    });
}

void StompTransport::tick() {
    if (m_open && m_sockJs && m_queuedCount == 0 && m_lastWrite.elapsed() >= sockjs::kServerHeartbeatMs)
        write(QByteArray(sockjs::kHeartbeatFrame.data(), sockjs::kHeartbeatFrame.size()));
}

void StompTransport::onText(const QString& text) {
    if (!m_open) return;
    if (!m_sockJs) {
        emit received(text.toUtf8());
        return;
    }
    const auto messages = sockjs::decodeClientMessage(text.toUtf8());
    if (!messages) {
        // A client whose SockJS framing is broken cannot be read any further.
        emit framingError(QStringLiteral("malformed SockJS message"));
        close(sockjs::kGoAwayCode, "Broken framing.");
        return;
    }
    for (const QByteArray& m : *messages) {
        if (!m_open) break;
        emit received(m);
    }
}

void StompTransport::onBinary(const QByteArray& bytes) {
    if (!m_open) return;
    if (m_sockJs) {
        onText(QString::fromUtf8(bytes));
        return;
    }
    emit received(bytes);
}

void StompTransport::onDisconnected() {
    m_open = false;
    if (m_closedEmitted) return;
    m_closedEmitted = true;
    emit closed();
}

} // namespace kx::server
