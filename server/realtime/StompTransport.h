#pragma once
// How STOMP frames travel between the broker and one client: over SockJS's websocket
// transport (each frame a SockJS message, everything due in one turn of the event loop
// written as one "a[...]" frame, "h" when quiet for 25 s), or over a plain websocket
// (each frame one text message) for tools that speak STOMP without SockJS.
//
// Frames are queued and written by flush(), which the broker calls once per turn of the
// event loop. A transport owns its websocket and deletes it; closed() is emitted once,
// whoever closed.
//
// Server thread only.

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <memory>

class QWebSocket;

namespace kx::server {

// One MESSAGE as it goes to every subscriber of a destination. Only the `subscription` and
// `message-id` headers differ between subscribers, so the rest of the frame is built once,
// and its JSON-escaped form (for SockJS) once as well.
class PreparedMessage {
public:
    PreparedMessage(QByteArrayView destination, QByteArrayView contentType, QByteArrayView body);

    // The frame for one subscriber; `subscription` is already escaped for a STOMP header.
    void appendFrame(QByteArray& out, QByteArrayView subscription, QByteArrayView messageId) const;
    // The same frame as the content of a JSON string (no quotes); `subscriptionJson` is the
    // escaped subscription header value escaped again for JSON.
    void appendJsonContent(QByteArray& out, QByteArrayView subscriptionJson, QByteArrayView messageId) const;

private:
    QByteArray m_head; // MESSAGE line, destination, content-type, content-length, "subscription:"
    QByteArray m_tail; // blank line, body, NUL
    QByteArray m_headJson;
    QByteArray m_tailJson;
};

class StompTransport : public QObject {
    Q_OBJECT
public:
    // Writes for which the peer has not taken the bytes yet, beyond this, end the session:
    // a client that cannot keep up must not make the server hold an ever-growing backlog.
    static constexpr qint64 kMaxBacklogBytes = 16 << 20;

    ~StompTransport() override;

    void queueFrame(QByteArrayView stompBytes);
    void queueMessage(const PreparedMessage& message, QByteArrayView subscription,
                      QByteArrayView subscriptionJson, QByteArrayView messageId);
    bool hasQueued() const { return m_queuedCount > 0; }
    // Writes what is queued. False when the peer's backlog is too large (the transport has
    // then closed itself).
    bool flush();
    // Ends the session: SockJS sends its close frame first. Queued frames are written.
    void close(int sockJsCode, const QByteArray& reason);
    // Keep-alives of the transport itself, called about once a second.
    void tick();

    bool isSockJs() const { return m_sockJs; }
    bool isOpen() const { return m_open; }
    QString peer() const { return m_peer; }
    qint64 backlogBytes() const;

    // Takes over `socket`; `sockJs` chooses the framing. Sends SockJS's open frame.
    static std::unique_ptr<StompTransport> adopt(std::unique_ptr<QWebSocket> socket, bool sockJs);

signals:
    // STOMP bytes from the client (one SockJS message, or one websocket message).
    void received(const QByteArray& stompBytes);
    // The client broke the transport's framing (not STOMP's); the transport is closing.
    void framingError(const QString& why);
    void closed();

private:
    StompTransport(std::unique_ptr<QWebSocket> socket, bool sockJs);
    void onText(const QString& text);
    void onBinary(const QByteArray& bytes);
    void onDisconnected();
    void write(const QByteArray& utf8);

    std::unique_ptr<QWebSocket> m_socket;
    bool m_sockJs;
    bool m_open = true;
    bool m_closedEmitted = false;
    QString m_peer;
    QByteArray m_batch;           // SockJS: "a[" + messages so far; raw: unused
    QList<QByteArray> m_rawQueue; // raw websocket: one message per frame
    int m_queuedCount = 0;
    QElapsedTimer m_lastWrite;
};

} // namespace kx::server
