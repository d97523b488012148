#pragma once
// The server's trade feed from the exchange's public WebSocket: one connection carrying the
// "trade" channel of every market the live candles need.
//
// The subscription array ({"ticket"}, {"type": "trade", "codes": [...], "is_only_realtime":
// true}, {"format": "DEFAULT"}) is sent on open and again when the market set changes,
// coalesced so that a burst of changes costs one message and at most one per second (the
// exchange limits subscription messages per connection). Without markets the connection
// is closed after a minute of disuse. Lost connections come back after 1 s, doubling to
// 30 s. Each subscription reports the markets it added, so that their candles can be
// seeded from the moment their trades flow. The text "PING" keeps a quiet connection alive.
//
// Server thread only.

#include "server/realtime/LiveCandleBuilder.h"

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUrl>

class QWebSocket;

namespace kx::server {

struct ExchangeTradeStreamOptions {
    QUrl url; // ws:// or wss:// address of the exchange's WebSocket
    int coalesceMs = 250;
    int minSendIntervalMs = 1000;
    int idleCloseMs = 60000;
    int pingIntervalMs = 30000;
    int reconnectMinMs = 1000;
    int reconnectMaxMs = 30000;
};

class ExchangeTradeStream : public QObject {
    Q_OBJECT
public:
    explicit ExchangeTradeStream(ExchangeTradeStreamOptions options, QObject* parent = nullptr);
    ~ExchangeTradeStream() override;

    // The markets whose trades are wanted (upper case).
    void setMarkets(const QStringList& markets);
    QStringList markets() const { return m_markets; }
    bool isOpen() const { return m_open; }

    struct Stats {
        quint64 opens = 0;
        quint64 subscriptionsSent = 0;
        quint64 trades = 0;
    };
    Stats stats() const { return m_stats; }

signals:
    void trade(const kx::server::TradeTick& tick);
    // A subscription that adds these markets went out (all of them after a (re)connect):
    // their trades flow from about now, and trades before may have been missed.
    void subscribed(const QStringList& added);

private:
    void connectNow();
    void onConnected();
    void onDisconnected();
    void onMessage(const QByteArray& utf8);
    void scheduleSend();
    void sendSubscription();
    void scheduleReconnect();

    ExchangeTradeStreamOptions m_options;
    QWebSocket* m_socket = nullptr;
    QStringList m_markets;
    QStringList m_sentMarkets; // in the subscription the exchange has now
    bool m_open = false;
    bool m_closing = false;
    int m_retry = 0;
    QElapsedTimer m_lastSend;
    QTimer m_sendTimer;
    QTimer m_reconnect;
    QTimer m_idle;
    QTimer m_ping;
    Stats m_stats;
    bool m_loggedFailure = false;
};

} // namespace kx::server
