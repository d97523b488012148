#pragma once
// The exchange's WebSocket: clients send a subscription array (ticket, typed entries
// with codes, format), each new array replacing the previous one; they get SNAPSHOT
// messages at once and REALTIME messages as trades happen, in binary frames. The text
// "PING" is answered; the server pings every client and drops silent ones.
//
// Fan-out: subscribers are indexed per market and channel, and each message is
// serialised once per shape actually in use, then the same bytes go to every client.

#include "exchange-sim/api/Guards.h"
#include "exchange-sim/model/Exchange.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QObject>
#include <QTimer>
#include <memory>
#include <vector>

class QWebSocket;
class QWebSocketServer;

namespace kx::sim {

struct WsOptions {
    int pingIntervalMs = 30'000;
    int idleTimeoutMs = 120'000;
    bool limitRequests = true; // 5 subscription requests per second and 100 per minute per connection
};

class WsHub : public QObject, public LiveListener {
public:
    WsHub(Exchange& exchange, QWebSocketServer& server, const WsOptions& options, QObject* parent = nullptr);
    ~WsHub() override;

    void onTrade(int market, const Trade& t) override;

    void sendTextToAll(const QString& text);
    void closeAll(int code, const QString& reason);
    int clientCount() const { return int(m_clients.size()); }
    QJsonArray describeClients() const;
    void setLimitRequests(bool on) { m_options.limitRequests = on; }

    enum class Format { Default, Simple, JsonList, SimpleList };
    struct Client;

private:
    void adopt(QWebSocket* socket);
    void onMessage(Client& c, const QByteArray& data, bool text);
    void drop(Client& c);
    void rebuildIndex();
    void tick();
    static void send(Client& c, const QByteArray& bytes);

    Exchange& m_exchange;
    QWebSocketServer& m_server;
    WsOptions m_options;
    std::vector<std::unique_ptr<Client>> m_clients;
    // Per market: who receives trades, tickers, order books (with the number of units).
    std::vector<std::vector<Client*>> m_tradeSubs;
    std::vector<std::vector<Client*>> m_tickerSubs;
    std::vector<std::vector<std::pair<Client*, int>>> m_bookSubs;
    std::vector<std::int64_t> m_lastBookBucket;
    RateLimiter m_requestLimiter;
    QElapsedTimer m_steady;
    QTimer m_timer;
    int m_nextId = 1;
};

} // namespace kx::sim
