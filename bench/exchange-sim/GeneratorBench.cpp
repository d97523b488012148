// The generator in-process: what a day of minutes costs to produce (the unit of work
// behind every uncached candle page), and a 200-minute page once its days are known.

#include "core/util/Clock.h"
#include "exchange-sim/model/Exchange.h"

#include <benchmark/benchmark.h>

using namespace kx::sim;

namespace {
const std::int64_t kNow = epochDay(2025, 6, 2) * kMsPerDay + 12 * 3600 * 1000;

struct World {
    World()
        : clock(kNow) {
        ExchangeOptions o;
        o.startMs = kNow;
        exchange = std::make_unique<Exchange>(o, clock);
    }
    kx::VirtualClock clock;
    std::unique_ptr<Exchange> exchange;
};
} // namespace

// A finished day never asked for before: expand its minutes, draw each, sum them.
static void BM_UncachedDayCandle(benchmark::State& state) {
    World w;
    MarketHistory& m = w.exchange->market(w.exchange->find(QStringLiteral("KRW-BTC")));
    std::int64_t day = kNow / kMsPerDay - 1;
    for (auto _ : state) {
        const Candle c = m.day(day--, kNow);
        benchmark::DoNotOptimize(c.close);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UncachedDayCandle)->Unit(benchmark::kMicrosecond);

// 200 one-minute candles whose days are cached.
static void BM_MinutePageCachedDays(benchmark::State& state) {
    World w;
    MarketHistory& m = w.exchange->market(w.exchange->find(QStringLiteral("KRW-ETH")));
    const std::int64_t to = kNow - kNow % kMsPerMinute;
    benchmark::DoNotOptimize(m.range(to - 200 * kMsPerMinute, to, kNow)); // warm the days
    for (auto _ : state) {
        for (std::int64_t k = 1; k <= 200; ++k)
            benchmark::DoNotOptimize(m.minuteCandle(to / kMsPerMinute - k, kNow).close);
    }
}
BENCHMARK(BM_MinutePageCachedDays)->Unit(benchmark::kMicrosecond);

// One minute of trades spelled out (120 trades at the default rate).
static void BM_MinuteTrades(benchmark::State& state) {
    World w;
    MarketHistory& m = w.exchange->market(w.exchange->find(QStringLiteral("KRW-XRP")));
    std::int64_t minute = kNow / kMsPerMinute - 10'000;
    std::int64_t trades = 0;
    for (auto _ : state) {
        trades += std::int64_t(m.minuteTrades(minute++)->size());
    }
    state.counters["trades/minute"] = double(trades) / double(state.iterations());
}
BENCHMARK(BM_MinuteTrades)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
