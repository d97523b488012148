#include "exchange-sim/model/MarketHistory.h"

#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace kx::sim {

namespace {
template <typename T> auto lastBefore(const std::vector<std::pair<std::int64_t, T>>& v, std::int64_t t) {
    // Entries are sorted by time; the last one strictly before `t` is in force at `t`.
    auto it =
        std::lower_bound(v.begin(), v.end(), t,
                         [](const std::pair<std::int64_t, T>& e, std::int64_t x) { return e.first < x; });
    return it == v.begin() ? v.end() : it - 1;
}

template <typename T> void insertSorted(std::vector<std::pair<std::int64_t, T>>& v, std::int64_t t, T value) {
    auto it =
        std::upper_bound(v.begin(), v.end(), t,
                         [](std::int64_t x, const std::pair<std::int64_t, T>& e) { return x < e.first; });
    v.insert(it, {t, value});
}

template <typename T>
bool anyIn(const std::vector<std::pair<std::int64_t, T>>& v, std::int64_t from, std::int64_t to) {
    auto it =
        std::lower_bound(v.begin(), v.end(), from,
                         [](const std::pair<std::int64_t, T>& e, std::int64_t x) { return e.first < x; });
    return it != v.end() && it->first < to;
}
} // namespace

double MarketEvents::shiftAt(std::int64_t timeMs) const {
    const auto it = lastBefore(shifts, timeMs);
    return it == shifts.end() ? 0.0 : it->second;
}

bool MarketEvents::haltedAt(std::int64_t timeMs) const {
    const auto it = lastBefore(halts, timeMs);
    return it != halts.end() && it->second;
}

double MarketEvents::rateAt(std::int64_t minuteStartMs, double fallback) const {
    const auto it = lastBefore(rates, minuteStartMs + 1);
    return it == rates.end() ? fallback : it->second;
}

bool MarketEvents::touches(std::int64_t fromMs, std::int64_t toMs) const {
    if (anyIn(shifts, fromMs, toMs) || anyIn(halts, fromMs, toMs)) return true;
    auto it = std::lower_bound(trades.begin(), trades.end(), fromMs,
                               [](const ScriptedTrade& e, std::int64_t x) { return e.timeMs < x; });
    return it != trades.end() && it->timeMs < toMs;
}

MarketHistory::MarketHistory(int index, const MarketSpec& spec, const PathModel& model, SharedCaches& caches,
                             double defaultRate)
    : m_index(index)
    , m_spec(spec)
    , m_model(model)
    , m_caches(caches)
    , m_defaultRate(defaultRate) {}

namespace {
MinuteContext contextOf(const MarketSpec& spec, std::uint64_t seed, const DayMinutes& d, int minuteOfDay) {
    const DayShape& s = d.shape;
    const auto i = std::size_t(minuteOfDay);
    MinuteContext c;
    c.market = &spec;
    c.seed = seed;
    c.minute = s.header.day * kMinutesPerDay + minuteOfDay;
    c.b0 = s.boundary[i];
    c.b1 = s.boundary[i + 1];
    c.sigma = double(s.sigma[i]);
    c.dayHi = s.header.hi;
    c.dayLo = s.header.lo;
    c.hiAnchor = minuteOfDay == s.header.hiMinute;
    c.loAnchor = minuteOfDay == s.header.loMinute;
    return c;
}

void buildDay(const MarketSpec& spec, const PathModel& model, const MarketEvents& ev, double defaultRate,
              std::int64_t day, DayMinutes& out) {
    model.expandDay(spec, model.dayHeader(spec, day), out.shape);
    const std::int64_t firstMinute = day * kMinutesPerDay;
    for (int i = 0; i < kMinutesPerDay; ++i) {
        MinuteContext c = contextOf(spec, model.seed(), out, i);
        const double rate = ev.rateAt((firstMinute + i) * kMsPerMinute, defaultRate);
        c.lambda = rate * 60.0 * out.shape.header.activity * double(out.shape.activity[std::size_t(i)]);
        out.minutes[std::size_t(i)] = drawMinute(c);
    }
}

// A finished day with nothing scripted in it: its minutes' natural candles, by hour.
DayHours cleanDayHours(const MarketSpec& spec, const PathModel& model, const MarketEvents& ev,
                       double defaultRate, std::int64_t day, double shift) {
    auto d = std::make_unique<DayMinutes>();
    buildDay(spec, model, ev, defaultRate, day, *d);
    DayHours h;
    for (int i = 0; i < kMinutesPerDay; ++i)
        h[std::size_t(i / 60)].append(
            naturalCandle(contextOf(spec, model.seed(), *d, i), d->minutes[std::size_t(i)], shift));
    return h;
}

} // namespace

