#pragma once
// Everything one market has traded, past and present, computed on demand from the
// model and the scripted events, with caches for the days and minutes asked for.
// Single-threaded: owned and used by the exchange on its thread.

#include "exchange-sim/model/Candle.h"
#include "exchange-sim/model/LruCache.h"
#include "exchange-sim/model/MinuteModel.h"
#include "exchange-sim/model/PathModel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kx::sim {

struct DayMinutes {
    DayShape shape;
    std::array<MinuteRecord, kMinutesPerDay> minutes;
};

// Hour candles of a day, as computed off the main thread for finished days.
using DayHours = std::array<Candle, 24>;
inline constexpr std::int64_t kMsPerHour = 60 * kMsPerMinute;

// Caches shared by all markets, so the memory bound is global.
struct SharedCaches {
    LruCache<std::uint64_t, DayMinutes> days{384};
    // Candles of finished hours: long pages, day candles and the 24-hour ticker window are
    // folded from these rather than from minutes. Finished hours never change (anything
    // scripted happens at "now" or later).
    LruCache<std::uint64_t, Candle> hours{131072};
    LruCache<std::uint64_t, std::vector<Trade>> minutes{512};
};

struct ScriptedTrade {
    std::int64_t timeMs = 0;
    Units price = 0;
    Units volume = 0;
    bool bid = true;
};

// Changes made through the control interface. Each change applies to natural trades
// strictly after its time.
struct MarketEvents {
    std::vector<ScriptedTrade> trades;                   // by time; ties keep their order
    std::vector<std::pair<std::int64_t, double>> shifts; // log shift of the natural path
    std::vector<std::pair<std::int64_t, bool>> halts;    // natural trading halted or resumed
    std::vector<std::pair<std::int64_t, double>> rates;  // trades per second from a minute on

    double shiftAt(std::int64_t timeMs) const;
    bool haltedAt(std::int64_t timeMs) const;
    double rateAt(std::int64_t minuteStartMs, double fallback) const;
    // Whether anything changes inside [fromMs, toMs).
    bool touches(std::int64_t fromMs, std::int64_t toMs) const;
    bool empty() const { return trades.empty() && shifts.empty() && halts.empty() && rates.empty(); }
};

class MarketHistory {
public:
    MarketHistory(int index, const MarketSpec& spec, const PathModel& model, SharedCaches& caches,
                  double defaultRate);

    int index() const { return m_index; }
    const MarketSpec& spec() const { return m_spec; }
    std::int64_t listedMs() const { return m_spec.listedDay * kMsPerDay; }
    const MarketEvents& events() const { return m_events; }
    double defaultRate() const { return m_defaultRate; }

    // Candles count the trades up to and including `nowMs`.
    Candle minuteCandle(std::int64_t minute, std::int64_t nowMs);
    Candle range(std::int64_t fromMs, std::int64_t toMs, std::int64_t nowMs); // whole minutes
    Candle day(std::int64_t day, std::int64_t nowMs);
    // High and low of a finished day, from the day's header when nothing scripted touched it.
    std::pair<Units, Units> dayHighLow(std::int64_t day, std::int64_t nowMs);
    // Highest and lowest price of the 364 days before `day`, with the days they were made
    // on; {0, 0} when there was no trade.
    std::pair<std::pair<Units, std::int64_t>, std::pair<Units, std::int64_t>> range52(std::int64_t day,
                                                                                      std::int64_t nowMs);
    // Computes the finished days of [first, last] that are not known yet on all cores, so
    // long pages of day, week and month candles do not wait on one core.
    void prefetchDays(std::int64_t first, std::int64_t last, std::int64_t nowMs);

    // Every trade of the minute (also those after "now"), sequence ids set.
    std::shared_ptr<const std::vector<Trade>> minuteTrades(std::int64_t minute);
    // The last trade at or before `timeMs`, looking back at most `lookbackDays`.
    std::optional<Trade> lastTradeAtOrBefore(std::int64_t timeMs, int lookbackDays = 400);
    // Up to `count` trades, newest first, with time in [fromMs, toMs] and seq < beforeSeq.
    std::vector<Trade> tradesBefore(std::int64_t fromMs, std::int64_t toMs, std::int64_t beforeSeq,
                                    int count);

    // Log mid of the natural path at a time, with the current shift.
    double logMidAt(std::int64_t timeMs);

    // Control. Times are at or after the simulator's "now".
    void addTrade(const ScriptedTrade& t, bool moveMarket);
    void setHalted(std::int64_t atMs, bool halted);
    void setRate(std::int64_t fromMinuteMs, double tradesPerSecond);
    void clearEvents();

private:
    std::shared_ptr<const DayMinutes> dayMinutes(std::int64_t day);
    // Candle of a finished hour (epoch hour index).
    Candle hourCandle(std::int64_t hour, std::int64_t nowMs);
    MinuteContext context(const DayMinutes& d, int minuteOfDay) const;
    bool clean(std::int64_t minute) const;
    bool cleanDay(std::int64_t day) const;
    std::uint64_t key(std::int64_t v) const { return (std::uint64_t(m_index) << 40) ^ std::uint64_t(v); }
    void forgetFrom(std::int64_t timeMs, bool days);

    int m_index;
    MarketSpec m_spec;
    const PathModel& m_model;
    SharedCaches& m_caches;
    double m_defaultRate;
    MarketEvents m_events;
    std::unordered_map<std::int64_t, Candle> m_finishedDays;
    std::int64_t m_rangeDay = -1; // the day the cached 52-week range was computed for
    std::pair<Units, Units> m_range52{0, 0};
    std::pair<std::int64_t, std::int64_t> m_range52Days{0, 0};
};

} // namespace kx::sim
