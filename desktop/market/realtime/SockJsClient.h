#pragma once
// A SockJS client on the websocket transport: probes "<endpoint>/info", then opens
// "<endpoint>/<server>/<session>/websocket" (ws or wss after the endpoint's scheme) and
// speaks SockJS framing over it ("o", "h", "a[…]", "c[code,reason]"). Outgoing messages
// are sent as ["message"].
//
// closed() is emitted once per open() that got that far, whatever ended it: a failed
// probe, a server that offers no websocket, a close frame, or the socket going away.
// GUI thread only.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QWebSocket;

namespace kx {

class AppRuntime;

class SockJsClient : public QObject {
    Q_OBJECT
public:
    enum class State { Closed, Probing, Connecting, Open };

    // `runtime` may be null; when given its allow-list must admit the endpoint.
    SockJsClient(QNetworkAccessManager& network, AppRuntime* runtime = nullptr, QObject* parent = nullptr);
    ~SockJsClient() override;

    // `endpoint` is the http(s) address of the SockJS endpoint ("…/api/ws/trading").
    void open(const QUrl& endpoint);
    // Closes without waiting for the server; emits closed() when something was open.
    void close(int code = 1000, const QString& reason = QStringLiteral("Normal closure"));
    // False when the session is not open.
    bool send(const QByteArray& messageUtf8);

    State state() const { return m_state; }
    QUrl endpoint() const { return m_endpoint; }

signals:
    void opened();
    void message(const QByteArray& utf8);
    void heartbeat();
    void closed(int code, const QString& reason);
    // The websocket reported an error (the address, for logs).
    void transportError(const QString& address);

private:
    void startSocket();
    void onText(const QString& text);
    void finish(int code, const QString& reason);

    QNetworkAccessManager& m_network;
    AppRuntime* m_runtime;
    QUrl m_endpoint;
    State m_state = State::Closed;
    QWebSocket* m_socket = nullptr;
    quint64 m_attempt = 0;
};

// "<apiBase>/ws/trading" when the base ends in "/api", else "<apiBase>/api/ws/trading"
// (a trailing "/" of the base is removed first).
QUrl sockJsEndpointFor(const QString& apiBase);

} // namespace kx
