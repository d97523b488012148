/*
 * Multiplexes many subscribers onto one QWebSocket. A subscription raises per-code counts and
 * joins the listener list; timers then drive opening, idle closing and back-off, and each incoming
 * text is parsed once and handed to the listeners whose channel and code match. m_socket is set
 * from the open attempt until teardown or close, while m_connected is true only after the
 * handshake, so the pair tells idle, opening and open apart. Teardown clears m_connected without
 * telling the connection listeners, so a caller that must report the loss reads the flag first.
 */
#include "desktop/market/realtime/UpbitWsBroker.h"

#include "core/util/Log.h"
#include "desktop/app/AppRuntime.h"
#include "desktop/app/WindowContext.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QWebSocket>
#include <algorithm>
#include <exception>

namespace kx {

namespace {

constexpr const char* kModule = "upbitWsBroker";
// Serves both as the filter for accepted channels and message types and as the order of entries in
// the subscription array.
const QStringList kChannels{QStringLiteral("ticker"), QStringLiteral("orderbook"), QStringLiteral("trade")};

// Keeps first-seen order: {" krw-btc", "KRW-BTC", ""} gives {"KRW-BTC"}. Uniqueness matters
// because a listener adds one to the count of each code in its list and takes one off when it
// leaves.
QStringList normaliseCodes(const QStringList& codes) {
    QStringList out;
    for (const QString& c : codes) {
        const QString code = c.trimmed().toUpper();
        if (!code.isEmpty() && !out.contains(code)) out << code;
    }
    return out;
}

} // namespace

// With the defaults, retry 3 gives 24000 and retry 4 doubles to 48000, which is cut to 45000. The
// loop ends once the cap is reached, so a large retry count cannot overflow the 64-bit delay.
int upbitReconnectDelayMs(int retry, int baseMs, int maxMs) {
    qint64 delay = baseMs;
    for (int i = 0; i < retry && delay < maxMs; ++i)
        delay *= 2;
    return int(std::min<qint64>(delay, maxMs));
}

UpbitWsBroker::UpbitWsBroker(WindowContext& ctx)
    : UpbitWsBroker(QUrl(ctx.runtime().config().exchangeWs), {}, &ctx.runtime()) {}

UpbitWsBroker::UpbitWsBroker(QUrl url, UpbitWsBrokerOptions options, AppRuntime* runtime, QObject* parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_options(options)
    , m_runtime(runtime) {
    // The ping timer is left out because it must repeat.
    for (QTimer* t : {&m_connectTimer, &m_disconnectTimer, &m_reconnectTimer})
        t->setSingleShot(true);
    m_connectTimer.setInterval(m_options.connectDelayMs);
    m_disconnectTimer.setInterval(m_options.disconnectDelayMs);
    m_pingTimer.setInterval(m_options.pingIntervalMs);
    connect(&m_connectTimer, &QTimer::timeout, this, &UpbitWsBroker::openSocket);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &UpbitWsBroker::openSocket);
    connect(&m_disconnectTimer, &QTimer::timeout, this, [this] {
        if (!m_listeners.empty()) return;
        const bool was = m_connected;
        teardown();
        if (was) notifyConnection(false);
    });
    connect(&m_pingTimer, &QTimer::timeout, this, [this] {
        if (m_socket && m_connected) m_socket->sendTextMessage(QStringLiteral("PING"));
    });
}

UpbitWsBroker::~UpbitWsBroker() {
    teardown();
}

Unsubscribe UpbitWsBroker::subscribeUpbitWs(const QString& channel, const QStringList& codes,
                                            QObject* context, Handler handler) {
    const QStringList list = normaliseCodes(codes);
    // Callers get a callable no-op, so they can store and run the handle without testing it.
    if (list.isEmpty() || !kChannels.contains(channel) || !context) return [] {};
    // The table is a vector searched linearly so that codes keep their first-subscribed order; a
    // second subscriber to a code only raises its count.
    auto& table = m_counts[channel];
    for (const QString& code : list) {
        auto it = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == code; });
        if (it == table.end())
            table.emplace_back(code, 1);
        else
            ++it->second;
    }
    const quint64 id = m_nextId++;
    m_listeners.push_back(Listener{id, channel, list, context, std::move(handler)});
    // A new subscriber within the idle delay keeps the open socket instead of forcing a new
    // handshake.
    m_disconnectTimer.stop();
    scheduleConnect();
    // The handle may outlive the broker; the QPointer then reads null and the call does nothing.
    QPointer<UpbitWsBroker> self(this);
    return [self, id] {
        if (self) self->unsubscribe(id);
    };
}

Unsubscribe UpbitWsBroker::subscribeUpbitTrade(const QString& market, QObject* context, Handler handler) {
    return subscribeUpbitWs(QStringLiteral("trade"), {market}, context,
                            [handler = std::move(handler)](const QJsonObject& m) {
                                if (m.value(QLatin1String("type")).toString() == u"trade") handler(m);
                            });
}

