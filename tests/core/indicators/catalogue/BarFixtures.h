#pragma once
// Bar series for the catalogue and glue tests.

#include "core/market/OHLCVBar.h"

#include <algorithm>
#include <cstdint>
#include <random>

namespace cattest {

// A deterministic random walk with realistic candles and volumes, `step` seconds apart.
inline kx::BarList randomBars(int n, unsigned seed, std::int64_t step = 3600, double base = 50'000'000.0) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> ret(0.0, 0.01);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    kx::BarList bars;
    double close = base;
    for (int i = 0; i < n; ++i) {
        kx::OHLCVBar b;
        b.time = 1'700'006'400 + step * i; // a UTC midnight
        b.open = close * (1 + ret(rng) * 0.2);
        b.close = b.open * (1 + ret(rng));
        b.high = std::max(b.open, b.close) * (1 + u(rng) * 0.01);
        b.low = std::min(b.open, b.close) * (1 - u(rng) * 0.01);
        b.volume = 1 + u(rng) * 100;
        close = b.close;
        bars.push_back(b);
    }
    return bars;
}

// Bars from closes: open = previous close, high/low around the two.
inline kx::BarList closeBars(std::initializer_list<double> closes, std::initializer_list<double> volumes = {},
                             std::int64_t step = 60) {
    kx::BarList bars;
    auto v = volumes.begin();
    double prev = closes.size() ? *closes.begin() : 0;
    std::int64_t t = 1'700'000'000;
    for (double c : closes) {
        const double vol = v != volumes.end() ? *v++ : 1.0;
        bars.push_back({t, prev, std::max(prev, c), std::min(prev, c), c, vol});
        prev = c;
        t += step;
    }
    return bars;
}

} // namespace cattest
