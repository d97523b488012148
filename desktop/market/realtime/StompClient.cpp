/*
 * Keeps one STOMP session alive on top of the SockJS transport. Opening the transport sends
 * CONNECT, the CONNECTED answer starts the heart-beat timers and allows subscriptions, and
 * incoming bytes pass through the parser to onFrame(). Losses, whether from the peer, the watchdog
 * or a malformed frame, end in onTransportClosed(), which schedules a reconnect while m_active is
 * set. m_active is what the caller wants, m_connected what the session is, and m_disconnecting
 * covers the wait for the last receipt.
 */
#include "desktop/market/realtime/StompClient.h"

#include "core/util/Log.h"

namespace kx {

namespace {
constexpr const char* kModule = "stompChartBroker";
}

StompClient::StompClient(StompClientOptions options, QNetworkAccessManager& network, AppRuntime* runtime,
                         QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_transport(network, runtime, this) {
    m_reconnect.setSingleShot(true);
    m_receiptTimer.setSingleShot(true);
    connect(&m_transport, &SockJsClient::opened, this, &StompClient::onTransportOpen);
    connect(&m_transport, &SockJsClient::closed, this, &StompClient::onTransportClosed);
    connect(&m_transport, &SockJsClient::message, this, [this](const QByteArray& m) { receive(m); });
    // Transport heart-beats count as signs of life too, so the watchdog does not need STOMP
    // traffic to stay quiet.
    connect(&m_transport, &SockJsClient::heartbeat, this, [this] { m_sinceReceived.restart(); });
    connect(&m_transport, &SockJsClient::transportError, this, [this](const QString& address) {
        logWarn(kModule, QStringLiteral("WebSocket error %1").arg(address));
        emit socketError(address);
    });
    // Both conditions are checked again when the timer fires, since the client may have been
    // deactivated or reopened during the delay.
    connect(&m_reconnect, &QTimer::timeout, this, [this] {
        if (m_active && m_transport.state() == SockJsClient::State::Closed) openTransport();
    });
    connect(&m_sendBeat, &QTimer::timeout, this, [this] {
        if (m_connected) m_transport.send(QByteArray(1, stomp::kHeartbeat));
    });
    // With an expected interval of 10000 ms the check runs each 5000 ms and closes once more than
    // 20000 ms have passed in silence, so the drop comes roughly 20 to 25 s after the last sign of
    // life.
    connect(&m_watchdog, &QTimer::timeout, this, [this] {
        if (m_connected && m_heartbeat.expectEveryMs > 0 &&
            m_sinceReceived.elapsed() > 2 * m_heartbeat.expectEveryMs) {
            logWarn(kModule, QStringLiteral("heart-beat timeout"));
            m_transport.close(4000, QStringLiteral("heart-beat timeout"));
        }
    });
    connect(&m_receiptTimer, &QTimer::timeout, this, [this] {
        if (m_disconnecting) m_transport.close();
    });
}

StompClient::~StompClient() {
    // The transport is a member and outlives this body. Cutting its signals here keeps a late
    // close from reaching a half-destroyed client or starting a reconnect.
    m_active = false;
    m_transport.disconnect(this);
}

void StompClient::activate() {
    if (m_active) return;
    m_active = true;
    m_disconnecting = false;
    openTransport();
}

void StompClient::deactivate() {
    if (!m_active) return;
    m_active = false;
    m_reconnect.stop();
    if (m_connected) {
        // Nothing more goes out but the DISCONNECT; the session counts as gone from now.
        m_connected = false;
        // m_connected is already false, so the close that follows finds nothing to report and
        // disconnected() is emitted once per session.
        m_sendBeat.stop();
        m_watchdog.stop();
        emit disconnected();
        m_disconnecting = true;
        m_disconnectReceipt = "disconnect-" + QByteArray::number(++m_nextReceipt);
        sendFrame(stomp::Frame("DISCONNECT").add("receipt", m_disconnectReceipt));
        // If the RECEIPT does not come, this timer closes the transport instead.
        m_receiptTimer.start(m_options.receiptTimeoutMs);
    } else {
        m_transport.close();
    }
}

void StompClient::openTransport() {
    // A session still saying goodbye is dropped; its close must not start another timer.
    m_transport.close();
    // Stopped after the close above, because that close can run onTransportClosed() and arm the
    // timer while m_active is set.
    m_reconnect.stop();
    // A fresh parser keeps half a frame left from the old session from being joined to the first
    // bytes of the new one.
    m_parser = stomp::Parser();
    m_transport.open(m_options.endpoint);
}

void StompClient::onTransportOpen() {
    stomp::Frame f("CONNECT");
    f.add("accept-version", "1.2");
    f.add("host", m_options.endpoint.host().toUtf8());
    const QByteArray hb = QByteArray::number(m_options.heartbeatMs);
    f.add("heart-beat", hb + ',' + hb);
    if (m_options.connectHeaders)
        for (const stomp::Header& h : m_options.connectHeaders())
            f.add(h.first, h.second);
    sendFrame(f);
}

void StompClient::onTransportClosed() {
    m_sendBeat.stop();
    m_watchdog.stop();
    m_receiptTimer.stop();
    m_disconnecting = false;
    // The flag is cleared before the signal, so a slot that asks isConnected() gets the new
    // answer. A session that never reached CONNECTED ends without disconnected().
    const bool was = m_connected;
    m_connected = false;
    if (was) emit disconnected();
    if (m_active) scheduleReconnect();
}

void StompClient::scheduleReconnect() {
    // A timer already running keeps its deadline; repeated closes do not push the reconnect
    // further away.
    if (!m_reconnect.isActive()) m_reconnect.start(m_options.reconnectDelayMs);
}

void StompClient::receive(QByteArrayView bytes) {
    m_sinceReceived.restart();
    m_parser.feed(bytes);
    stomp::Frame frame;
    // One chunk may hold several frames or part of one. The loop drains what is complete and
    // leaves the rest in the parser for the next chunk.
    for (;;) {
        const stomp::Parser::Status s = m_parser.next(frame);
        if (s == stomp::Parser::Status::NeedMore) return;
        if (s == stomp::Parser::Status::Error) {
            logWarn(kModule, QStringLiteral("malformed frame: %1").arg(m_parser.error()));
            m_transport.close(1002, QStringLiteral("malformed STOMP frame"));
            return;
        }
        if (s == stomp::Parser::Status::Frame) onFrame(frame);
        // A frame or one of its slots may have closed the transport; what is left in the buffer
        // then belongs to a finished session.
        if (m_transport.state() != SockJsClient::State::Open) return;
    }
}

void StompClient::onFrame(const stomp::Frame& frame) {
    if (frame.command == "MESSAGE") {
        emit messageReceived(frame);
    } else if (frame.command == "CONNECTED") {
        int send = 0, recv = 0;
        // A missing or unreadable header is taken as 0,0, which in STOMP means that the server
        // neither sends nor wants heart-beats.
        if (!stomp::parseHeartbeatHeader(frame.header("heart-beat", "0,0"), send, recv)) send = recv = 0;
        m_heartbeat = stomp::negotiateHeartbeat(m_options.heartbeatMs, m_options.heartbeatMs, send, recv);
        if (m_heartbeat.sendEveryMs > 0) m_sendBeat.start(m_heartbeat.sendEveryMs);
        // Half the interval, but at least a second: 10000 gives 5000, while 1500 gives 1000 and
        // not 750.
        if (m_heartbeat.expectEveryMs > 0) m_watchdog.start(std::max(1000, m_heartbeat.expectEveryMs / 2));
        // Set before the signal, because slots of connected() call subscribe(), which refuses to
        // work while this is false.
        m_connected = true;
        emit connected();
    } else if (frame.command == "RECEIPT") {
        if (m_disconnecting && frame.header("receipt-id") == m_disconnectReceipt) m_transport.close();
    } else if (frame.command == "ERROR") {
        logWarn(kModule, QStringLiteral("STOMP error %1").arg(QString::fromUtf8(frame.header("message"))));
    }
}

QByteArray StompClient::subscribe(const QString& destination) {
    if (!m_connected) return {};
    // The counter runs on across reconnects, so an id from an old session is not used again by
    // this client.
    const QByteArray id = "sub-" + QByteArray::number(m_nextSubId++);
    sendFrame(
        stomp::Frame("SUBSCRIBE").add("id", id).add("destination", destination.toUtf8()).add("ack", "auto"));
    return id;
}

void StompClient::unsubscribe(const QByteArray& id) {
    if (!m_connected || id.isEmpty()) return;
    sendFrame(stomp::Frame("UNSUBSCRIBE").add("id", id));
}

void StompClient::sendFrame(const stomp::Frame& frame) {
    // Observers hear of a frame just when the transport accepted it.
    if (!m_transport.send(stomp::encode(frame))) return;
    emit frameSent(frame.command, frame.header("destination"));
}

} // namespace kx
