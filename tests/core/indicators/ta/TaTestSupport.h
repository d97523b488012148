#pragma once
// Bar series and comparison helpers shared by the kernel tests.

#include "core/indicators/ta/Indicator.h"

#include <QString>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tatest {

using kx::OHLCVBar;

// A random walk around `base` with realistic candles (open near the previous close, high
// and low around the body) and random volumes; deterministic for a seed.
inline std::vector<OHLCVBar> randomBars(int n, unsigned seed, double base = 100.0, std::int64_t step = 60) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> ret(0.0, 0.01);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::vector<OHLCVBar> bars;
    double close = base;
    for (int i = 0; i < n; ++i) {
        OHLCVBar b;
        b.time = 1'700'000'000 + step * i;
        b.open = close * (1 + ret(rng) * 0.2);
        b.close = b.open * (1 + ret(rng));
        b.high = std::max(b.open, b.close) * (1 + u(rng) * 0.005);
        b.low = std::min(b.open, b.close) * (1 - u(rng) * 0.005);
        b.volume = 10 + u(rng) * 1000;
        close = b.close;
        bars.push_back(b);
    }
    return bars;
}

inline std::vector<OHLCVBar> flatBars(int n, double price = 50'000'000.0, double volume = 5.0) {
    std::vector<OHLCVBar> bars;
    for (int i = 0; i < n; ++i)
        bars.push_back({1'700'000'000 + 60LL * i, price, price, price, price, volume});
    return bars;
}

// Bars given as closes only (open = previous close, high/low = max/min of the two).
inline std::vector<OHLCVBar> closeBars(const std::vector<double>& closes,
                                       const std::vector<double>& volumes = {}) {
    std::vector<OHLCVBar> bars;
    for (std::size_t i = 0; i < closes.size(); ++i) {
        const double o = i ? closes[i - 1] : closes[i];
        const double c = closes[i];
        bars.push_back({1'700'000'000 + 60LL * static_cast<long long>(i), o, std::max(o, c), std::min(o, c),
                        c, i < volumes.size() ? volumes[i] : 1.0});
    }
    return bars;
}

// Equal when both are NaN, or within a relative tolerance.
inline bool near(double a, double b, double rel = 1e-9, double abs = 1e-9) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::fabs(a - b) <= abs + rel * std::max(std::fabs(a), std::fabs(b));
}

inline bool sameBits(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

inline QString fmt(double v) {
    return QString::number(v, 'g', 17);
}

} // namespace tatest
