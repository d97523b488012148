#pragma once
// Services on the exchange socket: the exchange chart feed (bars kept live from trades),
// the Korean-won ticker list, the order book with its spread and the recent trades with
// the trade strength. Each keeps its REST snapshot when the socket cannot be kept open.
// GUI thread only.

#include "desktop/market/MarketTypes.h"
#include "desktop/market/realtime/ChartFeed.h"
#include "desktop/market/realtime/UpbitWsBroker.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <optional>

namespace kx {

class UpbitApi;

// --- order book -------------------------------------------------------------------------

struct OrderbookLevel {
    double price = 0;
    double size = 0;
    double percentage = 0; // size ÷ the largest size on either side × 100
    QString type;          // "ask" or "bid"
    friend bool operator==(const OrderbookLevel&, const OrderbookLevel&) = default;
};

struct OrderbookState {
    QList<OrderbookLevel> asks; // highest first, so the best (lowest) ask is last
    QList<OrderbookLevel> bids; // best (highest) first
    double totalAskSize = 0;
    double totalBidSize = 0;
    qint64 timestamp = 0;
    bool connected = false;
};

struct OrderbookSpread {
    double bestAsk = 0;
    double bestBid = 0;
    double spread = 0;
    double pct = 0;
};

// Applies one order book message (socket or REST shape) to `state`; false when it has no
// units (the state is then unchanged).
bool applyOrderbookMessage(const QJsonObject& message, OrderbookState& state);
OrderbookSpread orderbookSpread(const OrderbookState& state);

class UpbitOrderbook : public QObject {
    Q_OBJECT
public:
    UpbitOrderbook(UpbitWsBroker& broker, UpbitApi& api, QObject* parent = nullptr);
    void setMarket(const QString& market);
    void setEnabled(bool enabled);

    const OrderbookState& orderbook() const { return m_state; }
    OrderbookSpread spread() const { return orderbookSpread(m_state); }
    WsStatus wsStatus() const { return m_status; }

signals:
    void changed();

private:
    void restart();

    UpbitWsBroker& m_broker;
    UpbitApi& m_api;
    QString m_market;
    bool m_enabled = true;
    OrderbookState m_state;
    WsStatus m_status = WsStatus::Disconnected;
    Unsubscribe m_unsub;
    Unsubscribe m_unsubConn;
    quint64 m_generation = 0;
};

// --- recent trades ----------------------------------------------------------------------

struct RecentTrade {
    double price = 0;
    double volume = 0;
    QString side;    // "ask" or "bid"
    qint64 time = 0; // milliseconds
    friend bool operator==(const RecentTrade&, const RecentTrade&) = default;
};

RecentTrade recentTradeFromJson(const QJsonObject& trade);
// Bid volume ÷ ask volume × 100 over `trades`. Without ask volume: 100 after a live trade
// when bid volume exists, else nothing.
std::optional<double> tradeStrength(const QList<RecentTrade>& trades, bool afterLiveTrade);

class UpbitRecentTrades : public QObject {
    Q_OBJECT
public:
    UpbitRecentTrades(UpbitWsBroker& broker, UpbitApi& api, QObject* parent = nullptr);
    void setMarket(const QString& market);
    void setEnabled(bool enabled);
    void setMaxTrades(int maxTrades);

    const QList<RecentTrade>& trades() const { return m_trades; }
    std::optional<double> strength() const { return m_strength; }

signals:
    void changed();

private:
    void restart();

    UpbitWsBroker& m_broker;
    UpbitApi& m_api;
    QString m_market;
    bool m_enabled = true;
    int m_maxTrades = 12;
    QList<RecentTrade> m_trades;
    std::optional<double> m_strength;
    Unsubscribe m_unsub;
    quint64 m_generation = 0;
};

// --- tickers ----------------------------------------------------------------------------

struct TickerData {
    QString market;
    QString koreanName;
    double tradePrice = 0;
    double changeRate = 0; // fraction
    double changePrice = 0;
    double accTradePrice24 = 0;
    double accTradeVolume24 = 0;
    std::optional<double> openingPrice;
    std::optional<double> highPrice;
    std::optional<double> lowPrice;
    QString change; // "RISE", "FALL" or "EVEN"
};

// "KRW-BTC", "KRW-USDT", then the caller's "KRW-" codes (upper case, no repeats).
QStringList tickerPriorityMarkets(const QStringList& callerCodes);
// The priority markets, then the other markets of `all` in order, at most `limit` codes.
QStringList tickerSocketCodes(const QStringList& priority, const QStringList& all, int limit = 80);

// The pages on which the ticker service runs.
bool isTickerFeedPage(const QString& page);

struct MarketTickerOptions {
    int batchMs = 400;
    int fullLoadDelayMs = 2000;
    int liteFullLoadDelayMs = 300;
    int priorityDebounceMs = 600;
    int pollMs = 30000;
};

class MarketTicker : public QObject {
    Q_OBJECT
public:
    MarketTicker(UpbitWsBroker& broker, UpbitApi& api, MarketTickerOptions options = {},
                 QObject* parent = nullptr);

    void setEnabled(bool enabled);
    void setLite(bool lite);
    void setLoadFull(bool loadFull);
    void setPriorityMarkets(const QStringList& callerCodes);

    const QHash<QString, TickerData>& tickers() const { return m_tickers; }
    const QList<MarketInfo>& marketInfos() const { return m_markets; }
    bool loading() const { return m_loading; }
    double usdRate() const { return m_usdRate; }

signals:
    void changed();

private:
    void start();
    void subscribe();
    void fullLoad();
    void apply(const QList<UpbitTickerRaw>& tickers);
    QStringList marketCodes() const;

    UpbitWsBroker& m_broker;
    UpbitApi& m_api;
    MarketTickerOptions m_options;
    bool m_enabled = false;
    bool m_lite = false;
    bool m_loadFull = false;
    bool m_started = false;
    bool m_fullDone = false;
    bool m_loading = false;
    QStringList m_priority;
    QList<MarketInfo> m_markets;
    QHash<QString, TickerData> m_tickers;
    QHash<QString, QJsonObject> m_pending;
    double m_usdRate = 1300;
    Unsubscribe m_unsub;
    QTimer m_batch;
    QTimer m_poll;
    QTimer m_fullTimer;
    QTimer m_priorityTimer;
};

// --- exchange chart feed ----------------------------------------------------------------

class UpbitChartFeed : public ChartFeed {
    Q_OBJECT
public:
    UpbitChartFeed(UpbitWsBroker& broker, UpbitApi& api, QObject* parent = nullptr);
    ~UpbitChartFeed() override;
    void configure(const ChartFeedParams& params) override;

    // Applies one trade message (exposed for the feed's own socket handler and benchmarks).
    void applyTrade(const QJsonObject& trade);

private:
    void stop();

    UpbitWsBroker& m_broker;
    UpbitApi& m_api;
    QString m_loadedMarket;
    quint64 m_generation = 0;
    bool m_configured = false;
    Unsubscribe m_unsub;
    Unsubscribe m_unsubConn;
};

} // namespace kx
