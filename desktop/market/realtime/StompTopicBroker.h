#pragma once
// The back-end STOMP transport of one window: every feature that listens to a back-end
// destination (chart candles, signals, target status, board events) shares one session.
//
// Subscriptions are counted per destination: the first handler sends SUBSCRIBE (at once
// when connected, else when CONNECTED arrives, exactly once), the last one sends
// UNSUBSCRIBE. On every CONNECTED all destinations with handlers are subscribed again, so
// they survive reconnects. When nobody listens the session lingers 5 s, so switching
// markets does not reconnect; a session still being established is never closed (the
// linger waits another 5 s).
//
// One per window (ctx.service<StompTopicBroker>()). GUI thread only.

#include "core/protocol/StompFrame.h"
#include "desktop/market/realtime/RealtimeTypes.h"
#include "desktop/market/realtime/StompClient.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kx {

class WindowContext;

// A frame's body as text (UTF-8).
QString stompMessageBody(const stomp::Frame& frame);
// The body as JSON; nothing for an empty or malformed body.
std::optional<QJsonValue> parseStompJson(const QString& body);

struct StompTopicBrokerOptions {
    int idleLingerMs = 5000;
};

class StompTopicBroker : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(const stomp::Frame&)>;
    using ConnectionListener = std::function<void(bool connected)>;

    // The window's transport: endpoint from the back-end base, identity headers from the
    // window's back-end client and the token store.
    explicit StompTopicBroker(WindowContext& ctx);
    StompTopicBroker(StompClientOptions client, QNetworkAccessManager& network, AppRuntime* runtime,
                     StompTopicBrokerOptions options = {}, QObject* parent = nullptr);
    ~StompTopicBroker() override;

    Unsubscribe subscribeStompTopic(const QString& destination, QObject* context, Handler handler);
    // Called at once with the current state and then on every change.
    Unsubscribe subscribeStompConnection(QObject* context, ConnectionListener listener);
    bool isStompChartConnected() const { return m_client->isConnected(); }

    StompClient& client() { return *m_client; }
    int handlerCount(const QString& destination) const;

    // Hands a received MESSAGE to the handlers of its destination.
    void dispatch(const stomp::Frame& frame);

private:
    struct HandlerEntry {
        quint64 id;
        QPointer<QObject> context;
        Handler fn;
    };
    struct Topic {
        std::vector<HandlerEntry> handlers;
        QByteArray subscriptionId; // empty while not subscribed on the server
    };
    struct ConnEntry {
        quint64 id;
        QPointer<QObject> context;
        ConnectionListener fn;
    };

    void init();
    void unsubscribe(const QString& destination, quint64 id);
    void onConnected();
    void onDisconnected();
    void notify(bool connected);
    bool anyHandlers() const;

    std::unique_ptr<StompClient> m_client;
    StompTopicBrokerOptions m_options;
    std::map<QString, Topic> m_topics;
    std::vector<ConnEntry> m_connListeners;
    quint64 m_nextId = 1;
    bool m_notified = false; // the state listeners were last told
    QTimer m_linger;
};

} // namespace kx
