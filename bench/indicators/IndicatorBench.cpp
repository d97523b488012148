// Indicator kernel figures: every catalogue type over 2,000 bars, the tick path of an
// eight-chart grid (80 forming-bar updates), and a server-style batch of 200 markets.

#include "core/indicators/ta/Indicator.h"

#include <benchmark/benchmark.h>
#include <random>

namespace {

using kx::OHLCVBar;
using namespace kx::ta;

std::vector<OHLCVBar> bars(int n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> ret(0.0, 0.004);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<OHLCVBar> out;
    double close = 95'000'000;
    for (int i = 0; i < n; ++i) {
        OHLCVBar b;
        b.time = 1'700'000'000 + 60LL * i;
        b.open = close;
        b.close = close * (1 + ret(rng));
        b.high = std::max(b.open, b.close) * (1 + u(rng) * 0.002);
        b.low = std::min(b.open, b.close) * (1 - u(rng) * 0.002);
        b.volume = u(rng) * 3;
        close = b.close;
        out.push_back(b);
    }
    return out;
}

const std::vector<std::string> kCommon = {"SMA", "EMA", "BollingerBands", "RSI", "MACD", "Stochastic", "CCI",
                                          "OBV", "DMI", "IchimokuCloud"};

// All 106 types, each computing a 2,000-bar batch (instances and outputs reused, as a chart
// recomputing on new data does).
void BM_AllTypes2000Bars(benchmark::State& state) {
    const auto data = bars(2000, 1);
    std::vector<std::unique_ptr<Indicator>> inds;
    for (const auto& t : knownIndicatorTypes())
        inds.push_back(createIndicator(t, {}));
    std::vector<Output> outs(inds.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < inds.size(); ++i)
            inds[i]->compute(data, outs[i]);
        benchmark::DoNotOptimize(outs.data());
    }
    state.counters["types"] = static_cast<double>(inds.size());
}
BENCHMARK(BM_AllTypes2000Bars)->Unit(benchmark::kMillisecond);

// Same, including creating each calculator (first computation of a fresh chart).
void BM_AllTypes2000BarsFresh(benchmark::State& state) {
    const auto data = bars(2000, 1);
    for (auto _ : state) {
        for (const auto& t : knownIndicatorTypes()) {
            auto ind = createIndicator(t, {});
            Output out;
            ind->compute(data, out);
            benchmark::DoNotOptimize(out.plots.data());
        }
    }
}
BENCHMARK(BM_AllTypes2000BarsFresh)->Unit(benchmark::kMillisecond);

// An eight-chart grid with ten indicators each: one tick updates the forming bar of all 80.
void BM_TickPath80Indicators(benchmark::State& state) {
    struct Slot {
        std::unique_ptr<Indicator> ind;
        OHLCVBar forming;
    };
    std::vector<Slot> slots;
    for (unsigned chart = 0; chart < 8; ++chart) {
        const auto data = bars(2001, 10 + chart);
        for (const auto& t : kCommon) {
            Slot s{createIndicator(t, {}), data.back()};
            Output out;
            s.ind->compute(std::span(data).first(2000), out);
            slots.push_back(std::move(s));
        }
    }
    std::vector<double> last;
    double drift = 1;
    for (auto _ : state) {
        drift = drift > 1.001 ? 0.999 : drift + 1e-6;
        for (auto& s : slots) {
            OHLCVBar b = s.forming;
            b.close *= drift;
            b.high = std::max(b.high, b.close);
            b.low = std::min(b.low, b.close);
            s.ind->update(b, last);
            benchmark::DoNotOptimize(last.data());
        }
    }
    state.counters["indicators"] = static_cast<double>(slots.size());
}
BENCHMARK(BM_TickPath80Indicators)->Unit(benchmark::kMicrosecond);

// Server-style batch: 200 markets × 10 common indicators × 1,000 bars, fresh calculators.
void BM_ServerBatch200Markets(benchmark::State& state) {
    std::vector<std::vector<OHLCVBar>> markets;
    for (unsigned m = 0; m < 200; ++m)
        markets.push_back(bars(1000, 100 + m));
    for (auto _ : state) {
        for (const auto& data : markets) {
            for (const auto& t : kCommon) {
                auto ind = createIndicator(t, {});
                Output out;
                ind->compute(data, out);
                benchmark::DoNotOptimize(out.plots.data());
            }
        }
    }
    state.counters["computations"] = 2000;
}
BENCHMARK(BM_ServerBatch200Markets)->Unit(benchmark::kMillisecond);

// Per-type cost over 2,000 bars, to find the expensive kernels.
void BM_PerType(benchmark::State& state) {
    const auto& type = knownIndicatorTypes()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(type);
    const auto data = bars(2000, 2);
    auto ind = createIndicator(type, {});
    Output out;
    for (auto _ : state) {
        ind->compute(data, out);
        benchmark::DoNotOptimize(out.plots.data());
    }
}
BENCHMARK(BM_PerType)->DenseRange(0, 105)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
