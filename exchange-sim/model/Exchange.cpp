#include "exchange-sim/model/Exchange.h"

#include "exchange-sim/model/Random.h"

#include <algorithm>
#include <cmath>

namespace kx::sim {

namespace {
std::int64_t minuteOf(std::int64_t ms) {
    return floorDiv(ms, kMsPerMinute);
}
} // namespace

Exchange::Exchange(const ExchangeOptions& options, const Clock& clock)
    : m_options(options)
    , m_clock(clock)
    , m_model(options.seed) {
    const auto catalog = buildCatalog(options.syntheticMarkets, floorDiv(options.startMs, kMsPerDay));
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        double rate = options.defaultRate;
        for (const auto& [code, r] : options.rates)
            if (code == catalog[i].code) rate = r;
        m_markets.push_back(std::make_unique<MarketHistory>(int(i), catalog[i], m_model, m_caches, rate));
    }
    m_emission.resize(m_markets.size());
    m_tickerBase.resize(m_markets.size());
}

int Exchange::find(QStringView code) const {
    for (std::size_t i = 0; i < m_markets.size(); ++i)
        if (m_markets[i]->spec().code == code) return listed(int(i)) ? int(i) : -1;
    return -1;
}

void Exchange::resync(int i, std::int64_t toMs) {
    Emission& e = m_emission[std::size_t(i)];
    MarketHistory& m = market(i);
    e = Emission{};
    e.ready = true;
    e.minute = minuteOf(toMs);
    e.lastSeq = e.minute * kMsPerMinute * 1000 - 1;
    for (const Trade& t : *m.minuteTrades(e.minute)) {
        if (t.timeMs > toMs) break;
        e.partial.addTrade(t);
        e.lastSeq = t.seq;
        e.last = t;
    }
    if (!e.last) e.last = m.lastTradeAtOrBefore(toMs);
}

void Exchange::dispatch(int i, const Trade& t) {
    Emission& e = m_emission[std::size_t(i)];
    const std::int64_t minute = minuteOf(t.timeMs);
    if (minute != e.minute) {
        e.minute = minute;
        e.partial = Candle{};
    }
    e.partial.addTrade(t);
    e.lastSeq = t.seq;
    e.last = t;
    if (m_listener) m_listener->onTrade(i, t);
}

void Exchange::catchUp(bool stream) {
    const std::int64_t to = nowMs();
    const int n = marketCount();
    std::int64_t from = minuteOf(to);
    for (int i = 0; i < n; ++i) {
        Emission& e = m_emission[std::size_t(i)];
        if (!e.ready || !stream) {
            resync(i, to);
            continue;
        }
        from = std::min(from, e.minute);
    }
    if (!stream) return;

    struct Pending {
        std::int64_t time;
        int market;
        std::int64_t seq;
        const Trade* trade;
    };
    std::vector<Pending> pending;
    for (std::int64_t minute = from; minute <= minuteOf(to); ++minute) {
        pending.clear();
        std::vector<std::shared_ptr<const std::vector<Trade>>> hold;
        for (int i = 0; i < n; ++i) {
            Emission& e = m_emission[std::size_t(i)];
            if (minute * kMsPerMinute < market(i).listedMs()) continue;
            auto trades = market(i).minuteTrades(minute);
            auto it = std::upper_bound(trades->begin(), trades->end(), e.lastSeq,
                                       [](std::int64_t s, const Trade& t) { return s < t.seq; });
            for (; it != trades->end() && it->timeMs <= to; ++it)
                pending.push_back(Pending{it->timeMs, i, it->seq, &*it});
            hold.push_back(std::move(trades));
        }
        std::sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
            return a.time != b.time       ? a.time < b.time
                   : a.market != b.market ? a.market < b.market
                                          : a.seq < b.seq;
        });
        for (const Pending& p : pending)
            dispatch(p.market, *p.trade);
    }
    const std::int64_t last = minuteOf(to);
    for (Emission& e : m_emission) {
        if (e.minute < last) {
            e.minute = last;
            e.partial = Candle{};
        }
    }
}

std::int64_t Exchange::nextTradeMs(std::int64_t horizonMs) {
    const std::int64_t now = nowMs();
    std::int64_t best = now + horizonMs;
    for (int i = 0; i < marketCount(); ++i) {
        const Emission& e = m_emission[std::size_t(i)];
        for (std::int64_t minute = std::max(e.minute, minuteOf(now)); minute <= minuteOf(best); ++minute) {
            if (minute * kMsPerMinute < market(i).listedMs()) continue;
            const auto trades = market(i).minuteTrades(minute);
            const auto it = std::upper_bound(trades->begin(), trades->end(), e.lastSeq,
                                             [](std::int64_t s, const Trade& t) { return s < t.seq; });
            if (it != trades->end()) {
                best = std::min(best, it->timeMs);
                break;
            }
        }
    }
    return best;
}

const Exchange::TickerBase& Exchange::tickerBase(int i, std::int64_t minute) {
    TickerBase& b = m_tickerBase[std::size_t(i)];
    if (b.minute == minute) return b;
    MarketHistory& m = market(i);
    const std::int64_t now = nowMs();
    b = TickerBase{};
    b.minute = minute;
    const std::int64_t dayStartMinute = floorDiv(minute, kMinutesPerDay) * kMinutesPerDay;
    b.window = m.range((minute - (kMinutesPerDay - 1)) * kMsPerMinute, minute * kMsPerMinute, now);
    b.today = m.range(dayStartMinute * kMsPerMinute, minute * kMsPerMinute, now);
    b.before = m.lastTradeAtOrBefore(minute * kMsPerMinute - 1);
    if (const auto prev = m.lastTradeAtOrBefore(dayStartMinute * kMsPerMinute - 1)) b.prevClose = prev->price;

    const auto [high, low] = m.range52(floorDiv(minute, kMinutesPerDay), now);
    b.high52 = high.first;
    b.high52Day = high.second;
    b.low52 = low.first;
    b.low52Day = low.second;
    return b;
}

