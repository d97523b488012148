/*
 * Runs STOMP sessions from the first byte to the last: received bytes are parsed into frames, each
 * frame is dispatched by command, and answers are queued on the session's transport. Subscriptions
 * are held twice, by id in the session and by destination in the topic table, and both must change
 * together. Publishing walks the topic table and queues one message per subscription. Queued
 * output is written by a single flush posted to the event loop, and a periodic sweep enforces the
 * connect and heart-beat deadlines.
 */
#include "server/realtime/StompBroker.h"

#include "core/protocol/JsonStrings.h"
#include "core/protocol/SockJsFraming.h"
#include "core/util/Log.h"

#include <QElapsedTimer>
#include <algorithm>

namespace kx::server {

namespace {

const QByteArray kServerName = "kestrix-server";

// The highest version both sides speak; empty when none.
QByteArray chooseVersion(const QByteArray& acceptVersion) {
    // A client that names no versions is taken to speak 1.0.
    if (acceptVersion.isEmpty()) return "1.0";
    const QList<QByteArray> offered = acceptVersion.split(',');
    // The outer loop runs over our own preference, so the client's order does not matter: "1.0,
    // 1.2" gives 1.2.
    for (const char* v : {"1.2", "1.1", "1.0"})
        for (const QByteArray& o : offered)
            if (o.trimmed() == v) return v;
    return {};
}

// Refuses empty segments, spaces, control characters and wildcard signs. Topics are matched
// exactly, so a pattern would not expand to anything.
bool plainSegment(QStringView s) {
    if (s.isEmpty()) return false;
    for (const QChar c : s)
        if (c.unicode() < 0x21 || c == u'*' || c == u'>' || c == u'#') return false;
    return true;
}

} // namespace

TopicDecision authorizeSubscription(const StompPrincipal& principal, QStringView destination) {
    // The form is checked before any rights, so a malformed destination is Invalid whoever asks.
    // The mid(5) below drops "/sub/".
    if (destination.size() > 256 || !destination.startsWith(u"/sub/")) return TopicDecision::Invalid;
    const QList<QStringView> parts = destination.mid(5).split(u'/');
    for (const QStringView p : parts)
        if (!plainSegment(p)) return TopicDecision::Invalid;
    // Everything outside "signals" is open to any connected session, with or without a verified
    // user.
    if (parts.front() != u"signals") return TopicDecision::Allowed;
    // Signals belong to one user or one device; nobody else may read them.
    if (parts.size() != 3) return TopicDecision::Forbidden;
    // The id is compared as text, so just one spelling matches: user 7 may read
    // "/sub/signals/user/7" but not "/sub/signals/user/007". A session without a verified user is
    // refused.
    if (parts[1] == u"user")
        return principal.userId && parts[2] == QString::number(*principal.userId) ? TopicDecision::Allowed
                                                                                  : TopicDecision::Forbidden;
    if (parts[1] == u"device") {
        // The id in the path is normalised like the one from CONNECT. The emptiness check keeps
        // two absent or malformed ids from matching each other.
        const QString id = normaliseDeviceId(parts[2].toLatin1());
        return !principal.deviceId.isEmpty() && id == principal.deviceId ? TopicDecision::Allowed
                                                                         : TopicDecision::Forbidden;
    }
    return TopicDecision::Forbidden;
}

// One client connection. It moves from opened to connected to ending and never back; an ending
// session stays in the tables until its transport reports closed, so code that walks them has to
// check the flag.
struct StompBroker::Session {
    quint64 id = 0;
    std::unique_ptr<StompTransport> transport;
    stomp::Parser parser;
    bool connected = false;
    bool ending = false; // an ERROR or DISCONNECT was answered; nothing more is read
    // True while the session is listed in m_dirty, which keeps it from being listed twice.
    bool dirty = false;
    StompPrincipal principal;
    QByteArray version;
    stomp::HeartbeatPlan heartbeat;
    QHash<QByteArray, QString> subscriptions; // id -> destination
    quint64 nextMessageId = 1;
    QElapsedTimer sinceReceived;
    QElapsedTimer sinceSent;
    QElapsedTimer sinceOpened;

