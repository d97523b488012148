// Momentum indicators built from moving averages and rates of change (TSI lives with the SMI
// ergodic in Oscillators.cpp, TRIX with the own calculators).

#include "core/indicators/ta/Kernel.h"

#include <array>

namespace kx::ta::detail {
namespace {

// Rate of change in percent over n bars; NaN when the old value is 0.
class Roc {
public:
    Roc() = default;
    explicit Roc(int n)
        : lag_(n) {}
    void reset() { lag_.reset(); }
    double step(double x) {
        const double old = lag_.step(x);
        return ratio(x - old, old) * 100;
    }

private:
    Lag lag_;
};

// MACD: EMA(src, fast) − EMA(src, slow); signal = EMA(MACD, signalLength); histogram =
// MACD − signal (plot0).
struct Macd {
    Source src;
    Ema fast, slow, sig;
    explicit Macd(const ParamMap& p)
        : src(source(p))
        , fast(period(p, "fastLength", 12))
        , slow(period(p, "slowLength", 26))
        , sig(period(p, "signalLength", 9)) {}
    int plots() const { return 3; }
    void reset() {
        fast.reset();
        slow.reset();
        sig.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = price(b, src);
        const double f = fast.step(x);
        const double m = f - slow.step(x);
        const double s = sig.step(m);
        c.v[0] = m - s;
        c.v[1] = m;
        c.v[2] = s;
    }
};

// Momentum: src − src `length` bars ago.
struct Momentum {
    Source src;
    Lag lag;
    explicit Momentum(const ParamMap& p)
        : src(source(p))
        , lag(period(p, "length", 10)) {}
    int plots() const { return 1; }
    void reset() { lag.reset(); }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = price(b, src);
        c.v[0] = x - lag.step(x);
    }
};

// ROC: 100 (src − src[length]) / src[length].
struct RocK {
    Source src;
    Roc roc;
    explicit RocK(const ParamMap& p)
        : src(source(p))
        , roc(period(p, "length", 9)) {}
    int plots() const { return 1; }
    void reset() { roc.reset(); }
    void step(const OHLCVBar& b, StepCtx& c) { c.v[0] = roc.step(price(b, src)); }
};

// KST: SMA(ROC10, 10) + 2 SMA(ROC15, 10) + 3 SMA(ROC20, 10) + 4 SMA(ROC30, 15) of close;
// signal = SMA(KST, 9).
struct Kst {
    std::array<Roc, 4> roc{Roc(10), Roc(15), Roc(20), Roc(30)};
    std::array<Sma, 4> ma{Sma(10), Sma(10), Sma(10), Sma(15)};
    Sma sig{9};
    explicit Kst(const ParamMap&) {}
    int plots() const { return 2; }
    void reset() {
        for (auto& r : roc)
            r.reset();
        for (auto& m : ma)
            m.reset();
        sig.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        double k = 0;
        for (std::size_t i = 0; i < 4; ++i)
            k += static_cast<double>(i + 1) * ma[i].step(roc[i].step(b.close));
        c.v[0] = k;
        c.v[1] = sig.step(k);
    }
};

// Coppock curve: WMA over 10 of (ROC 14 + ROC 11) of close.
struct Coppock {
    Roc a{14}, b{11};
    Wma w{10};
    explicit Coppock(const ParamMap&) {}
    int plots() const { return 1; }
    void reset() {
        a.reset();
        b.reset();
        w.reset();
    }
    void step(const OHLCVBar& bar, StepCtx& c) {
        const double r = a.step(bar.close) + b.step(bar.close);
        c.v[0] = w.step(r);
    }
};

// Bull bear power: (high − EMA) + (low − EMA), EMA of `src` over `length`.
struct BullBear {
    Source src;
    Ema ema;
    explicit BullBear(const ParamMap& p)
        : src(source(p))
        , ema(period(p, "length", 13)) {}
    int plots() const { return 1; }
    void reset() { ema.reset(); }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double e = ema.step(price(b, src));
        c.v[0] = (b.high - e) + (b.low - e);
    }
};

// Elder force index: EMA over `length` of (close − previous close) × volume.
struct ElderForce {
    Ema ema;
    double prev = kNaN;
    explicit ElderForce(const ParamMap& p)
        : ema(period(p, "length", 13)) {}
    int plots() const { return 1; }
    void reset() {
        ema.reset();
        prev = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double f = (b.close - prev) * b.volume;
        prev = b.close;
        c.v[0] = ema.step(f);
    }
};

// Percentage price oscillator: (EMA fast − EMA slow) / EMA slow × 100.
struct Ppo {
    Source src;
    Ema fast, slow;
    explicit Ppo(const ParamMap& p)
        : src(source(p))
        , fast(period(p, "fastLength", 12))
        , slow(period(p, "slowLength", 26)) {}
    int plots() const { return 1; }
    void reset() {
        fast.reset();
        slow.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = price(b, src);
        const double f = fast.step(x);
        const double s = slow.step(x);
        c.v[0] = ratio(f - s, s) * 100;
    }
};

// Ease of movement: SMA over `length` of Δhl2 × (high − low) × 10000 / volume; a bar without
// volume has no value.
struct EaseOfMovement {
    Sma ma;
    double prevMid = kNaN;
    explicit EaseOfMovement(const ParamMap& p)
        : ma(period(p, "length", 14)) {}
    int plots() const { return 1; }
    void reset() {
        ma.reset();
        prevMid = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double mid = price(b, Source::HL2);
        const double e = ratio((mid - prevMid) * (b.high - b.low) * 10000.0, b.volume);
        prevMid = mid;
        c.v[0] = ma.step(e);
    }
};

constexpr FactoryEntry kTable[] = {
    {"MACD", make<Macd>},
    {"Momentum", make<Momentum>},
    {"ROC", make<RocK>},
    {"KnowSureThing", make<Kst>},
    {"CoppockCurve", make<Coppock>},
    {"BullBearPower", make<BullBear>},
    {"ElderForceIndex", make<ElderForce>},
    {"PriceOscillator", make<Ppo>},
    {"EaseOfMovement", make<EaseOfMovement>},
};

} // namespace

std::span<const FactoryEntry> momentumFactories() {
    return kTable;
}

} // namespace kx::ta::detail
