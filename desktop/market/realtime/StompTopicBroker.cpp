/*
 * Shares one STOMP session among the topic handlers of a window. m_topics holds the handlers by
 * destination together with the id of the server subscription, which is valid for the current
 * session alone; onConnected() renews it and onDisconnected() clears it. Received messages come in
 * through dispatch(), which looks up their destination and calls its handlers. The first
 * subscription activates the client, and the last one to go starts m_linger, which later
 * deactivates it.
 */
#include "desktop/market/realtime/StompTopicBroker.h"

#include "desktop/app/AppRuntime.h"
#include "desktop/app/StorageKeys.h"
#include "desktop/app/WindowContext.h"
#include "desktop/backend/BackendClient.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <algorithm>

namespace kx {

QString stompMessageBody(const stomp::Frame& frame) {
    return QString::fromUtf8(frame.body);
}

std::optional<QJsonValue> parseStompJson(const QString& body) {
    if (body.trimmed().isEmpty()) return std::nullopt;
    QJsonParseError err;
    // Wrapping lets bare values ("12", "\"x\"") through the document parser too.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + body.toUtf8() + "]", &err);
    // A body such as 1,2 would become a valid array of two once wrapped. The size check refuses
    // it, so one body gives one value or nothing.
    if (err.error != QJsonParseError::NoError || doc.array().size() != 1) return std::nullopt;
    return doc.array().first();
}

namespace {

StompClientOptions windowClientOptions(WindowContext& ctx) {
    StompClientOptions o;
    o.endpoint = sockJsEndpointFor(ctx.runtime().config().apiBase);
    // The closure keeps this pointer and runs at each connect, so the context has to outlive the
    // client.
    WindowContext* c = &ctx;
    o.connectHeaders = [c] {
        QList<stomp::Header> h;
        BackendClient& backend = c->service<BackendClient>();
        h.append({"x-device-id", backend.deviceId().toUtf8()});
        // Without a registered user the device id is the sole identity sent. With one, the user id
        // and the token are each added if present; an empty token leaves Authorization out instead
        // of sending a bare Bearer.
        if (backend.hasRegisteredUser()) {
            if (const auto user = c->localStore().get(QString(keys::USER_ID)))
                h.append({"x-user-id", user->toUtf8()});
            const QString token = c->runtime().tokens().token();
            if (!token.isEmpty()) h.append({"Authorization", "Bearer " + token.toUtf8()});
        }
        return h;
    };
    return o;
}

} // namespace

StompTopicBroker::StompTopicBroker(WindowContext& ctx)
    : m_client(
          std::make_unique<StompClient>(windowClientOptions(ctx), ctx.runtime().network(), &ctx.runtime())) {
    init();
}

StompTopicBroker::StompTopicBroker(StompClientOptions client, QNetworkAccessManager& network,
                                   AppRuntime* runtime, StompTopicBrokerOptions options, QObject* parent)
    : QObject(parent)
    , m_client(std::make_unique<StompClient>(std::move(client), network, runtime))
    , m_options(options) {
    init();
}

StompTopicBroker::~StompTopicBroker() {
    // m_client is declared first and so destroyed last. Its signals are cut here because a slot
    // run by then would touch topics and listeners that are already gone.
    m_client->disconnect(this);
}

void StompTopicBroker::init() {
    m_linger.setSingleShot(true);
    m_linger.setInterval(m_options.idleLingerMs);
    connect(&m_linger, &QTimer::timeout, this, [this] {
        // Looked at again on expiry, as handlers may have come or the client may have stopped
        // since the timer was started.
        if (anyHandlers() || !m_client->isActive()) return;
        // Closing a SockJS session before it is established makes it fail noisily; wait.
        if (m_client->isConnecting()) return m_linger.start();
        m_client->deactivate();
    });
    connect(m_client.get(), &StompClient::connected, this, &StompTopicBroker::onConnected);
    connect(m_client.get(), &StompClient::disconnected, this, &StompTopicBroker::onDisconnected);
    connect(m_client.get(), &StompClient::messageReceived, this, &StompTopicBroker::dispatch);
}

bool StompTopicBroker::anyHandlers() const {
    return std::any_of(m_topics.begin(), m_topics.end(),
                       [](const auto& t) { return !t.second.handlers.empty(); });
}

int StompTopicBroker::handlerCount(const QString& destination) const {
    auto it = m_topics.find(destination);
    return it == m_topics.end() ? 0 : int(it->second.handlers.size());
}

Unsubscribe StompTopicBroker::subscribeStompTopic(const QString& destination, QObject* context,
                                                  Handler handler) {
    // Callers get a callable function even when nothing was subscribed, so they need not test it
    // before calling.
    if (!context || destination.isEmpty()) return [] {};
    Topic& topic = m_topics[destination];
    const quint64 id = m_nextId++;
    topic.handlers.push_back({id, context, std::move(handler)});
    // Just the first handler of a destination sends SUBSCRIBE; a second one shares its id. While
    // not connected the id stays empty and onConnected() fills it in.
    if (m_client->isConnected() && topic.handlers.size() == 1)
        topic.subscriptionId = m_client->subscribe(destination);
    m_linger.stop();
    m_client->activate();
    // The returned function may outlive the broker, in which case it does nothing. It is this
    // call, not the death of the context, that removes the entry from the count.
    QPointer<StompTopicBroker> self(this);
    return [self, destination, id] {
        if (self) self->unsubscribe(destination, id);
    };
}

void StompTopicBroker::unsubscribe(const QString& destination, quint64 id) {
    auto it = m_topics.find(destination);
    if (it == m_topics.end()) return;
    auto& hs = it->second.handlers;
    const auto before = hs.size();
    hs.erase(std::remove_if(hs.begin(), hs.end(), [id](const HandlerEntry& h) { return h.id == id; }),
             hs.end());
    // An unchanged size means that the id was already removed, so calling the function twice is
    // harmless. With handlers left, the server subscription has to stay.
    if (hs.size() == before || !hs.empty()) return;
    m_client->unsubscribe(it->second.subscriptionId);
    m_topics.erase(it);
    if (!anyHandlers()) m_linger.start();
}

Unsubscribe StompTopicBroker::subscribeStompConnection(QObject* context, ConnectionListener listener) {
    if (!context) return [] {};
    const quint64 id = m_nextId++;
    m_connListeners.push_back({id, context, listener});
    // The listener gets the client's real state here, while notify() compares against what was
    // last broadcast.
    listener(m_client->isConnected());
    QPointer<StompTopicBroker> self(this);
    return [self, id] {
        if (!self) return;
        auto& v = self->m_connListeners;
        v.erase(std::remove_if(v.begin(), v.end(), [id](const ConnEntry& e) { return e.id == id; }), v.end());
    };
}

void StompTopicBroker::onConnected() {
    m_linger.stop();
    // Listeners are told first, and one may subscribe a topic from within its call. Such a topic
    // already has an id when the loop reaches it, so that id is withdrawn before a new one is
    // taken and the server holds one subscription per destination.
    notify(true);
    for (auto& [dest, topic] : m_topics) {
        if (topic.handlers.empty()) continue;
        if (!topic.subscriptionId.isEmpty()) m_client->unsubscribe(topic.subscriptionId);
        topic.subscriptionId = m_client->subscribe(dest);
    }
    if (!anyHandlers()) m_linger.start();
}

void StompTopicBroker::onDisconnected() {
    // These ids died with the session. Cleared, they cannot be sent in an UNSUBSCRIBE to the next
    // one.
    for (auto& [dest, topic] : m_topics)
        topic.subscriptionId.clear();
    notify(false);
}

void StompTopicBroker::notify(bool connected) {
    // Repeated states are swallowed, so listeners are called on changes alone.
    if (connected == m_notified) return;
    m_notified = connected;
    // The copy keeps the loop valid when a listener adds or removes listeners. One whose context
    // has been destroyed is skipped.
    const auto listeners = m_connListeners;
    for (const ConnEntry& l : listeners)
        if (l.context) l.fn(connected);
}

void StompTopicBroker::dispatch(const stomp::Frame& frame) {
    const QString dest = QString::fromUtf8(frame.header("destination"));
    auto it = m_topics.find(dest);
    if (it == m_topics.end()) return;
    const auto handlers = it->second.handlers; // a handler may unsubscribe
    for (const HandlerEntry& h : handlers)
        if (h.context) h.fn(frame);
}

} // namespace kx