Unsubscribe UpbitWsBroker::subscribeUpbitWsConnection(QObject* context, ConnectionListener listener) {
    if (!context) return [] {};
    const quint64 id = m_nextId++;
    m_connListeners.push_back(ConnListener{id, context, listener});
    // Runs before the caller holds the handle, so the callback cannot use it yet to unsubscribe.
    listener(m_connected);
    QPointer<UpbitWsBroker> self(this);
    return [self, id] {
        if (!self) return;
        auto& v = self->m_connListeners;
        v.erase(std::remove_if(v.begin(), v.end(), [id](const ConnListener& l) { return l.id == id; }),
                v.end());
    };
}

// Ids are not reused, so running a handle twice finds nothing the second time and leaves the
// counts alone.
void UpbitWsBroker::unsubscribe(quint64 id) {
    auto it =
        std::find_if(m_listeners.begin(), m_listeners.end(), [id](const Listener& l) { return l.id == id; });
    if (it == m_listeners.end()) return;
    auto& table = m_counts[it->channel];
    for (const QString& code : it->codes) {
        auto c = std::find_if(table.begin(), table.end(), [&](const auto& e) { return e.first == code; });
        // A count of 2 drops to 1 and the code stays subscribed; a count of 1 drops to 0 and the
        // code leaves the set.
        if (c != table.end() && --c->second <= 0) table.erase(c);
    }
    m_listeners.erase(it);
    if (!m_listeners.empty()) {
        if (m_socket && m_connected) sendSubscription();
        return;
    }
    m_connectTimer.stop();
    m_reconnectTimer.stop();
    m_disconnectTimer.start();
}

// Hiding closes the socket only when nobody listens; with listeners an open one stays up. A
// pending reconnect timer keeps running, but openSocket does nothing while hidden, so showing the
// window has to schedule the connect again.
void UpbitWsBroker::setWindowVisible(bool visible) {
    if (visible == m_visible) return;
    m_visible = visible;
    if (!visible) {
        m_connectTimer.stop();
        if (m_listeners.empty()) {
            const bool was = m_connected;
            teardown();
            if (was) notifyConnection(false);
        }
        return;
    }
    if (!m_listeners.empty()) scheduleConnect();
}

void UpbitWsBroker::scheduleConnect() {
    if (m_socket && m_connected) {
        sendSubscription();
        return;
    }
    // A socket on its way up sends the set when it opens; a pending back-off keeps its pace.
    if (m_socket || m_connectTimer.isActive() || m_reconnectTimer.isActive()) return;
    m_connectTimer.start();
}

void UpbitWsBroker::openSocket() {
    // Both timers lead here, and the listeners or the visibility may have changed since they were
    // started.
    if (m_listeners.empty() || !m_visible) return;
    teardown();
    // An address that is malformed, not ws or wss, or refused by the allow-list goes through the
    // same back-off as a failed connection.
    if (!m_url.isValid() || (m_url.scheme() != u"ws" && m_url.scheme() != u"wss") ||
        (m_runtime && !m_runtime->allowList().check(m_url))) {
        if (!m_failureLogged) {
            m_failureLogged = true;
            logWarn(kModule,
                    QStringLiteral("WebSocket 연결 실패 — 시세는 REST 폴링으로 대체됩니다. 서버 nginx에 "
                                   "/upbit-ws 프록시가 있는지 확인하세요."));
        }
        scheduleReconnect();
        return;
    }
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket = socket;
    // The lambdas carry their own socket so the handlers can compare it with m_socket and ignore
    // signals from one already replaced.
    connect(socket, &QWebSocket::connected, this, [this, socket] { onOpened(socket); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onClosed(socket); });
    connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, socket](QAbstractSocket::SocketError) { onError(socket); });
    connect(socket, &QWebSocket::textMessageReceived, this, &UpbitWsBroker::onText);
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray& data) { onText(QString::fromUtf8(data)); });
    socket->open(m_url);
}

// Order matters: m_socket is cleared and the signals are cut before close(), so a deliberate close
// never reaches onClosed and schedules no reconnect. deleteLater is used because this can run
// inside one of the socket's own signals.
void UpbitWsBroker::teardown() {
    m_pingTimer.stop();
    if (!m_socket) return;
    QWebSocket* s = m_socket;
    m_socket = nullptr;
    m_connected = false;
    s->disconnect(this);
    s->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("broker idle"));
    s->deleteLater();
}

void UpbitWsBroker::onOpened(QWebSocket* socket) {
    if (socket != m_socket) return;
    m_retry = 0;
    m_failureLogged = false;
    // Set before the listeners are told, so a subscription made in their callback is sent at once;
    // the full set follows below in either case.
    m_connected = true;
    notifyConnection(true);
    sendSubscription();
    m_pingTimer.start();
    emit socketOpened();
}

