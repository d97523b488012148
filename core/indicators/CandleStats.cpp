#include "core/indicators/CandleStats.h"

#include <algorithm>
#include <cmath>

namespace kx::indicators {

namespace {

double finiteOr0(double v) {
    return std::isfinite(v) ? v : 0.0;
}

// EMA over every close, seeded with the first close.
double emaOfCloses(std::span<const OHLCVBar> bars, int n) {
    const double k = 2.0 / (n + 1);
    double ema = bars.front().close;
    for (size_t i = 1; i < bars.size(); ++i)
        ema = bars[i].close * k + ema * (1 - k);
    return ema;
}

} // namespace

PriceStats calcStats(std::span<const OHLCVBar> bars) {
    PriceStats s;
    const size_t n = bars.size();
    if (n < 2) return s;

    const OHLCVBar& last = bars[n - 1];
    const double prevClose = bars[n - 2].close;
    s.current = last.close;
    s.change = last.close - prevClose;
    s.changePct = prevClose != 0 ? s.change / prevClose * 100 : 0;

    const auto window = bars.subspan(n - std::min<size_t>(n, 252));
    s.high52w = window.front().high;
    s.low52w = window.front().low;
    double volSum = 0, rangeSum = 0;
    // Welford's running variance keeps full precision where a sum of squares would not.
    double mean = 0, m2 = 0;
    int count = 0;
    for (size_t i = 0; i < window.size(); ++i) {
        const auto& b = window[i];
        s.high52w = std::max(s.high52w, b.high);
        s.low52w = std::min(s.low52w, b.low);
        volSum += b.volume;
        rangeSum += b.high - b.low;
        if (i == 0 || window[i - 1].close <= 0 || b.close <= 0) continue;
        const double r = std::log(b.close / window[i - 1].close);
        ++count;
        const double d = r - mean;
        mean += d / count;
        m2 += d * (r - mean);
    }
    s.avgVol = volSum / double(window.size());
    s.avgRange = rangeSum / double(window.size());
    s.volatility = count > 0 ? std::sqrt(m2 / count * 252) * 100 : 0;

    const auto rsiBars = bars.subspan(n - std::min<size_t>(n, 15));
    double gains = 0, losses = 0;
    for (size_t i = 1; i < rsiBars.size(); ++i) {
        const double d = rsiBars[i].close - rsiBars[i - 1].close;
        if (d > 0)
            gains += d;
        else
            losses -= d;
    }
    const double avgGain = gains / 14, avgLoss = losses / 14;
    s.rrsi14 = avgLoss == 0 ? 100 : 100 - 100 / (1 + avgGain / avgLoss);

    s.pivotH = last.high;
    s.pivotL = last.low;
    s.pivotP = (last.high + last.low + last.close) / 3;
    s.resistance1 = 2 * s.pivotP - last.low;
    s.support1 = 2 * s.pivotP - last.high;
    s.resistance2 = s.pivotP + (last.high - last.low);
    s.support2 = s.pivotP - (last.high - last.low);

    const double ema20 = emaOfCloses(bars, 20);
    const double ema50 = emaOfCloses(bars, 50);
    if (ema20 > ema50 * 1.002)
        s.trend = QStringLiteral("up");
    else if (ema20 < ema50 * 0.998)
        s.trend = QStringLiteral("down");

    for (double* v : {&s.current, &s.change, &s.changePct, &s.high52w, &s.low52w, &s.avgVol, &s.avgRange,
                      &s.volatility, &s.rrsi14, &s.pivotH, &s.pivotL, &s.pivotP, &s.resistance1, &s.support1,
                      &s.resistance2, &s.support2})
        *v = finiteOr0(*v);
    return s;
}

std::optional<AutoFib> calcAutoFib(std::span<const OHLCVBar> bars, int lookback) {
    const size_t take = std::min(bars.size(), size_t(std::max(1, lookback)));
    const auto window = bars.subspan(bars.size() - take);
    std::optional<AutoFib> fib;
    for (const auto& b : window) {
        if (!std::isfinite(b.high) || !std::isfinite(b.low)) continue;
        if (!fib) {
            fib = AutoFib{b.high, b.low, b.time, b.time, {}};
            continue;
        }
        if (b.high > fib->high) {
            fib->high = b.high;
            fib->highTime = b.time;
        }
        if (b.low < fib->low) {
            fib->low = b.low;
            fib->lowTime = b.time;
        }
    }
    if (!fib) return std::nullopt;
    struct Level {
        double ratio;
        const char* label;
    };
    static constexpr Level kLevels[] = {{0, "0%"},    {0.236, "23.6%"},  {0.382, "38.2%"},
                                        {0.5, "50%"}, {0.618, "61.8%"},  {0.786, "78.6%"},
                                        {1, "100%"},  {1.272, "127.2%"}, {1.618, "161.8%"}};
    for (const auto& l : kLevels)
        fib->levels.push_back(
            {l.ratio, QString::fromLatin1(l.label), fib->high - (fib->high - fib->low) * l.ratio});
    return fib;
}

} // namespace kx::indicators
