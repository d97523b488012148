#pragma once
// Test data for chart tests: a deterministic random walk of hourly bars with volume, and a
// bare indicator instance.

#include "core/indicators/IndicatorTypes.h"
#include "core/market/OHLCVBar.h"

#include <QJsonObject>
#include <algorithm>

namespace kxtest {

inline constexpr qint64 kChartTestStart = 1'716'163'200; // on the hour

inline kx::BarList hourlyWalk(int n, quint32 seed = 12345, double price = 92'000'000,
                              qint64 start = kChartTestStart) {
    kx::BarList bars;
    quint32 s = seed;
    auto rnd = [&] {
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24);
    };
    for (int i = 0; i < n; ++i) {
        const double o = price;
        const double c = o * (1 + (rnd() - 0.5) * 0.02);
        const double h = std::max(o, c) * (1 + rnd() * 0.006);
        const double l = std::min(o, c) * (1 - rnd() * 0.006);
        bars.push_back({start + i * 3600LL, o, h, l, c, 1 + rnd() * 20});
        price = c;
    }
    return bars;
}

inline kx::indicators::IndicatorConfig cfg(const QString& id, const QString& type, QJsonObject params = {}) {
    kx::indicators::IndicatorConfig c;
    c.id = id;
    c.type = type;
    c.params = std::move(params);
    return c;
}

} // namespace kxtest