void UpbitWsBroker::onError(QWebSocket* socket) {
    if (socket != m_socket) return;
    if (!m_failureLogged) {
        m_failureLogged = true;
        logWarn(kModule, QStringLiteral("WebSocket 연결 실패 — 시세는 REST 폴링으로 대체됩니다. 서버 nginx에 "
                                        "/upbit-ws 프록시가 있는지 확인하세요."));
    }
    // A failed handshake may never report a close; treat an error on a socket that is not up
    // as its end.
    if (socket->state() != QAbstractSocket::ConnectedState) onClosed(socket);
}

// Clearing m_socket first makes the handling happen once: when an error is followed by a
// disconnect for the same socket, the second call returns at the check above it.
void UpbitWsBroker::onClosed(QWebSocket* socket) {
    if (socket != m_socket) return;
    m_socket = nullptr;
    m_pingTimer.stop();
    socket->disconnect(this);
    socket->deleteLater();
    const bool was = m_connected;
    m_connected = false;
    // A failed handshake was never reported as connected, so it is not reported as lost. The
    // listener test comes after this call because a callback may drop the last subscription.
    if (was) notifyConnection(false);
    if (m_listeners.empty() || !m_visible) return;
    scheduleReconnect();
}

void UpbitWsBroker::scheduleReconnect() {
    // An attempt already waiting is neither restarted nor counted again. The delay is taken before
    // the increment, so the first wait is the base delay.
    if (m_reconnectTimer.isActive()) return;
    const int delay = upbitReconnectDelayMs(m_retry, m_options.reconnectBaseMs, m_options.reconnectMaxMs);
    ++m_retry;
    m_reconnectTimer.start(delay);
    emit reconnectScheduled(delay);
}

QJsonArray UpbitWsBroker::subscriptionEntries() const {
    QJsonArray out;
    // Walking kChannels rather than the map fixes the order as ticker, orderbook, trade; the map's
    // own sorting would put orderbook first.
    for (const QString& channel : kChannels) {
        auto it = m_counts.find(channel);
        if (it == m_counts.end() || it->second.empty()) continue;
        QJsonArray codes;
        for (const auto& [code, count] : it->second)
            if (count > 0) codes.append(code);
        out.append(QJsonObject{{QStringLiteral("type"), channel}, {QStringLiteral("codes"), codes}});
    }
    return out;
}

// The complete set goes out each time, so a code nobody wants any more disappears by being absent
// from the next array.
void UpbitWsBroker::sendSubscription() {
    const QJsonArray entries = subscriptionEntries();
    if (entries.isEmpty() || !m_socket) return;
    QJsonArray all{QJsonObject{
        {QStringLiteral("ticket"), QStringLiteral("kx-%1").arg(QDateTime::currentMSecsSinceEpoch())}}};
    for (const QJsonValue& e : entries)
        all.append(e);
    all.append(QJsonObject{{QStringLiteral("format"), QStringLiteral("DEFAULT")}});
    const QByteArray text = QJsonDocument(all).toJson(QJsonDocument::Compact);
    m_socket->sendTextMessage(QString::fromUtf8(text));
    emit subscriptionSent(text);
}

void UpbitWsBroker::onText(const QString& text) {
    if (text == u"PING") {
        if (m_socket) m_socket->sendTextMessage(QStringLiteral("PONG"));
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) return;
    QJsonObject msg = doc.object();
    const QString type = msg.value(QLatin1String("type")).toString();
    if (!kChannels.contains(type)) return;
    QString code = msg.value(QLatin1String("code")).toString();
    // The code may arrive under either key. It is upper-cased to match the normalised
    // subscriptions and written back, so handlers can rely on "code".
    if (code.isEmpty()) code = msg.value(QLatin1String("market")).toString();
    code = code.toUpper();
    if (code.isEmpty()) return;
    msg.insert(QStringLiteral("code"), code);

    // Handlers may subscribe or unsubscribe while we dispatch: walk a copy of the ids.
    std::vector<quint64> ids;
    for (const Listener& l : m_listeners)
        if (l.channel == type && (l.codes.isEmpty() || l.codes.contains(code))) ids.push_back(l.id);
    for (quint64 id : ids) {
        auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                               [id](const Listener& l) { return l.id == id; });
        if (it == m_listeners.end() || !it->context) continue;
        // The copy keeps the function alive while it runs: a handler that unsubscribes itself
        // erases its Listener, and one that subscribes may move the whole vector.
        const Handler handler = it->handler;
        try {
            handler(msg);
        } catch (const std::exception& e) {
            logWarn(kModule, QStringLiteral("handler error: %1").arg(QString::fromUtf8(e.what())));
        } catch (...) {
            logWarn(kModule, QStringLiteral("handler error"));
        }
    }
}

void UpbitWsBroker::notifyConnection(bool connected) {
    // Callbacks may add or remove connection listeners, which would invalidate iterators into the
    // member. A listener added during the round is not in the copy but got the current state when
    // it subscribed.
    const auto listeners = m_connListeners;
    for (const ConnListener& l : listeners)
        if (l.context) l.fn(connected);
}

} // namespace kx
