#pragma once
// A STOMP 1.2 client over SockJS, as the window's back-end transport uses it.
//
// activate() opens the session and keeps it: CONNECT carries accept-version 1.2, the
// endpoint's host, heart-beat "10000,10000" and the identity headers of the caller
// (x-device-id, and for a logged-in user x-user-id with Authorization: Bearer …). After
// CONNECTED heart-beats are sent and expected as negotiated; a peer silent for twice its
// interval is dropped. Any loss of the session while active reconnects 5 s later.
// deactivate() sends DISCONNECT with a receipt, closes the socket when the RECEIPT came
// (or 2 s later) and stops reconnecting. ERROR frames are logged with their `message`
// header; the server ends the session after one, and the reconnect follows.
//
// A frame the parser refuses ends the session (the stream can no longer be trusted).
// GUI thread only.

#include "core/protocol/StompFrame.h"
#include "core/protocol/StompParser.h"
#include "desktop/market/realtime/SockJsClient.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <functional>

namespace kx {

struct StompClientOptions {
    QUrl endpoint;           // SockJS endpoint, http(s)
    int heartbeatMs = 10000; // offered both ways
    int reconnectDelayMs = 5000;
    int receiptTimeoutMs = 2000;
    // Extra CONNECT headers, asked at every connect (the token may change between them).
    std::function<QList<stomp::Header>()> connectHeaders;
};

class StompClient : public QObject {
    Q_OBJECT
public:
    StompClient(StompClientOptions options, QNetworkAccessManager& network, AppRuntime* runtime = nullptr,
                QObject* parent = nullptr);
    ~StompClient() override;

    void activate();
    void deactivate();
    bool isActive() const { return m_active; }
    bool isConnected() const { return m_connected; }
    // Active, but CONNECTED has not arrived yet.
    bool isConnecting() const { return m_active && !m_connected; }

    // Sends SUBSCRIBE and answers its id; empty when not connected.
    QByteArray subscribe(const QString& destination);
    void unsubscribe(const QByteArray& id);

    // Feeds STOMP bytes received from the transport (the SockJS message handler).
    void receive(QByteArrayView bytes);

    const stomp::HeartbeatPlan& heartbeat() const { return m_heartbeat; }

signals:
    void connected();
    void disconnected();
    void messageReceived(const kx::stomp::Frame& frame);
    // Every frame written, for observers and tests (command and destination).
    void frameSent(const QByteArray& command, const QByteArray& destination);
    void socketError(const QString& address);

private:
    void openTransport();
    void onTransportOpen();
    void onTransportClosed();
    void onFrame(const stomp::Frame& frame);
    void sendFrame(const stomp::Frame& frame);
    void scheduleReconnect();

    StompClientOptions m_options;
    SockJsClient m_transport;
    stomp::Parser m_parser;
    bool m_active = false;
    bool m_connected = false;
    bool m_disconnecting = false;
    quint64 m_nextSubId = 0;
    quint64 m_nextReceipt = 0;
    QByteArray m_disconnectReceipt;
    stomp::HeartbeatPlan m_heartbeat;
    QElapsedTimer m_sinceReceived;
    QTimer m_sendBeat;
    QTimer m_watchdog;
    QTimer m_reconnect;
    QTimer m_receiptTimer;
};

} // namespace kx
