#include "desktop/chart/history/DemoBars.h"

#include "core/market/Timeframe.h"

#include <cmath>

namespace kx {

DemoSymbol demoSymbolFor(const QString& symbol) {
    for (const DemoSymbol& s : SYMBOLS)
        if (symbol == QLatin1String(s.symbol)) return s;
    return {"", 1, 100, 0.015};
}

namespace {

int demoBarCount(const QString& tf) {
    static const QStringList k500{QStringLiteral("1h"), QStringLiteral("4h"), QStringLiteral("1D")};
    if (k500.contains(tf)) return 500;
    if (tf == u"1M") return 120;
    return 300;
}

// A linear congruential generator on 32 bits; the sequence is part of what makes the demo
// charts look the same on every machine.
class Lcg {
public:
    explicit Lcg(std::uint64_t seed)
        : m_s(seed % 4294967296ULL) {}
    double next() {
        m_s = (m_s * 1664525ULL + 1013904223ULL) % 4294967296ULL;
        return double(m_s) / 4294967295.0;
    }

private:
    std::uint64_t m_s;
};

} // namespace

BarList generateBars(const QString& symbol, const QString& timeframe, std::int64_t nowSec) {
    const DemoSymbol def = demoSymbolFor(symbol);
    const int count = demoBarCount(timeframe);
    const std::int64_t step = timeframeFromCode(timeframe) ? TF_SECONDS(timeframe) : 86400;
    Lcg rnd(std::uint64_t(def.seed) * 97 + std::uint64_t(step));

    const double factor = def.basePrice < 5 ? 1e4 : def.basePrice < 100 ? 1e2 : 1;
    auto roundPrice = [factor](double v) { return std::floor(v * factor + 0.5) / factor; };
    const double vol = def.volatility;

    BarList bars;
    bars.reserve(std::size_t(count));
    const std::int64_t start = nowSec - std::int64_t(count) * step;
    double price = def.basePrice;
    for (int i = 0; i < count; ++i) {
        const double bias = std::sin(i / 40.0) * vol * 0.4 + (rnd.next() - 0.495) * vol;
        const double open = price;
        const double close = roundPrice(open * (1 + bias));
        const double spread = std::abs(close - open);
        const double highDraw = rnd.next();
        const double highExtra = highDraw * spread * (1.5 + rnd.next());
        const double lowDraw = rnd.next();
        const double lowExtra = lowDraw * spread * (1.5 + rnd.next());
        const double high = roundPrice(std::max(open, close) + highExtra);
        const double low = roundPrice(std::min(open, close) - lowExtra);
        const double volume =
            std::floor((0.5 + rnd.next() * 1.5) * def.basePrice * 1000 * (1 + std::abs(bias) / vol) + 0.5);
        bars.push_back({start + std::int64_t(i) * step, open, high, low, close, volume});
        price = close;
    }
    return bars;
}

} // namespace kx