std::shared_ptr<const DayMinutes> MarketHistory::dayMinutes(std::int64_t day) {
    if (auto hit = m_caches.days.find(key(day))) return hit;
    auto d = std::make_shared<DayMinutes>();
    buildDay(m_spec, m_model, m_events, m_defaultRate, day, *d);
    m_caches.days.put(key(day), d);
    return d;
}

MinuteContext MarketHistory::context(const DayMinutes& d, int minuteOfDay) const {
    return contextOf(m_spec, m_model.seed(), d, minuteOfDay);
}

bool MarketHistory::clean(std::int64_t minute) const {
    const std::int64_t start = minute * kMsPerMinute;
    if (m_events.empty()) return true;
    return !m_events.touches(start, start + kMsPerMinute) && !m_events.haltedAt(start);
}

bool MarketHistory::cleanDay(std::int64_t day) const {
    const std::int64_t start = day * kMsPerDay;
    return m_events.empty() || (!m_events.touches(start, start + kMsPerDay) && !m_events.haltedAt(start));
}

std::shared_ptr<const std::vector<Trade>> MarketHistory::minuteTrades(std::int64_t minute) {
    if (auto hit = m_caches.minutes.find(key(minute))) return hit;
    auto out = std::make_shared<std::vector<Trade>>();
    const std::int64_t start = minute * kMsPerMinute;
    if (start >= listedMs()) {
        const std::int64_t day = floorDiv(minute, kMinutesPerDay);
        const auto d = dayMinutes(day);
        const int i = int(minute - day * kMinutesPerDay);
        const MinuteContext c = context(*d, i);
        const MarketEvents& ev = m_events;
        naturalTrades(
            c, d->minutes[std::size_t(i)], [&ev](std::int64_t t) { return ev.shiftAt(t); },
            [&ev](std::int64_t t) { return !ev.haltedAt(t); }, *out);
        // Scripted trades follow the natural ones of the same millisecond.
        auto it = std::lower_bound(ev.trades.begin(), ev.trades.end(), start,
                                   [](const ScriptedTrade& e, std::int64_t x) { return e.timeMs < x; });
        for (; it != ev.trades.end() && it->timeMs < start + kMsPerMinute; ++it)
            out->push_back(Trade{it->timeMs, it->price, it->volume, it->bid, 0});
        std::stable_sort(out->begin(), out->end(),
                         [](const Trade& a, const Trade& b) { return a.timeMs < b.timeMs; });
        std::int64_t prev = -1;
        std::int64_t k = 0;
        for (Trade& t : *out) {
            k = t.timeMs == prev ? k + 1 : 0;
            prev = t.timeMs;
            t.seq = t.timeMs * 1000 + std::min<std::int64_t>(k, 999);
        }
    }
    m_caches.minutes.put(key(minute), out);
    return out;
}

Candle MarketHistory::minuteCandle(std::int64_t minute, std::int64_t nowMs) {
    const std::int64_t start = minute * kMsPerMinute;
    if (start > nowMs || start < listedMs()) return {};
    const bool finished = start + kMsPerMinute - 1 <= nowMs;
    if (finished && clean(minute)) {
        const std::int64_t day = floorDiv(minute, kMinutesPerDay);
        const auto d = dayMinutes(day);
        const int i = int(minute - day * kMinutesPerDay);
        return naturalCandle(context(*d, i), d->minutes[std::size_t(i)], m_events.shiftAt(start));
    }
    Candle c;
    for (const Trade& t : *minuteTrades(minute)) {
        if (t.timeMs > nowMs) break;
        c.addTrade(t);
    }
    return c;
}

Candle MarketHistory::range(std::int64_t fromMs, std::int64_t toMs, std::int64_t nowMs) {
    Candle c;
    std::int64_t t =
        std::max(floorDiv(fromMs, kMsPerMinute), floorDiv(listedMs(), kMsPerMinute)) * kMsPerMinute;
    const std::int64_t end = std::min(toMs, (floorDiv(nowMs, kMsPerMinute) + 1) * kMsPerMinute);
    while (t < end) {
        if (t % kMsPerHour == 0 && t + kMsPerHour <= end && t + kMsPerHour - 1 <= nowMs) {
            c.append(hourCandle(t / kMsPerHour, nowMs));
            t += kMsPerHour;
        } else {
            c.append(minuteCandle(t / kMsPerMinute, nowMs));
            t += kMsPerMinute;
        }
    }
    return c;
}

