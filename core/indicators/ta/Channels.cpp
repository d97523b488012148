// Channels and bands drawn around price, and the two Bollinger-derived pane indicators.

#include "core/indicators/ta/Kernel.h"

namespace kx::ta::detail {
namespace {

// Keltner: middle = EMA(close, length); upper/lower = middle ± multiplier × ATR(10).
struct Keltner {
    Ema mid;
    Atr atr{10};
    double mult;
    explicit Keltner(const ParamMap& p)
        : mid(period(p, "length", 20))
        , mult(num(p, "multiplier", 2)) {}
    int plots() const { return 3; }
    void reset() {
        mid.reset();
        atr.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double m = mid.step(b.close);
        const double r = atr.step(b);
        c.v[0] = m + mult * r;
        c.v[1] = m;
        c.v[2] = m - mult * r;
    }
};

// Donchian: highest high and lowest low over `length`, basis their mean.
struct Donchian {
    Highest hi;
    Lowest lo;
    explicit Donchian(const ParamMap& p)
        : hi(period(p, "length", 20))
        , lo(period(p, "length", 20)) {}
    int plots() const { return 3; }
    void reset() {
        hi.reset();
        lo.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        hi.push(b.high);
        lo.push(b.low);
        if (!hi.full()) return;
        c.v[0] = hi.value();
        c.v[2] = lo.value();
        c.v[1] = (c.v[0] + c.v[2]) / 2;
    }
};

// Envelope: SMA(src, length) × (1 ± percent / 100).
struct Envelope {
    Source src;
    Sma ma;
    double pct;
    explicit Envelope(const ParamMap& p)
        : src(source(p))
        , ma(period(p, "length", 20))
        , pct(num(p, "percent", 0.1)) {}
    int plots() const { return 3; }
    void reset() { ma.reset(); }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double m = ma.step(price(b, src));
        c.v[0] = m * (1 + pct / 100);
        c.v[1] = m;
        c.v[2] = m * (1 - pct / 100);
    }
};

// Bollinger bands of `src` (population deviation) as the two pane indicators read them:
// %B = (src − lower) / (upper − lower), NaN for a zero-width band; band width =
// (upper − lower) / basis × 100, in percent of the basis.
template <bool PercentB> struct BbDerived {
    Source src;
    Stdev sd;
    double mult;
    explicit BbDerived(const ParamMap& p)
        : src(source(p))
        , sd(period(p, "length", 20))
        , mult(num(p, "mult", 2)) {}
    int plots() const { return 1; }
    void reset() { sd.reset(); }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = price(b, src);
        const double dev = sd.step(x) * mult;
        const double basis = sd.mean();
        const double upper = basis + dev, lower = basis - dev;
        if constexpr (PercentB)
            c.v[0] = ratio(x - lower, upper - lower);
        else
            c.v[0] = ratio(upper - lower, basis) * 100;
    }
};

constexpr FactoryEntry kTable[] = {
    {"KeltnerChannels", make<Keltner>},
    {"DonchianChannels", make<Donchian>},
    {"Envelope", make<Envelope>},
    {"BBPercentB", make<BbDerived<true>>},
    {"BBBandWidth", make<BbDerived<false>>},
};

} // namespace

std::span<const FactoryEntry> channelFactories() {
    return kTable;
}

} // namespace kx::ta::detail
