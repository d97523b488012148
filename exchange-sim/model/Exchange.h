#pragma once
// The simulated exchange's state: every market's history, the clock, and the live
// stream that hands each trade, in time order across markets, to a listener (the
// WebSocket hub) as the clock passes it. Tickers and order books are derived from the
// same trades, so REST answers and streamed messages always agree.
// Single-threaded: everything runs on the thread that owns the exchange.

#include "core/util/Clock.h"
#include "exchange-sim/model/MarketHistory.h"

#include <QString>
#include <QStringView>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kx::sim {

struct ExchangeOptions {
    std::uint64_t seed = 1;
    double defaultRate = 2.0;                      // natural trades per second per market
    std::vector<std::pair<QString, double>> rates; // per-market overrides
    int syntheticMarkets = 0;
    std::int64_t startMs = 0; // where the clock started; two listings are placed before it
};

struct TickerData {
    Trade last;     // the latest trade
    Units open = 0; // today's (UTC) first trade, or the latest price before it
    Units high = 0;
    Units low = 0;
    Units prevClose = 0;  // the last trade of the previous UTC day
    Int128 accVolume = 0; // today
    Int128 accVolumeBid = 0;
    double accTurnover = 0;
    Int128 volume24h = 0;
    double turnover24h = 0;
    Units high52 = 0;
    Units low52 = 0;
    std::int64_t high52Day = 0; // days since the epoch
    std::int64_t low52Day = 0;
};

struct BookLevel {
    Units askPrice = 0;
    Units bidPrice = 0;
    Units askSize = 0; // base asset, 1e-8 units
    Units bidSize = 0;
};

struct OrderBook {
    std::vector<BookLevel> levels; // best first
    Units totalAsk = 0;
    Units totalBid = 0;
    std::int64_t timestamp = 0;
};

class LiveListener {
public:
    virtual ~LiveListener() = default;
    virtual void onTrade(int market, const Trade& t) = 0;
};

class Exchange {
public:
    Exchange(const ExchangeOptions& options, const Clock& clock);

    std::int64_t nowMs() const { return m_clock.nowMs(); }
    std::int64_t startMs() const { return m_options.startMs; }
    std::uint64_t seed() const { return m_options.seed; }
    int marketCount() const { return int(m_markets.size()); }
    const MarketSpec& spec(int i) const { return m_markets[std::size_t(i)]->spec(); }
    MarketHistory& market(int i) { return *m_markets[std::size_t(i)]; }
    // Index of a listed market (exact code), or -1.
    int find(QStringView code) const;
    bool listed(int i) const { return spec(i).listedDay * kMsPerDay <= nowMs(); }

    void setListener(LiveListener* l) { m_listener = l; }
    // Hands every trade up to "now" to the listener. With `stream` false the emission
    // point jumps to "now" without telling anyone (a large jump of the virtual clock).
    void catchUp(bool stream = true);
    // Time of the earliest trade not yet emitted, at most `horizonMs` ahead.
    std::int64_t nextTradeMs(std::int64_t horizonMs = 1000);

    // As of the last emitted trade; call catchUp() first for "now".
    std::optional<TickerData> ticker(int market);
    std::optional<Trade> lastTrade(int market);
    OrderBook book(int market, int depth);
    // The book as it stood right after `t`.
    OrderBook bookAfter(int market, const Trade& t, int depth);

    // Control; times are "now" unless stated.
    void addTrade(int market, Units price, Units volume, bool bid, std::int64_t atMs);
    void setHalted(int market, bool halted);
    void setRate(int market, double tradesPerSecond);
    void reset();
    // Default volume of a scripted trade at `price`.
    Units typicalVolume(int market, Units price) const;

private:
    struct Emission {
        bool ready = false;
        std::int64_t minute = 0;
        std::int64_t lastSeq = -1;
        Candle partial; // emitted trades of `minute`
        std::optional<Trade> last;
    };
    struct TickerBase {
        std::int64_t minute = -1;
        Candle today;                // trades of the UTC day before `minute`
        Candle window;               // the 1439 minutes before `minute`
        std::optional<Trade> before; // last trade before `minute`
        std::optional<Units> prevClose;
        Units high52 = 0;
        Units low52 = 0;
        std::int64_t high52Day = 0;
        std::int64_t low52Day = 0;
    };

    void resync(int market, std::int64_t toMs);
    void dispatch(int market, const Trade& t);
    const TickerBase& tickerBase(int market, std::int64_t minute);

    ExchangeOptions m_options;
    const Clock& m_clock;
    PathModel m_model;
    SharedCaches m_caches;
    std::vector<std::unique_ptr<MarketHistory>> m_markets;
    std::vector<Emission> m_emission;
    std::vector<TickerBase> m_tickerBase;
    LiveListener* m_listener = nullptr;
};

} // namespace kx::sim
