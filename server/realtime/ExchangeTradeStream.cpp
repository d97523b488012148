#include "server/realtime/ExchangeTradeStream.h"

#include "core/util/Log.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <QWebSocket>
#include <algorithm>

namespace kx::server {

ExchangeTradeStream::ExchangeTradeStream(ExchangeTradeStreamOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options)) {
    m_sendTimer.setSingleShot(true);
    connect(&m_sendTimer, &QTimer::timeout, this, &ExchangeTradeStream::sendSubscription);
    m_reconnect.setSingleShot(true);
    connect(&m_reconnect, &QTimer::timeout, this, &ExchangeTradeStream::connectNow);
    m_idle.setSingleShot(true);
    m_idle.setInterval(m_options.idleCloseMs);
    connect(&m_idle, &QTimer::timeout, this, [this] {
        if (!m_markets.isEmpty() || !m_socket) return;
        m_closing = true;
        m_socket->close(QWebSocketProtocol::CloseCodeNormal, QStringLiteral("idle"));
    });
    m_ping.setInterval(m_options.pingIntervalMs);
    connect(&m_ping, &QTimer::timeout, this, [this] {
        if (m_open) m_socket->sendTextMessage(QStringLiteral("PING"));
    });
}

ExchangeTradeStream::~ExchangeTradeStream() {
    if (m_socket) {
        QObject::disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        delete m_socket;
    }
}

void ExchangeTradeStream::setMarkets(const QStringList& markets) {
    QStringList sorted = markets;
    sorted.sort();
    sorted.removeDuplicates();
    if (sorted == m_markets) return;
    m_markets = sorted;
    if (m_markets.isEmpty()) {
        m_reconnect.stop();
        m_sendTimer.stop();
        if (m_socket) m_idle.start();
        return;
    }
    m_idle.stop();
    if (!m_socket && !m_reconnect.isActive()) {
        connectNow();
        return;
    }
    if (m_open) scheduleSend();
}

void ExchangeTradeStream::connectNow() {
    if (m_markets.isEmpty() || m_socket) return;
    if (!m_options.url.isValid() || (m_options.url.scheme() != u"ws" && m_options.url.scheme() != u"wss")) {
        if (!m_loggedFailure) logWarn("exchange-ws", QStringLiteral("no usable exchange WebSocket address"));
        m_loggedFailure = true;
        return;
    }
    m_closing = false;
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingMessageSize(4 << 20);
    connect(m_socket, &QWebSocket::connected, this, &ExchangeTradeStream::onConnected);
    // A refused connection never reports disconnected(); the state change covers both.
    connect(m_socket, &QWebSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState) onDisconnected();
    });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &ExchangeTradeStream::onMessage);
    connect(m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString& text) { onMessage(text.toUtf8()); });
    m_socket->open(m_options.url);
}

void ExchangeTradeStream::onConnected() {
    m_open = true;
    m_retry = 0;
    ++m_stats.opens;
    if (m_loggedFailure) logInfo("exchange-ws", QStringLiteral("trade stream connected again"));
    m_loggedFailure = false;
    m_ping.start();
    m_sendTimer.stop();
    m_sentMarkets.clear();
    sendSubscription();
}

void ExchangeTradeStream::onDisconnected() {
    if (!m_socket) return;
    const bool wasOpen = m_open;
    m_open = false;
    m_ping.stop();
    m_sendTimer.stop();
    QObject::disconnect(m_socket, nullptr, this, nullptr);
    m_socket->deleteLater();
    m_socket = nullptr;
    if (m_closing || m_markets.isEmpty()) return;
    if (!m_loggedFailure) {
        logWarn("exchange-ws", wasOpen
                                   ? QStringLiteral("trade stream lost; reconnecting")
                                   : QStringLiteral("cannot reach the exchange's trade stream; retrying"));
        m_loggedFailure = true;
    }
    scheduleReconnect();
}

void ExchangeTradeStream::scheduleReconnect() {
    const int delay = int(std::min<qint64>(qint64(m_options.reconnectMinMs) << std::min(m_retry, 10),
                                           m_options.reconnectMaxMs));
    ++m_retry;
    m_reconnect.start(delay);
}

void ExchangeTradeStream::scheduleSend() {
    if (m_sendTimer.isActive()) return;
    int wait = m_options.coalesceMs;
    if (m_lastSend.isValid())
        wait = int(std::max<qint64>(wait, m_options.minSendIntervalMs - m_lastSend.elapsed()));
    m_sendTimer.start(wait);
}

void ExchangeTradeStream::sendSubscription() {
    if (!m_open || m_markets.isEmpty()) return;
    QJsonArray codes;
    for (const QString& m : std::as_const(m_markets))
        codes.append(m);
    const QJsonArray request{
        QJsonObject{{QStringLiteral("ticket"), QString(QStringLiteral("kestrix-server-") +
                                                       QUuid::createUuid().toString(QUuid::WithoutBraces))}},
        QJsonObject{{QStringLiteral("type"), QStringLiteral("trade")},
                    {QStringLiteral("codes"), codes},
                    {QStringLiteral("is_only_realtime"), true}},
        QJsonObject{{QStringLiteral("format"), QStringLiteral("DEFAULT")}}};
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(request).toJson(QJsonDocument::Compact)));
    m_lastSend.restart();
    ++m_stats.subscriptionsSent;
    QStringList added;
    for (const QString& m : std::as_const(m_markets))
        if (!m_sentMarkets.contains(m)) added.append(m);
    m_sentMarkets = m_markets;
    if (!added.isEmpty()) emit subscribed(added);
}

void ExchangeTradeStream::onMessage(const QByteArray& utf8) {
    const QJsonDocument doc = QJsonDocument::fromJson(utf8);
    if (!doc.isObject()) return;
    const QJsonObject o = doc.object();
    if (o.value(QLatin1String("type")).toString() != u"trade") {
        if (o.contains(QLatin1String("error")))
            logWarn(
                "exchange-ws",
                QStringLiteral("the exchange refused the subscription: %1")
                    .arg(o.value(QLatin1String("error")).toObject().value(QLatin1String("name")).toString()));
        return;
    }
    TradeTick t;
    t.market = o.value(QLatin1String("code")).toString().toUpper();
    t.price = o.value(QLatin1String("trade_price")).toDouble();
    t.volume = o.value(QLatin1String("trade_volume")).toDouble();
    t.timestampMs = qint64(o.value(QLatin1String("trade_timestamp")).toDouble());
    if (t.market.isEmpty() || t.timestampMs <= 0) return;
    ++m_stats.trades;
    emit trade(t);
}

} // namespace kx::server
