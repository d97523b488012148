// Volatility measures.

#include "core/indicators/ta/Kernel.h"

namespace kx::ta::detail {
namespace {

// ATR: the true range (first bar high − low) smoothed over `length` by `smoothing`: "RMA"
// (Wilder, the default), "SMA", "EMA" or "WMA".
struct AtrK {
    enum Kind { R, S, E, W } kind;
    Wilder rma;
    Sma sma;
    Ema ema;
    Wma wma;
    double prevClose = kNaN;
    static Kind parse(const std::string& s) { return s == "SMA" ? S : s == "EMA" ? E : s == "WMA" ? W : R; }
    explicit AtrK(const ParamMap& p)
        : kind(parse(text(p, "smoothing", "RMA"))) {
        const int n = period(p, "length", 14);
        rma = Wilder(n);
        sma = Sma(n);
        ema = Ema(n);
        wma = Wma(n);
    }
    int plots() const { return 1; }
    void reset() {
        rma.reset();
        sma.reset();
        ema.reset();
        wma.reset();
        prevClose = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double tr = trueRange(b, prevClose);
        prevClose = b.close;
        switch (kind) {
        case R:
            c.v[0] = rma.step(tr);
            break;
        case S:
            c.v[0] = sma.step(tr);
            break;
        case E:
            c.v[0] = ema.step(tr);
            break;
        case W:
            c.v[0] = wma.step(tr);
            break;
        }
    }
};

// Average day range: SMA of high − low over `length`.
struct Adr {
    Sma ma;
    explicit Adr(const ParamMap& p)
        : ma(period(p, "length", 14)) {}
    int plots() const { return 1; }
    void reset() { ma.reset(); }
    void step(const OHLCVBar& b, StepCtx& c) { c.v[0] = ma.step(b.high - b.low); }
};

// Population standard deviation of `src` over `length`.
struct StdDev {
    Source src;
    Stdev sd;
    explicit StdDev(const ParamMap& p)
        : src(source(p))
        , sd(period(p, "length", 20)) {}
    int plots() const { return 1; }
    void reset() { sd.reset(); }
    void step(const OHLCVBar& b, StepCtx& c) { c.v[0] = sd.step(price(b, src)); }
};

// Historical volatility: 100 × population standard deviation of ln(close / previous close)
// over `length` × √annualBars. A non-positive price has no logarithm and no value.
struct HistVol {
    Stdev sd;
    double annual;
    double prev = kNaN;
    explicit HistVol(const ParamMap& p)
        : sd(period(p, "length", 20))
        , annual(num(p, "annualBars", 252)) {
        if (!(annual > 0)) annual = 252;
    }
    int plots() const { return 1; }
    void reset() {
        sd.reset();
        prev = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const bool have = finite(prev);
        const double r = prev > 0 && b.close > 0 ? std::log(b.close / prev) : kNaN;
        prev = b.close;
        if (have) c.v[0] = 100 * sd.step(r) * std::sqrt(annual);
    }
};

constexpr FactoryEntry kTable[] = {
    {"ATR", make<AtrK>},
    {"ADR", make<Adr>},
    {"StandardDeviation", make<StdDev>},
    {"HistoricalVolatility", make<HistVol>},
};

} // namespace

std::span<const FactoryEntry> volatilityFactories() {
    return kTable;
}

} // namespace kx::ta::detail