    explicit Session(const stomp::ParserLimits& limits)
        : parser(limits) {}
};

StompBroker::StompBroker(TokenVerifier* verifier, StompBrokerOptions options, QObject* parent)
    : QObject(parent)
    , m_verifier(verifier)
    , m_options(options) {
    // Deadlines are therefore noticed up to about half a second late; the heart-beat sending in
    // sweep() allows for this same step.
    m_sweep.setInterval(500);
    connect(&m_sweep, &QTimer::timeout, this, &StompBroker::sweep);
    m_sweep.start();
}

// The transports are destroyed with m_sessions after this body. Cutting their signals first keeps
// a late one from reaching a broker that is being torn down.
StompBroker::~StompBroker() {
    for (auto& s : m_sessions)
        QObject::disconnect(s->transport.get(), nullptr, this, nullptr);
}

void StompBroker::attach(std::unique_ptr<StompTransport> transport) {
    auto session = std::make_unique<Session>(m_options.limits);
    // The handlers below keep this raw pointer. It stays valid when m_sessions grows, because the
    // vector moves the owning pointers and not the sessions.
    Session* s = session.get();
    s->id = m_nextSessionId++;
    s->transport = std::move(transport);
    // All three clocks start now, so the sweep can read them before any frame has arrived or left.
    s->sinceReceived.start();
    s->sinceSent.start();
    s->sinceOpened.start();
    connect(s->transport.get(), &StompTransport::received, this,
            [this, s](const QByteArray& bytes) { onReceived(s, bytes); });
    connect(s->transport.get(), &StompTransport::framingError, this, [s](const QString& why) {
        logWarn("stomp", QStringLiteral("session %1 (%2): %3").arg(s->id).arg(s->transport->peer(), why));
    });
    // Queued: a transport may report its end from inside a call of ours (close, flush).
    connect(
        s->transport.get(), &StompTransport::closed, this, [this, s] { endSession(s); },
        Qt::QueuedConnection);
    m_sessions.push_back(std::move(session));
    // The SockJS open frame is already on its way; flushing keeps ordering simple.
    scheduleFlush(s);
}

void StompBroker::onReceived(Session* s, const QByteArray& bytes) {
    if (s->ending) return;
    // Any bytes prove the peer alive, even part of a frame or a bare heart-beat.
    s->sinceReceived.restart();
    s->parser.feed(bytes);
    stomp::Frame frame;
    // One chunk may hold several frames or end in the middle of one; the parser keeps the
    // remainder for the next call. The flag is tested again each round because a handled frame may
    // have ended the session, and the frames behind it must then be ignored.
    while (!s->ending) {
        const auto status = s->parser.next(frame);
        if (status == stomp::Parser::Status::NeedMore) break;
        if (status == stomp::Parser::Status::Heartbeat) continue;
        if (status == stomp::Parser::Status::Error) {
            fail(s, "malformed frame", s->parser.error().toUtf8());
            break;
        }
        handleFrame(s, frame);
    }
}

void StompBroker::handleFrame(Session* s, const stomp::Frame& frame) {
    const QByteArray& cmd = frame.command;
    if (cmd == "CONNECT" || cmd == "STOMP") {
        // A second CONNECT is an error, so identity and version cannot change once the session is
        // connected.
        if (s->connected) return fail(s, "already connected", {}, frame.header("receipt"));
        return handleConnect(s, frame);
    }
    if (!s->connected) return fail(s, "not connected", "Send CONNECT first.", frame.header("receipt"));
    if (cmd == "SUBSCRIBE") return handleSubscribe(s, frame);
    if (cmd == "UNSUBSCRIBE") return handleUnsubscribe(s, frame);
    if (cmd == "DISCONNECT") {
        // The receipt is queued before the close, and the flag then stops both reading and the
        // sweep for this session.
        sendReceiptIfAsked(s, frame);
        s->ending = true;
        s->transport->close(sockjs::kGoAwayCode, "Disconnected");
        return;
    }
    // Ends the session, since fail() closes the transport after its ERROR frame.
    if (cmd == "SEND")
        return fail(s, "sending is not allowed", "Destinations are published by the server only.",
                    frame.header("receipt"));
    if (cmd == "ACK" || cmd == "NACK" || cmd == "BEGIN" || cmd == "COMMIT" || cmd == "ABORT") {
        // Every subscription acknowledges automatically and nothing is transacted; the
        // frames are accepted so that general-purpose clients do not fail.
        return sendReceiptIfAsked(s, frame);
    }
    fail(s, "unknown command", cmd, frame.header("receipt"));
}

void StompBroker::handleConnect(Session* s, const stomp::Frame& frame) {
    const QByteArray version = chooseVersion(frame.header("accept-version"));
    if (version.isEmpty()) {
        // Built by hand and not through fail(), because this ERROR also carries the list of
        // supported versions.
        stomp::Frame error("ERROR");
        error.add("version", "1.2,1.1,1.0").add("message", "unsupported protocol version");
        error.add("content-type", "text/plain");
        error.body = "Supported protocol versions are 1.2, 1.1 and 1.0.";
        queue(s, error);
        s->ending = true;
        s->transport->close(sockjs::kGoAwayCode, "Unsupported version");
        return;
    }
    int theirSend = 0, theirReceive = 0;
    // Without the header the client neither sends heart-beats nor wants them.
    const QByteArray hb = frame.header("heart-beat", "0,0");
    if (!stomp::parseHeartbeatHeader(hb, theirSend, theirReceive))
        return fail(s, "malformed heart-beat header", hb);

    s->principal.deviceId = normaliseDeviceId(frame.header("x-device-id"));
    // Header names are matched as written, so both common spellings are tried.
    const QByteArray auth = frame.header("Authorization", frame.header("authorization"));
    const QByteArray claimed = frame.header("x-user-id").trimmed();
    // Bad or missing credentials do not fail the CONNECT: the session goes on without a user, and
    // is refused when it asks for a user's signals. The verifier is asked only with a positive
    // numeric id and a token that is not empty.
    if (m_verifier && auth.startsWith("Bearer ") && !claimed.isEmpty()) {
        bool ok = false;
        const qint64 userId = claimed.toLongLong(&ok);
        const QByteArray token = auth.mid(7).trimmed();
        if (ok && userId > 0 && !token.isEmpty()) {
            // The id is taken from the verified user, not from the client's claim.
            if (const auto user = m_verifier->verify(userId, token)) s->principal.userId = user->id;
        }
    }

    s->version = version;
    // STOMP takes the larger of what one side can send and the other wants, and zero switches a
    // direction off. With our 10,000 both ways, a client's "0,20000" means we send every 20,000 ms
    // and expect nothing.
    s->heartbeat = stomp::negotiateHeartbeat(m_options.heartbeatSendMs, m_options.heartbeatReceiveMs,
                                             theirSend, theirReceive);
    s->connected = true;
    stomp::Frame connected("CONNECTED");
    connected.add("version", version);
    // Our own offer is sent, not the negotiated result, as the client works that out from both
    // headers.
    connected.add("heart-beat", QByteArray::number(m_options.heartbeatSendMs) + ',' +
                                    QByteArray::number(m_options.heartbeatReceiveMs));
    connected.add("server", kServerName);
    connected.add("session", QByteArray::number(s->id));
    queue(s, connected);
    // Queued after CONNECTED, so that CONNECTED is the first frame the client sees.
    sendReceiptIfAsked(s, frame);
}

void StompBroker::handleSubscribe(Session* s, const stomp::Frame& frame) {
    // All checks come before the first change, so a refused subscription leaves nothing behind in
    // either table.
    const QByteArray receipt = frame.header("receipt");
    const QString destination = QString::fromUtf8(frame.header("destination"));
    QByteArray id = frame.header("id");
    if (destination.isEmpty()) return fail(s, "missing destination header", {}, receipt);
    if (id.isEmpty()) {
        if (s->version != "1.0") return fail(s, "missing id header", {}, receipt);
        id = destination.toUtf8(); // 1.0 subscriptions are named by their destination
    }
    // Ids must be unique within a session, since UNSUBSCRIBE names nothing else; other sessions
    // may use the same ones.
    if (s->subscriptions.contains(id)) return fail(s, "subscription id already in use", id, receipt);
    // With a limit of 4000, the 4000th subscription is accepted and the 4001st ends the session.
    if (s->subscriptions.size() >= m_options.maxSubscriptionsPerSession)
        return fail(s, "too many subscriptions", {}, receipt);
    switch (authorizeSubscription(s->principal, destination)) {
    case TopicDecision::Allowed:
        break;
    case TopicDecision::Forbidden:
        logWarn("stomp",
                QStringLiteral("session %1: subscription to %2 refused").arg(s->id).arg(destination));
        return fail(s, "access denied", destination.toUtf8(), receipt);
    case TopicDecision::Invalid:
        return fail(s, "unknown destination", destination.toUtf8(), receipt);
    }

    s->subscriptions.insert(id, destination);
    Subscriber sub{s, id, {}, {}};
    // Escaped once here, so publishing need not repeat it for each message. The JSON form builds
    // on the STOMP form because SockJS carries the whole frame inside a JSON string.
    stomp::appendEscaped(sub.idStomp, id);
    json::appendStringContent(sub.idJson, sub.idStomp);
    auto& list = m_topics[destination];
    list.push_back(std::move(sub));
    // Announced only on the step from none to one. The subscriber is already in the list, so a
    // directly connected slot can publish to it, and such a slot runs before the receipt is
    // queued.
    if (list.size() == 1) emit destinationActive(destination);
    sendReceiptIfAsked(s, frame);
}

void StompBroker::handleUnsubscribe(Session* s, const stomp::Frame& frame) {
    QByteArray id = frame.header("id");
    // Mirrors handleSubscribe, where a 1.0 subscription without an id was stored under its
    // destination.
    if (id.isEmpty() && s->version == "1.0") id = frame.header("destination");
    if (id.isEmpty()) return fail(s, "missing id header", {}, frame.header("receipt"));
    // An unknown id is not an error: the client may have raced its own clean-up.
    removeSubscription(s, id);
    sendReceiptIfAsked(s, frame);
}

void StompBroker::removeSubscription(Session* s, const QByteArray& id) {
    const auto it = s->subscriptions.constFind(id);
    if (it == s->subscriptions.constEnd()) return;
    // Copied, because erasing the entry destroys the value the iterator points to, and the name is
    // still needed for the topic and the signal.
    const QString destination = it.value();
    s->subscriptions.erase(it);
    auto topic = m_topics.find(destination);
    if (topic == m_topics.end()) return;
    auto& list = topic.value();
    // Both session and id must match, as two clients may well use the same id on one destination.
    list.erase(std::remove_if(list.begin(), list.end(),
                              [s, &id](const Subscriber& sub) { return sub.session == s && sub.id == id; }),
               list.end());
    if (list.empty()) {
        // Empty topics are removed, so every key in the table has a subscriber. After this line
        // `list` refers to nothing, and slots of the signal already see the destination as
        // inactive.
        m_topics.erase(topic);
        emit destinationIdle(destination);
    }
}

void StompBroker::sendReceiptIfAsked(Session* s, const stomp::Frame& frame) {
    const QByteArray receipt = frame.header("receipt");
    if (receipt.isEmpty()) return;
    stomp::Frame r("RECEIPT");
    r.add("receipt-id", receipt);
    queue(s, r);
}

void StompBroker::fail(Session* s, const QByteArray& message, const QByteArray& details,
                       const QByteArray& receipt) {
    // The first failure wins: later ones on the same session add neither a log line nor a second
    // ERROR.
    if (s->ending) return;
    logWarn("stomp", QStringLiteral("session %1 (%2): %3 — closing")
                         .arg(s->id)
                         .arg(s->transport->peer(), QString::fromUtf8(message)));
    stomp::Frame error("ERROR");
    error.add("message", message);
    if (!receipt.isEmpty()) error.add("receipt-id", receipt);
    error.add("content-type", "text/plain");
    error.body = details;
    queue(s, error);
    // Set once the ERROR is queued; from here on publish(), onReceived() and sweep() skip the
    // session.
    s->ending = true;
    s->transport->close(sockjs::kGoAwayCode, message);
}

void StompBroker::queue(Session* s, const stomp::Frame& frame) {
    s->transport->queueFrame(stomp::encode(frame));
    scheduleFlush(s);
}

int StompBroker::publish(const QString& destination, QByteArrayView body, QByteArrayView contentType) {
    const auto topic = m_topics.constFind(destination);
    // With no subscribers nothing is encoded, so publishing to an idle topic costs one lookup.
    if (topic == m_topics.constEnd() || topic->empty()) return 0;
    const QByteArray destUtf8 = destination.toUtf8();
    // The parts common to all receivers are prepared once; subscription and message id are added
    // for each.
    const PreparedMessage message(destUtf8, contentType, body);
    int sent = 0;
    for (const Subscriber& sub : topic.value()) {
        Session* s = sub.session;
        // An ending session keeps its subscriptions until its transport has closed, but must get
        // nothing after its ERROR or receipt.
        if (!s->connected || s->ending) continue;
        // The session id in front makes the value unique across sessions: the third message to
        // session 7 is "7-3".
        const QByteArray messageId = QByteArray::number(s->id) + '-' + QByteArray::number(s->nextMessageId++);
        s->transport->queueMessage(message, sub.idStomp, sub.idJson, messageId);
        scheduleFlush(s);
        ++sent;
    }
    // Counts queued messages, not delivered ones.
    return sent;
}

int StompBroker::subscriberCount(const QString& destination) const {
    const auto topic = m_topics.constFind(destination);
    return topic == m_topics.constEnd() ? 0 : int(topic->size());
}

int StompBroker::sessionCount() const {
    return int(m_sessions.size());
}

QStringList StompBroker::activeDestinations() const {
    return m_topics.keys();
}

void StompBroker::scheduleFlush(Session* s) {
    // However many frames are queued in one turn, the session is listed once and one flush is
    // posted for all sessions.
    if (!s->dirty) {
        s->dirty = true;
        m_dirty.push_back(s);
    }
    if (m_flushScheduled) return;
    m_flushScheduled = true;
    QMetaObject::invokeMethod(this, &StompBroker::flushAll, Qt::QueuedConnection);
}

void StompBroker::flushAll() {
    // Flag and list are reset before any writing, so a frame queued during the flush schedules a
    // new one and is not lost.
    m_flushScheduled = false;
    std::vector<Session*> dirty;
    dirty.swap(m_dirty);
    for (Session* s : dirty) {
        s->dirty = false;
        // A flush can find nothing to write, as may happen right after attach(); the clock must
        // not count that as traffic.
        if (s->transport->hasQueued()) s->sinceSent.restart();
        s->transport->flush();
    }
}

void StompBroker::endSession(Session* s) {
    // Looked up by address without touching the session, so a repeated closed signal finds nothing
    // and returns.
    const auto it = std::find_if(m_sessions.begin(), m_sessions.end(),
                                 [s](const std::unique_ptr<Session>& p) { return p.get() == s; });
    if (it == m_sessions.end()) return;
    // Every subscription of a vanished client goes, however it vanished.
    const QList<QByteArray> ids = s->subscriptions.keys();
    for (const QByteArray& id : ids)
        removeSubscription(s, id);
    // m_dirty holds raw pointers, so the session must leave it before it is freed, or the next
    // flush would use a dead one.
    m_dirty.erase(std::remove(m_dirty.begin(), m_dirty.end(), s), m_dirty.end());
    std::unique_ptr<Session> owned = std::move(*it);
    m_sessions.erase(it);
    // The session is freed on return, while its transport is left to the event loop to delete.
    owned->transport.release()->deleteLater();
}

void StompBroker::sweep() {
    // fail() does not remove a session here: the closed signal is queued, so m_sessions keeps its
    // shape during the loop.
    for (const auto& owned : m_sessions) {
        Session* s = owned.get();
        if (s->ending) continue;
        s->transport->tick();
        if (!s->connected) {
            // Measured from attach(), so a client that sends other bytes but never completes a
            // CONNECT is ended too.
            if (s->sinceOpened.elapsed() > m_options.connectTimeoutMs)
                fail(s, "no CONNECT frame", "The connection sent no CONNECT frame in time.");
            continue;
        }
        // A peer that promised heart-beats and fell silent for twice the interval is gone.
        if (s->heartbeat.expectEveryMs > 0 &&
            s->sinceReceived.elapsed() > 2 * qint64(s->heartbeat.expectEveryMs)) {
            fail(s, "heart-beat timeout", "Nothing was received within the negotiated heart-beat interval.");
            continue;
        }
        // The 500 is one sweep step: with 10,000 ms agreed, the beat leaves from 9,500 ms on,
        // because the next sweep could already be too late. Output that is waiting serves as the
        // sign of life itself.
        if (s->heartbeat.sendEveryMs > 0 && s->sinceSent.elapsed() + 500 >= s->heartbeat.sendEveryMs &&
            !s->transport->hasQueued()) {
            // A bare newline is a STOMP heart-beat. The flush it schedules restarts sinceSent,
            // which begins the next interval.
            s->transport->queueFrame(QByteArrayView("\n"));
            scheduleFlush(s);
        }
    }
}

} // namespace kx::server
