#pragma once
// A deliberately plain STOMP client for server tests: one websocket to kestrix-server,
// with SockJS framing or without, sending whatever bytes a test asks for (malformed ones
// included) and recording every frame, heart-beat and close it gets back.

#include "core/protocol/StompParser.h"

#include <QList>
#include <QObject>
#include <QUrl>
#include <QWebSocket>
#include <functional>
#include <optional>

namespace kxtest {

class StompTestClient : public QObject {
    Q_OBJECT
public:
    // `base` is the server's "http://host:port".
    StompTestClient(const QUrl& base, bool sockJs, QObject* parent = nullptr);

    bool open(int timeoutMs = 5000);
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    // Sends bytes as one STOMP transport message (wrapped as ["..."] for SockJS).
    void sendRaw(const QByteArray& stompBytes);
    void send(const kx::stomp::Frame& frame) { sendRaw(kx::stomp::encode(frame)); }
    // Cuts the TCP connection without any closing handshake.
    void abort() { m_socket.abort(); }

    // CONNECT with these extra headers; answers the CONNECTED frame.
    std::optional<kx::stomp::Frame> connect(const QList<kx::stomp::Header>& headers = {},
                                            int timeoutMs = 5000);
    void subscribe(const QByteArray& id, const QString& destination, const QByteArray& receipt = {});

    // Waits for the first frame at or after index `from` that satisfies `match`.
    std::optional<kx::stomp::Frame> waitFor(const std::function<bool(const kx::stomp::Frame&)>& match,
                                            int timeoutMs = 10000, qsizetype from = 0);
    std::optional<kx::stomp::Frame> waitCommand(const QByteArray& command, int timeoutMs = 10000,
                                                qsizetype from = 0);
    bool waitClosed(int timeoutMs = 5000);

    QList<kx::stomp::Frame> frames;
    int heartbeats = 0;
    int sockJsHeartbeats = 0;
    bool sawOpenFrame = false;
    std::optional<int> sockJsCloseCode;
    bool closed = false;

private:
    void onText(const QString& text);
    void feed(const QByteArray& bytes);

    QUrl m_base;
    bool m_sockJs;
    QWebSocket m_socket;
    kx::stomp::Parser m_parser;
};

} // namespace kxtest