Candle MarketHistory::hourCandle(std::int64_t hour, std::int64_t nowMs) {
    if (auto hit = m_caches.hours.find(key(hour))) return *hit;
    Candle c;
    for (std::int64_t m = hour * 60; m < hour * 60 + 60; ++m)
        c.append(minuteCandle(m, nowMs));
    m_caches.hours.put(key(hour), std::make_shared<Candle>(c));
    return c;
}

Candle MarketHistory::day(std::int64_t day, std::int64_t nowMs) {
    const std::int64_t start = day * kMsPerDay;
    const bool finished = start + kMsPerDay - 1 <= nowMs;
    if (finished) {
        const auto it = m_finishedDays.find(day);
        if (it != m_finishedDays.end()) return it->second;
    }
    const Candle c = range(start, start + kMsPerDay, nowMs);
    if (finished) m_finishedDays.emplace(day, c);
    return c;
}

std::pair<Units, Units> MarketHistory::dayHighLow(std::int64_t day, std::int64_t nowMs) {
    const std::int64_t start = day * kMsPerDay;
    if (start < listedMs()) return {0, 0};
    const auto cached = m_finishedDays.find(day);
    const bool finished = start + kMsPerDay - 1 <= nowMs;
    if (cached == m_finishedDays.end() && finished && cleanDay(day)) {
        // The day's extremes are pinned in its header and realised by a buy at the top
        // and a sell at the bottom.
        const DayHeader h = m_model.dayHeader(m_spec, day);
        const double s = m_events.shiftAt(start);
        return {tradePrice(m_spec.quote, h.hi + s, m_spec.halfSpread, true),
                tradePrice(m_spec.quote, h.lo + s, m_spec.halfSpread, false)};
    }
    const Candle c = this->day(day, nowMs);
    return {c.high, c.low};
}

void MarketHistory::prefetchDays(std::int64_t first, std::int64_t last, std::int64_t nowMs) {
    first = std::max(first, m_spec.listedDay);
    last = std::min(last, floorDiv(nowMs + 1, kMsPerDay) - 1);
    std::vector<std::int64_t> todo;
    for (std::int64_t d = first; d <= last; ++d)
        if (!m_finishedDays.count(d) && cleanDay(d)) todo.push_back(d);
    if (todo.size() < 8) return;
    MarketEvents rates;
    rates.rates = m_events.rates;
    std::vector<double> shifts;
    for (std::int64_t d : todo)
        shifts.push_back(m_events.shiftAt(d * kMsPerDay));
    std::vector<DayHours> out(todo.size());
    std::vector<std::size_t> index(todo.size());
    std::iota(index.begin(), index.end(), 0);
    QtConcurrent::blockingMap(index, [&](std::size_t k) {
        out[k] = cleanDayHours(m_spec, m_model, rates, m_defaultRate, todo[k], shifts[k]);
    });
    for (std::size_t k = 0; k < todo.size(); ++k) {
        Candle dayCandle;
        for (std::size_t h = 0; h < 24; ++h) {
            m_caches.hours.put(key(todo[k] * 24 + std::int64_t(h)), std::make_shared<Candle>(out[k][h]));
            dayCandle.append(out[k][h]);
        }
        m_finishedDays.emplace(todo[k], dayCandle);
    }
}

std::pair<std::pair<Units, std::int64_t>, std::pair<Units, std::int64_t>>
MarketHistory::range52(std::int64_t day, std::int64_t nowMs) {
    if (m_rangeDay != day) {
        m_rangeDay = day;
        m_range52 = {0, 0};
        for (std::int64_t d = day - 364; d < day; ++d) {
            const auto [hi, lo] = dayHighLow(d, nowMs);
            if (hi == 0) continue;
            if (m_range52.first == 0 || hi > m_range52.first) {
                m_range52.first = hi;
                m_range52Days.first = d;
            }
            if (m_range52.second == 0 || lo < m_range52.second) {
                m_range52.second = lo;
                m_range52Days.second = d;
            }
        }
    }
    return {{m_range52.first, m_range52Days.first}, {m_range52.second, m_range52Days.second}};
}

