#pragma once
// The exchange socket of one window: every ticker, order book and trade subscriber of the
// window shares one WebSocket to the exchange's public feed. Opening a socket per
// subscriber gets clients refused (429) and starts reconnect storms, so subscriptions are
// counted per channel and code and one combined subscription array is sent whenever the
// set changes:
//   [{"ticket":"kx-<ms>"}, {"type":"ticker","codes":[…]}, {"type":"orderbook",…},
//    {"type":"trade",…}, {"format":"DEFAULT"}]
// (channels without codes are left out; nothing is sent when no channel has codes).
//
// Timing: subscriptions made in one burst share one connect (the socket opens 350 ms after
// the first); the last unsubscribe closes the socket 200 ms later if nobody subscribed
// again (code 1000, "broker idle"). While open the text "PING" is sent every 20 s and a
// "PING" from the exchange is answered with "PONG". An unexpected close reconnects after
// min(3 s × 2^retry, 45 s); a successful open resets the retry count. Nothing opens while
// the window is hidden. The first socket error of an outage logs one warning.
//
// Dispatch: binary frames are read as UTF-8 JSON; messages whose `type` is not a channel or
// that carry no `code`/`market` are dropped; a handler that throws is logged and the other
// handlers still run. Handlers run only while their context object lives.
//
// One per window (ctx.service<UpbitWsBroker>()). GUI thread only.

#include "desktop/market/realtime/RealtimeTypes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <map>
#include <vector>

class QWebSocket;

namespace kx {

class AppRuntime;
class WindowContext;

struct UpbitWsBrokerOptions {
    int connectDelayMs = 350;
    int disconnectDelayMs = 200;
    int pingIntervalMs = 20000;
    int reconnectBaseMs = 3000;
    int reconnectMaxMs = 45000;
};

// min(base × 2^retry, max).
int upbitReconnectDelayMs(int retry, int baseMs = 3000, int maxMs = 45000);

class UpbitWsBroker : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const QJsonObject&)>;
    using ConnectionListener = std::function<void(bool connected)>;

    // The window's broker; the address is the configuration's exchange WebSocket.
    explicit UpbitWsBroker(WindowContext& ctx);
    // A broker on a given address (tests, benchmarks). `runtime` may be null; when given,
    // its allow-list must admit the address.
    UpbitWsBroker(QUrl url, UpbitWsBrokerOptions options, AppRuntime* runtime = nullptr,
                  QObject* parent = nullptr);
    ~UpbitWsBroker() override;

    // `channel` is "ticker", "orderbook" or "trade". Codes are upper-cased, blanks dropped and
    // repeats removed; no codes subscribes nothing and answers a no-op.
    Unsubscribe subscribeUpbitWs(const QString& channel, const QStringList& codes, QObject* context,
                                 Handler handler);
    // The trade channel of one market; the handler gets trade messages only.
    Unsubscribe subscribeUpbitTrade(const QString& market, QObject* context, Handler handler);
    // Called at once with the current state and then on every change.
    Unsubscribe subscribeUpbitWsConnection(QObject* context, ConnectionListener listener);

    bool isConnected() const { return m_connected; }
    // The window shows or hides; a hidden window opens no socket.
    void setWindowVisible(bool visible);
    bool windowVisible() const { return m_visible; }

    // The combined subscription without its ticket (nothing when no channel has codes).
    QJsonArray subscriptionEntries() const;
    int retryCount() const { return m_retry; }
    int listenerCount() const { return int(m_listeners.size()); }

signals:
    // The array that was just sent on the socket.
    void subscriptionSent(const QByteArray& array);
    // A reconnect was scheduled after an unexpected close or a failed open.
    void reconnectScheduled(int delayMs);
    void socketOpened();

private:
    struct Listener {
        quint64 id = 0;
        QString channel;
        QStringList codes;
        QPointer<QObject> context;
        Handler handler;
    };
    struct ConnListener {
        quint64 id = 0;
        QPointer<QObject> context;
        ConnectionListener fn;
    };

    void unsubscribe(quint64 id);
    void scheduleConnect();
    void openSocket();
    void teardown();
    void onOpened(QWebSocket* socket);
    void onClosed(QWebSocket* socket);
    void onError(QWebSocket* socket);
    void onText(const QString& text);
    void scheduleReconnect();
    void sendSubscription();
    void notifyConnection(bool connected);

    QUrl m_url;
    UpbitWsBrokerOptions m_options;
    AppRuntime* m_runtime = nullptr;
    std::vector<Listener> m_listeners;
    std::vector<ConnListener> m_connListeners;
    // channel -> codes with their counts, in first-subscribed order
    std::map<QString, std::vector<std::pair<QString, int>>> m_counts;
    quint64 m_nextId = 1;
    QWebSocket* m_socket = nullptr;
    bool m_connected = false;
    bool m_visible = true;
    bool m_failureLogged = false;
    int m_retry = 0;
    QTimer m_connectTimer;
    QTimer m_disconnectTimer;
    QTimer m_pingTimer;
    QTimer m_reconnectTimer;
};

} // namespace kx