std::optional<Trade> Exchange::lastTrade(int i) {
    Emission& e = m_emission[std::size_t(i)];
    if (!e.ready) resync(i, nowMs());
    return e.last;
}

std::optional<TickerData> Exchange::ticker(int i) {
    Emission& e = m_emission[std::size_t(i)];
    if (!e.ready) resync(i, nowMs());
    if (!e.last) return std::nullopt;
    const TickerBase& b = tickerBase(i, e.minute);
    TickerData d;
    d.last = *e.last;
    Candle today = b.today;
    today.append(e.partial);
    if (today.empty()) {
        d.open = d.high = d.low = d.last.price;
    } else {
        d.open = today.open;
        d.high = today.high;
        d.low = today.low;
    }
    d.prevClose = b.prevClose.value_or(today.empty() ? d.last.price : today.open);
    d.accVolume = today.volume;
    d.accVolumeBid = today.volumeBid;
    d.accTurnover = today.turnover;
    Candle window = b.window;
    window.append(e.partial);
    d.volume24h = window.volume;
    d.turnover24h = window.turnover;
    const std::int64_t todayIndex = floorDiv(e.minute, kMinutesPerDay);
    d.high52 = b.high52;
    d.low52 = b.low52;
    d.high52Day = b.high52Day;
    d.low52Day = b.low52Day;
    if (d.high52 == 0 || d.high >= d.high52) {
        d.high52 = d.high;
        d.high52Day = todayIndex;
    }
    if (d.low52 == 0 || d.low <= d.low52) {
        d.low52 = d.low;
        d.low52Day = todayIndex;
    }
    return d;
}

OrderBook Exchange::book(int i, int depth) {
    const auto last = lastTrade(i);
    if (!last) return {};
    OrderBook b = bookAfter(i, *last, depth);
    b.timestamp = nowMs();
    return b;
}

OrderBook Exchange::bookAfter(int i, const Trade& t, int depth) {
    const MarketSpec& m = spec(i);
    OrderBook b;
    b.timestamp = t.timeMs;
    const double p = toDouble(t.price);
    const Units tick = tickAt(m.quote, p);
    const auto spreadTicks =
        std::max<Units>(1, Units(std::llround(2 * m.halfSpread * p * kUnitScaleD / double(tick))));
    // The side the trade took from keeps the traded price at its top.
    Units bestAsk = t.bid ? t.price : roundUp(m.quote, toDouble(t.price + spreadTicks * tick));
    Units bestBid =
        t.bid ? roundDown(m.quote, toDouble(std::max<Units>(tick, t.price - spreadTicks * tick))) : t.price;
    if (bestBid >= bestAsk) bestBid = stepDown(m.quote, bestAsk);

    Rng g(m_options.seed, m.salt, Stream::Book, floorDiv(b.timestamp, 250), t.seq);
    const double baseSize = m.meanNotional * 1.5 / p;
    Units ask = bestAsk;
    Units bidPrice = bestBid;
    for (int k = 0; k < depth; ++k) {
        if (k > 0) {
            ask = stepUp(m.quote, ask);
            const Units lower = stepDown(m.quote, bidPrice);
            if (lower >= bidPrice) break;
            bidPrice = lower;
        }
        const double depthFactor = 0.4 + 0.25 * double(k);
        double askSize = baseSize * depthFactor * std::exp(0.8 * g.normal() - 0.32);
        double bidSize = baseSize * depthFactor * std::exp(0.8 * g.normal() - 0.32);
        if (k == 0) {
            // The level the trade hit is thinned out.
            (t.bid ? askSize : bidSize) *= 0.35;
        }
        BookLevel l;
        l.askPrice = ask;
        l.bidPrice = bidPrice;
        l.askSize = std::max<Units>(1, Units(std::llround(askSize * kUnitScaleD)));
        l.bidSize = std::max<Units>(1, Units(std::llround(bidSize * kUnitScaleD)));
        b.totalAsk += l.askSize;
        b.totalBid += l.bidSize;
        b.levels.push_back(l);
    }
    return b;
}

Units Exchange::typicalVolume(int i, Units price) const {
    const double p = std::max(toDouble(price), 1e-8);
    return std::max<Units>(1, Units(std::llround(spec(i).meanNotional / p * kUnitScaleD)));
}

void Exchange::addTrade(int i, Units price, Units volume, bool bid, std::int64_t atMs) {
    market(i).addTrade(ScriptedTrade{atMs, price, volume, bid}, true);
    m_tickerBase[std::size_t(i)].minute = -1;
}

void Exchange::setHalted(int i, bool halted) {
    market(i).setHalted(nowMs(), halted);
    m_tickerBase[std::size_t(i)].minute = -1;
}

void Exchange::setRate(int i, double tradesPerSecond) {
    // The trade count of a minute is drawn when the minute starts: a new rate applies
    // from the next minute.
    const std::int64_t next = (minuteOf(nowMs()) + 1) * kMsPerMinute;
    market(i).setRate(next, tradesPerSecond);
    m_tickerBase[std::size_t(i)].minute = -1;
}

void Exchange::reset() {
    for (auto& m : m_markets)
        m->clearEvents();
    m_caches.days.clear();
    m_caches.hours.clear();
    m_caches.minutes.clear();
    for (Emission& e : m_emission)
        e = Emission{};
    for (TickerBase& b : m_tickerBase)
        b = TickerBase{};
}

} // namespace kx::sim