std::optional<Trade> MarketHistory::lastTradeAtOrBefore(std::int64_t timeMs, int lookbackDays) {
    const std::int64_t limit = std::max(listedMs(), timeMs - std::int64_t(lookbackDays) * kMsPerDay);
    std::int64_t minute = floorDiv(timeMs, kMsPerMinute);
    while (minute * kMsPerMinute >= limit) {
        // Skip whole empty days (a long halt) without walking their minutes.
        const std::int64_t day = floorDiv(minute, kMinutesPerDay);
        if (minute == day * kMinutesPerDay + kMinutesPerDay - 1 &&
            day * kMsPerDay + kMsPerDay - 1 <= timeMs && this->day(day, timeMs).empty()) {
            minute = day * kMinutesPerDay - 1;
            continue;
        }
        const auto trades = minuteTrades(minute);
        for (auto it = trades->rbegin(); it != trades->rend(); ++it)
            if (it->timeMs <= timeMs) return *it;
        --minute;
    }
    return std::nullopt;
}

std::vector<Trade> MarketHistory::tradesBefore(std::int64_t fromMs, std::int64_t toMs, std::int64_t beforeSeq,
                                               int count) {
    std::vector<Trade> out;
    fromMs = std::max(fromMs, listedMs());
    for (std::int64_t minute = floorDiv(toMs, kMsPerMinute);
         minute * kMsPerMinute + kMsPerMinute > fromMs && int(out.size()) < count; --minute) {
        const auto trades = minuteTrades(minute);
        for (auto it = trades->rbegin(); it != trades->rend() && int(out.size()) < count; ++it) {
            if (it->timeMs > toMs || it->seq >= beforeSeq) continue;
            if (it->timeMs < fromMs) break;
            out.push_back(*it);
        }
    }
    return out;
}

double MarketHistory::logMidAt(std::int64_t timeMs) {
    const std::int64_t minute = floorDiv(timeMs, kMsPerMinute);
    const std::int64_t day = floorDiv(minute, kMinutesPerDay);
    const auto d = dayMinutes(day);
    const auto i = std::size_t(minute - day * kMinutesPerDay);
    const double f = double(timeMs - minute * kMsPerMinute) / double(kMsPerMinute);
    const double natural = d->shape.boundary[i] + (d->shape.boundary[i + 1] - d->shape.boundary[i]) * f;
    return natural + m_events.shiftAt(timeMs + 1);
}

void MarketHistory::forgetFrom(std::int64_t timeMs, bool days) {
    const std::int64_t minute = floorDiv(timeMs, kMsPerMinute);
    const std::int64_t day = floorDiv(minute, kMinutesPerDay);
    const std::uint64_t mine = std::uint64_t(m_index) << 40;
    const std::uint64_t mask = ~((std::uint64_t(1) << 40) - 1);
    m_caches.minutes.eraseIf(
        [&](std::uint64_t k) { return (k & mask) == mine && std::int64_t(k ^ mine) >= minute; });
    m_caches.hours.eraseIf(
        [&](std::uint64_t k) { return (k & mask) == mine && std::int64_t(k ^ mine) >= day; });
    if (days)
        m_caches.days.eraseIf(
            [&](std::uint64_t k) { return (k & mask) == mine && std::int64_t(k ^ mine) >= day; });
    for (auto it = m_finishedDays.begin(); it != m_finishedDays.end();)
        it = it->first >= day ? m_finishedDays.erase(it) : std::next(it);
}

void MarketHistory::addTrade(const ScriptedTrade& t, bool moveMarket) {
    if (moveMarket) {
        // The natural path continues from the scripted price instead of snapping back.
        const double natural = logMidAt(t.timeMs) - m_events.shiftAt(t.timeMs + 1);
        insertSorted(m_events.shifts, t.timeMs, std::log(toDouble(t.price)) - natural);
    }
    auto it = std::upper_bound(m_events.trades.begin(), m_events.trades.end(), t.timeMs,
                               [](std::int64_t x, const ScriptedTrade& e) { return x < e.timeMs; });
    m_events.trades.insert(it, t);
    forgetFrom(t.timeMs, false);
}

void MarketHistory::setHalted(std::int64_t atMs, bool halted) {
    insertSorted(m_events.halts, atMs, halted);
    forgetFrom(atMs, false);
}

void MarketHistory::setRate(std::int64_t fromMinuteMs, double tradesPerSecond) {
    insertSorted(m_events.rates, fromMinuteMs, tradesPerSecond);
    forgetFrom(fromMinuteMs, true);
}

void MarketHistory::clearEvents() {
    m_events = MarketEvents{};
    forgetFrom(listedMs(), true);
    m_finishedDays.clear();
}

} // namespace kx::sim
