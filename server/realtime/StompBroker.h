#pragma once
// The STOMP 1.2 broker of kestrix-server: sessions over SockJS or plain websockets,
// subscriptions by destination, and publishing from the server's own modules.
//
// Protocol: CONNECT (or STOMP) negotiates the version (1.2, 1.1 or 1.0) and heart-beats
// (we offer 10,000 ms both ways); CONNECTED carries version, heart-beat, server and
// session. SUBSCRIBE needs `destination` and `id` (1.0 clients may omit the id); several
// subscriptions, even to one destination, each get their own MESSAGE with `subscription`,
// `message-id` and `content-type`. Any frame with `receipt` is answered with RECEIPT;
// DISCONNECT is answered and ends the session. Clients cannot SEND: only server modules
// publish, so no client can put data on a topic others read. A frame that breaks the
// protocol, a refused subscription or a silent peer ends that session alone, after an
// ERROR frame with a `message` header where the protocol allows one.
//
// Identity: CONNECT carries `x-device-id` and, for a logged-in user, `x-user-id` with
// `Authorization: Bearer <token>`; the user is believed only when the token verifies, as
// for HTTP. Destinations must be under "/sub/"; "/sub/signals/user/{id}" and
// "/sub/signals/device/{id}" only for the session's own user or device.
//
// Server thread only. Output is written once per turn of the event loop, so one publish
// burst leaves as one SockJS frame per session.

#include "core/protocol/StompParser.h"
#include "server/http/RequestContext.h"
#include "server/realtime/StompTransport.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

namespace kx::server {

struct StompPrincipal {
    QString deviceId;             // normalised; empty when absent or malformed
    std::optional<qint64> userId; // only when the token verified
};

enum class TopicDecision { Allowed, Forbidden, Invalid };
// Whether `principal` may subscribe to `destination`.
TopicDecision authorizeSubscription(const StompPrincipal& principal, QStringView destination);

struct StompBrokerOptions {
    int heartbeatSendMs = 10000;    // how often we can send
    int heartbeatReceiveMs = 10000; // how often we want to hear from the client
    int connectTimeoutMs = 10000;   // a connection must send CONNECT within this
    int maxSubscriptionsPerSession = 4000;
    stomp::ParserLimits limits{256 * 1024, 32, 8192};
};

class StompBroker : public QObject {
    Q_OBJECT
public:
    // `verifier` checks CONNECT tokens; it may be null (nobody is a user) and must outlive
    // the broker.
    explicit StompBroker(TokenVerifier* verifier, StompBrokerOptions options = {}, QObject* parent = nullptr);
    ~StompBroker() override;

    // Takes a client connection; the session ends when the transport closes.
    void attach(std::unique_ptr<StompTransport> transport);

    // Sends `body` to every subscription of `destination` (exact match). Answers the
    // number of subscriptions it went to.
    int publish(const QString& destination, QByteArrayView body,
                QByteArrayView contentType = "application/json");

    int subscriberCount(const QString& destination) const;
    int sessionCount() const;
    // Destinations with at least one subscription.
    QStringList activeDestinations() const;

signals:
    // A destination got its first subscription / lost its last one.
    void destinationActive(const QString& destination);
    void destinationIdle(const QString& destination);

private:
    struct Session;
    struct Subscriber {
        Session* session;
        QByteArray id;      // as the client gave it
        QByteArray idStomp; // escaped for a header
        QByteArray idJson;  // idStomp escaped for a JSON string
    };

    void onReceived(Session* s, const QByteArray& bytes);
    void handleFrame(Session* s, const stomp::Frame& frame);
    void handleConnect(Session* s, const stomp::Frame& frame);
    void handleSubscribe(Session* s, const stomp::Frame& frame);
    void handleUnsubscribe(Session* s, const stomp::Frame& frame);
    void sendReceiptIfAsked(Session* s, const stomp::Frame& frame);
    void fail(Session* s, const QByteArray& message, const QByteArray& details,
              const QByteArray& receipt = {});
    void queue(Session* s, const stomp::Frame& frame);
    void removeSubscription(Session* s, const QByteArray& id);
    void endSession(Session* s);
    void scheduleFlush(Session* s);
    void flushAll();
    void sweep();

    TokenVerifier* m_verifier;
    StompBrokerOptions m_options;
    std::vector<std::unique_ptr<Session>> m_sessions;
    QHash<QString, std::vector<Subscriber>> m_topics;
    std::vector<Session*> m_dirty;
    bool m_flushScheduled = false;
    quint64 m_nextSessionId = 1;
    QTimer m_sweep;
};

} // namespace kx::server
