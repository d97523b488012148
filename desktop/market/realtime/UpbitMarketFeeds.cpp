/*
 * Feeds the order book, the recent trades, the market tickers and the exchange chart from the
 * Upbit REST API and the shared Upbit socket. Each class loads a snapshot over REST, lays socket
 * messages over it and signals the change to its view. The order book, trades and chart classes
 * raise m_generation on a restart, and a REST answer with an older number is thrown away.
 * Subscriptions are held as functions that end them when called, and each is emptied before it is
 * run. The ticker class loads in stages, priority markets before the full list, and gathers socket
 * messages into batches.
 */
#include "desktop/market/realtime/UpbitMarketFeeds.h"

#include "core/market/CandleTypes.h"
#include "core/market/PriceFormat.h"
#include "core/market/Timeframe.h"
#include "desktop/market/MarketHttp.h"
#include "desktop/market/UpbitApi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <algorithm>

namespace kx {

namespace {

// Missing or unusable numbers read as 0, so callers can do sums without checking each field.
double num(const QJsonObject& o, const char* key) {
    return coerceFiniteNumber(o.value(QLatin1String(key))).value_or(0.0);
}

QUrl exchangeUrl(UpbitApi& api, const QString& pathAndQuery) {
    return QUrl(api.runtime().config().exchangeRest + pathAndQuery);
}

} // namespace

// --- order book -------------------------------------------------------------------------

bool applyOrderbookMessage(const QJsonObject& message, OrderbookState& state) {
    const QJsonArray units = message.value(QLatin1String("orderbook_units")).toArray();
    // A message without units leaves the old book standing and answers false, so callers neither
    // clear the view nor signal a change.
    if (units.isEmpty()) return false;
    double maxSize = 0;
    for (const QJsonValue& u : units) {
        const QJsonObject o = u.toObject();
        // One maximum serves both sides, which makes the bars of asks and bids comparable. With
        // sizes 2 and 4 as the largest pair, they get 50 and 100 percent.
        maxSize = std::max({maxSize, num(o, "ask_size"), num(o, "bid_size")});
    }
    // A book with nothing but zero sizes would divide by zero; its bars get 0 instead.
    auto pct = [maxSize](double size) { return maxSize > 0 ? size / maxSize * 100.0 : 0.0; };
    state.asks.clear();
    state.bids.clear();
    for (const QJsonValue& u : units) {
        const QJsonObject o = u.toObject();
        const double askSize = num(o, "ask_size");
        const double bidSize = num(o, "bid_size");
        // Asks are put in front and bids at the end, so the two lists meet at the spread. Units
        // with asks 101, 102 and bids 100, 99 give asks 102, 101 and bids 100, 99.
        // orderbookSpread() depends on this order.
        state.asks.prepend({num(o, "ask_price"), askSize, pct(askSize), QStringLiteral("ask")});
        state.bids.append({num(o, "bid_price"), bidSize, pct(bidSize), QStringLiteral("bid")});
    }
    state.totalAskSize = num(message, "total_ask_size");
    state.totalBidSize = num(message, "total_bid_size");
    state.timestamp = qint64(num(message, "timestamp"));
    return true;
}

OrderbookSpread orderbookSpread(const OrderbookState& state) {
    // With one side empty there is no spread, and the default value is returned.
    if (state.asks.isEmpty() || state.bids.isEmpty()) return {};
    OrderbookSpread s;
    // The best ask is the last entry and the best bid the first. For 101 and 100 the spread is 1,
    // which is 1 percent of the bid.
    s.bestAsk = state.asks.last().price;
    s.bestBid = state.bids.first().price;
    s.spread = s.bestAsk - s.bestBid;
    s.pct = s.bestBid != 0 ? s.spread / s.bestBid * 100.0 : 0.0;
    return s;
}

UpbitOrderbook::UpbitOrderbook(UpbitWsBroker& broker, UpbitApi& api, QObject* parent)
    : QObject(parent)
    , m_broker(broker)
    , m_api(api) {}

void UpbitOrderbook::setMarket(const QString& market) {
    // Spaces and case are evened out first, so " krw-btc " and "KRW-BTC" are one market and do not
    // cause a reload.
    const QString m = market.trimmed().toUpper();
    if (m == m_market) return;
    m_market = m;
    m_state = {};
    restart();
    if (m_market.isEmpty()) return;
    // Taken after restart(), which raises the number; taken earlier, the answer would look
    // outdated and be dropped.
    const quint64 gen = m_generation;
    marketGet(
        m_api.runtime(),
        exchangeUrl(m_api, QStringLiteral("/orderbook?markets=") + encodeQueryValue(m_market)), this,
        [this, gen](const HttpAnswer& a) {
            // A failed request is passed over quietly, and the book then waits for the socket to
            // fill it.
            if (gen != m_generation || !a.ok()) return;
            const QJsonArray list = QJsonDocument::fromJson(a.body).array();
            if (list.isEmpty()) return;
            if (applyOrderbookMessage(list.first().toObject(), m_state)) emit changed();
        },
        30000, Pacing{&m_api.exchangePacer(), "orderbook"});
}

void UpbitOrderbook::setEnabled(bool enabled) {
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    restart();
}

void UpbitOrderbook::restart() {
    // Raised before the early return below, so switching the feed off also drops a snapshot still
    // on its way.
    ++m_generation;
    if (m_unsub) std::exchange(m_unsub, {})();
    if (m_unsubConn) std::exchange(m_unsubConn, {})();
    if (!m_enabled || m_market.isEmpty()) return;
    m_status = WsStatus::Connecting;
    const QString market = m_market;
    m_unsub = m_broker.subscribeUpbitWs(QStringLiteral("orderbook"), {market}, this,
                                        [this, market](const QJsonObject& msg) {
                                            // The socket code is compared with the captured
                                            // market, so a message for another market cannot end
                                            // up in this book.
                                            if (msg.value(QLatin1String("code")).toString() != market) return;
                                            if (applyOrderbookMessage(msg, m_state)) {
                                                // Set by the first usable book, not by the socket
                                                // opening, so the flag means that live data has
                                                // really come in.
                                                m_state.connected = true;
                                                emit changed();
                                            }
                                        });
    m_unsubConn = m_broker.subscribeUpbitWsConnection(this, [this](bool connected) {
        if (connected) {
            m_status = WsStatus::Connected;
        } else if (m_status == WsStatus::Connected) {
            // A report of no connection counts as a loss only after a connection was seen. While
            // the status is still Connecting it stays so, and changed() is emitted in either case.
            m_status = WsStatus::Disconnected;
            m_state.connected = false;
        }
        emit changed();
    });
}

// --- recent trades ----------------------------------------------------------------------

RecentTrade recentTradeFromJson(const QJsonObject& trade) {
    RecentTrade t;
    t.price = num(trade, "trade_price");
    t.volume = num(trade, "trade_volume");
    // Anything other than ASK counts as a bid, including a missing field.
    t.side = trade.value(QLatin1String("ask_bid")).toString() == u"ASK" ? QStringLiteral("ask")
                                                                        : QStringLiteral("bid");
    t.time = qint64(num(trade, "timestamp"));
    return t;
}

// Bid volume as a percentage of ask volume: bids of 3 against asks of 2 give 150. Without asks the
// ratio has no value, so a list with bids gives 100 after a live trade and nothing after a
// snapshot.
std::optional<double> tradeStrength(const QList<RecentTrade>& trades, bool afterLiveTrade) {
    double bid = 0, ask = 0;
    for (const RecentTrade& t : trades)
        (t.side == u"ask" ? ask : bid) += t.volume;
    if (ask > 0) return bid / ask * 100.0;
    if (afterLiveTrade && bid > 0) return 100.0;
    return std::nullopt;
}

UpbitRecentTrades::UpbitRecentTrades(UpbitWsBroker& broker, UpbitApi& api, QObject* parent)
    : QObject(parent)
    , m_broker(broker)
    , m_api(api) {}

void UpbitRecentTrades::setMarket(const QString& market) {
    const QString m = market.trimmed().toUpper();
    if (m == m_market) return;
    m_market = m;
    restart();
}

void UpbitRecentTrades::setEnabled(bool enabled) {
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    restart();
}

void UpbitRecentTrades::setMaxTrades(int maxTrades) {
    // A limit below 1 is refused, as the list would have no room for a trade. A changed limit
    // reloads, because a larger one needs more trades than are held.
    if (maxTrades < 1 || maxTrades == m_maxTrades) return;
    m_maxTrades = maxTrades;
    restart();
}

void UpbitRecentTrades::restart() {
    ++m_generation;
    if (m_unsub) std::exchange(m_unsub, {})();
    // The old trades are cleared and announced even when the feed is off or has no market, so a
    // view does not keep showing the previous market.
    m_trades.clear();
    m_strength.reset();
    emit changed();
    if (!m_enabled || m_market.isEmpty()) return;
    const quint64 gen = m_generation;
    marketGet(
        m_api.runtime(),
        exchangeUrl(m_api, QStringLiteral("/trades/ticks?market=%1&count=%2")
                               .arg(encodeQueryValue(m_market))
                               .arg(m_maxTrades)),
        this,
        [this, gen](const HttpAnswer& a) {
            if (gen != m_generation || !a.ok()) return;
            QList<RecentTrade> list;
            for (const QJsonValue& v : QJsonDocument::fromJson(a.body).array())
                list.append(recentTradeFromJson(v.toObject()));
            // Live trades that came before the snapshot stay in front.
            for (const RecentTrade& t : list)
                if (!m_trades.contains(t)) m_trades.append(t);
            // Live trades are put in front, so the cut at the tail takes the snapshot's last
            // entries first.
            if (m_trades.size() > m_maxTrades) m_trades.resize(m_maxTrades);
            // The strength is replaced just when the snapshot yields one. If the list holds bids
            // alone, the 100 set by an earlier live trade stays.
            if (auto s = tradeStrength(m_trades, false)) m_strength = s;
            emit changed();
        },
        30000, Pacing{&m_api.exchangePacer(), "trades"});
    const QString market = m_market;
    m_unsub = m_broker.subscribeUpbitTrade(market, this, [this, market](const QJsonObject& msg) {
        if (msg.value(QLatin1String("code")).toString() != market) return;
        m_trades.prepend(recentTradeFromJson(msg));
        if (m_trades.size() > m_maxTrades) m_trades.resize(m_maxTrades);
        // Here the result is stored as it is, so a list whose volumes add up to 0 clears the
        // strength.
        m_strength = tradeStrength(m_trades, true);
        emit changed();
    });
}

// --- tickers ----------------------------------------------------------------------------

QStringList tickerPriorityMarkets(const QStringList& callerCodes) {
    // The two fixed markets lead whatever the caller passes. For " krw-eth ", "BTC-XRP" and
    // "KRW-BTC" the result is KRW-BTC, KRW-USDT, KRW-ETH: the first is normalised, the second has
    // another quote currency and the third is already there.
    QStringList out{QStringLiteral("KRW-BTC"), QStringLiteral("KRW-USDT")};
    for (const QString& c : callerCodes) {
        const QString code = c.trimmed().toUpper();
        if (code.startsWith(u"KRW-") && !out.contains(code)) out << code;
    }
    return out;
}

QStringList tickerSocketCodes(const QStringList& priority, const QStringList& all, int limit) {
    QStringList out;
    // Priority codes come first, so the limit cuts from the general list. With a limit of 3,
    // priority A, B and a list B, C, D the result is A, B, C.
    for (const QString& c : priority + all) {
        if (out.size() >= limit) break;
        if (!out.contains(c)) out << c;
    }
    return out;
}

bool isTickerFeedPage(const QString& page) {
    static const QStringList pages{QStringLiteral("chart"), QStringLiteral("paper"),
                                   QStringLiteral("virtual"), QStringLiteral("trend-search"),
                                   QStringLiteral("notifications")};
    return pages.contains(page);
}

MarketTicker::MarketTicker(UpbitWsBroker& broker, UpbitApi& api, MarketTickerOptions options, QObject* parent)
    : QObject(parent)
    , m_broker(broker)
    , m_api(api)
    , m_options(options)
    , m_priority(tickerPriorityMarkets({})) {
    m_batch.setSingleShot(true);
    m_batch.setInterval(m_options.batchMs);
    m_fullTimer.setSingleShot(true);
    m_priorityTimer.setSingleShot(true);
    m_priorityTimer.setInterval(m_options.priorityDebounceMs);
    m_poll.setInterval(m_options.pollMs);
    connect(&m_batch, &QTimer::timeout, this, [this] {
        // m_pending holds one message per market, the latest, so a market that ticked ten times
        // within a batch is converted once. It is emptied before apply() signals the change.
        QList<UpbitTickerRaw> list;
        for (const QJsonObject& o : std::as_const(m_pending))
            list.append(UpbitTickerRaw::fromJson(o));
        m_pending.clear();
        apply(list);
    });
    connect(&m_fullTimer, &QTimer::timeout, this, &MarketTicker::fullLoad);
    connect(&m_poll, &QTimer::timeout, this,
            [this] { m_api.fetchTickersThrottled(marketCodes(), this, [this](auto t) { apply(t); }); });
    connect(&m_priorityTimer, &QTimer::timeout, this, [this] {
        // Until the full load has run, a new priority market may have no price yet and is fetched
        // at once. Afterwards the socket subscription alone is renewed.
        if (!m_fullDone) m_api.fetchTickersThrottled(m_priority, this, [this](auto t) { apply(t); });
        subscribe();
    });
}

void MarketTicker::setEnabled(bool enabled) {
    if (enabled == m_enabled) return;
    m_enabled = enabled;
    if (!enabled) {
        // Switching off ends the socket and the polling but keeps the tickers, so a later switch
        // on has prices to show straight away.
        if (m_unsub) std::exchange(m_unsub, {})();
        m_poll.stop();
        return;
    }
    // The first switch on runs the whole loading sequence; later ones pick up from what was
    // loaded.
    if (!m_started) return start();
    subscribe();
    // Polling resumes only where fullLoad() has already run, since that is what starts it
    // otherwise.
    if (m_loadFull && m_fullDone && !m_lite) m_poll.start();
}

void MarketTicker::setLite(bool lite) {
    // Just stored: running timers are left alone, and the value is read when the next load or
    // delay is chosen.
    m_lite = lite;
}

void MarketTicker::setLoadFull(bool loadFull) {
    if (loadFull == m_loadFull) return;
    m_loadFull = loadFull;
    // While the first load is still running nothing is armed here, because the end of start()
    // looks at m_loadFull itself.
    if (loadFull && m_started && !m_loading && !m_fullDone)
        m_fullTimer.start(m_lite ? m_options.liteFullLoadDelayMs : m_options.fullLoadDelayMs);
}

void MarketTicker::setPriorityMarkets(const QStringList& callerCodes) {
    const QStringList p = tickerPriorityMarkets(callerCodes);
    if (p == m_priority) return;
    m_priority = p;
    // Each further change restarts the delay, so a quick series of changes leads to one fetch and
    // one new subscription. Before the start the list is just kept, and start() uses it.
    if (m_started) m_priorityTimer.start();
}

void MarketTicker::start() {
    m_started = true;
    m_loading = true;
    emit changed();
    m_api.fetchAllMarkets(this, [this](Result<QList<MarketInfo>> r) {
        // A failed listing leaves the known markets as they are and the loading goes on, so the
        // priority tickers still come.
        if (r) m_markets = *r;
        // KRW-USDT supplies the dollar rate in apply(), so it is added when the listing lacks it.
        if (std::none_of(m_markets.begin(), m_markets.end(),
                         [](const MarketInfo& m) { return m.market == u"KRW-USDT"; }))
            m_markets.append(
                MarketInfo{QStringLiteral("KRW-USDT"), m_api.getKoreanName(QStringLiteral("KRW-USDT")), {}});
        m_api.fetchTickersThrottled(m_priority, this, [this](QList<UpbitTickerRaw> t) {
            apply(t);
            m_loading = false;
            emit changed();
            // Checked again because the feed may have been switched off while the two requests
            // were running.
            if (m_enabled) subscribe();
            if (m_loadFull && !m_lite) m_fullTimer.start(m_options.fullLoadDelayMs);
        });
    });
}

void MarketTicker::fullLoad() {
    if (m_fullDone) return;
    // Set before the request goes out, so the full load is made once even if that request brings
    // nothing.
    m_fullDone = true;
    m_api.fetchTickersThrottled(m_lite ? QStringList() : marketCodes(), this, [this](auto t) { apply(t); });
    if (m_enabled) subscribe();
    // Lite mode does without polling and lives on the socket alone after this load.
    if (!m_lite && m_enabled) m_poll.start();
}

void MarketTicker::subscribe() {
    if (!m_enabled) return;
    Unsubscribe previous = std::exchange(m_unsub, {});
    // Subscribe before dropping the old set, so the socket never looks idle in between.
    m_unsub =
        m_broker.subscribeUpbitWs(QStringLiteral("ticker"), tickerSocketCodes(m_priority, marketCodes()),
                                  this, [this](const QJsonObject& msg) {
                                      // A later message for the same market replaces the waiting
                                      // one. The timer is not restarted while it runs, so steady
                                      // traffic cannot hold a batch back beyond one interval.
                                      m_pending.insert(msg.value(QLatin1String("code")).toString(), msg);
                                      if (!m_batch.isActive()) m_batch.start();
                                  });
    if (previous) previous();
}

QStringList MarketTicker::marketCodes() const {
    QStringList out;
    for (const MarketInfo& m : m_markets)
        out << m.market;
    return out;
}

void MarketTicker::apply(const QList<UpbitTickerRaw>& tickers) {
    if (tickers.isEmpty()) return;
    // Built once per call, so the market list is not searched again for each ticker.
    QHash<QString, QString> names;
    for (const MarketInfo& m : std::as_const(m_markets))
        names.insert(m.market, m.koreanName);
    for (const UpbitTickerRaw& t : tickers) {
        if (t.market.isEmpty()) continue;
        TickerData d;
        d.market = t.market;
        const QString listed = names.value(t.market);
        const auto old = m_tickers.constFind(t.market);
        // The listed name wins, then the name shown so far, and last the code without its prefix,
        // so KRW-ABC becomes ABC.
        d.koreanName = !listed.isEmpty() ? listed
                       : old != m_tickers.cend() && !old->koreanName.isEmpty()
                           ? old->koreanName
                           : QString(t.market).remove(QStringLiteral("KRW-"));
        d.tradePrice = t.tradePrice.value_or(0);
        d.changeRate = t.signedChangeRate.value_or(0);
        d.changePrice = t.signedChangePrice.value_or(0);
        d.accTradePrice24 = t.accTradePrice24h.value_or(0);
        d.accTradeVolume24 = t.accTradeVolume24h.value_or(0);
        // These three are handed on as they came, while the fields above turn a missing value into
        // 0.
        d.openingPrice = t.openingPrice;
        d.highPrice = t.highPrice;
        d.lowPrice = t.lowPrice;
        // An unknown or missing direction is derived from the sign of the rate: 0.01 gives RISE,
        // -0.01 FALL and 0 EVEN.
        if (t.change == u"RISE" || t.change == u"FALL" || t.change == u"EVEN")
            d.change = t.change;
        else
            d.change = d.changeRate > 0   ? QStringLiteral("RISE")
                       : d.changeRate < 0 ? QStringLiteral("FALL")
                                          : QStringLiteral("EVEN");
        // A ticker without a price keeps the last rate; the 0 put into tradePrice above must not
        // become the dollar rate.
        if (t.market == u"KRW-USDT" && t.tradePrice) m_usdRate = *t.tradePrice;
        m_tickers.insert(t.market, d);
    }
    emit changed();
}

// --- exchange chart feed ----------------------------------------------------------------

UpbitChartFeed::UpbitChartFeed(UpbitWsBroker& broker, UpbitApi& api, QObject* parent)
    : ChartFeed(parent)
    , m_broker(broker)
    , m_api(api) {}

UpbitChartFeed::~UpbitChartFeed() {
    stop();
}

void UpbitChartFeed::stop() {
    if (m_unsub) std::exchange(m_unsub, {})();
    if (m_unsubConn) std::exchange(m_unsubConn, {})();
}

void UpbitChartFeed::configure(const ChartFeedParams& params) {
    if (m_configured && params == m_params) return;
    m_configured = true;
    m_params = params;
    ++m_generation;
    stop();
    m_state = {};
    // Unlike a running feed, this one ends with an empty state, and listeners are told so that the
    // old chart goes away.
    if (!params.enabled || params.market.isEmpty()) {
        emit stateChanged();
        return;
    }
    m_state.isLoading = true;
    m_state.wsStatus = WsStatus::Connecting;
    emit stateChanged();

    // An explicit count wins over the deep history, which wins over the normal display and warm-up
    // length.
    const int count = params.fetchCount > 0   ? params.fetchCount
                      : params.deepObvHistory ? OBV_DEEP_HISTORY
                                              : DISPLAY_COUNT + WARMUP_COUNT;
    // True just when another market was loaded before. The first load and a mere change of
    // timeframe may be answered from the cache.
    const bool invalidate = !m_loadedMarket.isEmpty() && m_loadedMarket != params.market;
    m_loadedMarket = params.market;
    const quint64 gen = m_generation;
    const QString market = params.market;
    m_api.fetchUpbitCandlesCached(
        market, params.timeframe, count, invalidate, this, [this, gen, market](CandleResult r) {
            if (gen != m_generation) return;
            m_state.isLoading = false;
            // After a failure the bars stay empty and the error is set; applyTrade() then ignores
            // trades, as there is no bar to build on.
            if (!r) {
                m_state.error = QStringLiteral("데이터 로딩 실패: ") + r.error().message;
            } else {
                m_state.bars = *r;
                m_state.barsMarket = market;
                if (!m_state.bars.empty()) m_state.latestBar = m_state.bars.back();
            }
            emit stateChanged();
        });
    m_unsub = m_broker.subscribeUpbitTrade(market, this, [this](const QJsonObject& t) { applyTrade(t); });
    m_unsubConn = m_broker.subscribeUpbitWsConnection(this, [this](bool connected) {
        // A report of no connection leaves Connecting as it is and turns other states into
        // Disconnected, so the first attempt does not show up as a loss.
        const WsStatus s = connected                                  ? WsStatus::Connected
                           : m_state.wsStatus == WsStatus::Connecting ? WsStatus::Connecting
                                                                      : WsStatus::Disconnected;
        if (s == m_state.wsStatus) return;
        m_state.wsStatus = s;
        emit stateChanged();
    });
}

void UpbitChartFeed::applyTrade(const QJsonObject& trade) {
    // Trades that arrive before the history are dropped, because there is no last bar to update.
    if (!m_state.latestBar || m_state.bars.empty()) return;
    if (trade.value(QLatin1String("code")).toString() != m_params.market) return;
    const auto price = coerceFiniteNumber(trade.value(QLatin1String("trade_price")));
    const auto volume = coerceFiniteNumber(trade.value(QLatin1String("trade_volume")));
    const auto ms = coerceFiniteNumber(trade.value(QLatin1String("trade_timestamp")));
    // Price and time are needed to place a trade in a bar. Without a volume it still moves the
    // price and adds 0.
    if (!price || !ms) return;
    const std::int64_t bucket = getCandleStart(std::int64_t(*ms), m_params.timeframe);
    // A reference into the state, so the changes below are stored in latestBar. The loaded list in
    // m_state.bars is left as it was, and listeners follow the live bar through the signals.
    OHLCVBar& last = *m_state.latestBar;
    // A trade in the bar's own period widens it. With high 105, low 99 and volume 2, a trade of
    // 0.5 at 106 gives high and close 106, low 99 and volume 2.5.
    if (bucket == last.time) {
        last.close = *price;
        last.high = std::max(last.high, *price);
        last.low = std::min(last.low, *price);
        last.volume += volume.value_or(0);
        emit tickUpdate(last);
    } else if (bucket > last.time) {
        // The first trade of a later period opens a bar with its price in the four price fields.
        // Periods without a trade in between get no bar, and a trade older than the last bar
        // matches neither branch and is ignored.
        last = OHLCVBar{bucket, *price, *price, *price, *price, volume.value_or(0)};
        emit newCandle(last);
    }
}

} // namespace kx
