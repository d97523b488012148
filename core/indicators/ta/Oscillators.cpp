// Oscillators drawn in their own pane (the own RSI, CCI, disparity and psychological lines
// live in OwnCalculators.cpp). A ratio whose range or denominator is zero has no value.

#include "core/indicators/ta/Kernel.h"

#include <algorithm>
#include <array>

namespace kx::ta::detail {
namespace {

// Slow stochastic: raw %K = 100 (close − lowest low) / (highest high − lowest low) over
// `kLength`; %K = SMA(raw, smooth); %D = SMA(%K, dSmoothing).
struct Stochastic {
    Highest hi;
    Lowest lo;
    Sma k, d;
    explicit Stochastic(const ParamMap& p)
        : hi(period(p, "kLength", 14))
        , lo(period(p, "kLength", 14))
        , k(period(p, "smooth", 3))
        , d(period(p, "dSmoothing", 3)) {}
    int plots() const { return 2; }
    void reset() {
        hi.reset();
        lo.reset();
        k.reset();
        d.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        hi.push(b.high);
        lo.push(b.low);
        const double raw = hi.full() ? ratio(b.close - lo.value(), hi.value() - lo.value()) * 100 : kNaN;
        c.v[0] = k.step(raw);
        c.v[1] = d.step(c.v[0]);
    }
};

// Stochastic RSI: the stochastic of RSI(src, lengthRSI) over lengthStoch, %K smoothed by an
// SMA over smoothK, %D = SMA(%K, smoothD).
struct StochRsi {
    Source src;
    RsiCore rsi;
    Highest hi;
    Lowest lo;
    int need;
    int have = 0;
    Sma k, d;
    explicit StochRsi(const ParamMap& p)
        : src(source(p))
        , rsi(period(p, "lengthRSI", 14))
        , hi(period(p, "lengthStoch", 14))
        , lo(period(p, "lengthStoch", 14))
        , need(period(p, "lengthStoch", 14))
        , k(period(p, "smoothK", 3))
        , d(period(p, "smoothD", 3)) {}
    int plots() const { return 2; }
    void reset() {
        rsi.reset();
        hi.reset();
        lo.reset();
        have = 0;
        k.reset();
        d.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double r = rsi.step(price(b, src));
        hi.push(r);
        lo.push(r);
        have = finite(r) ? have + 1 : 0;
        const double raw = have >= need ? ratio(r - lo.value(), hi.value() - lo.value()) * 100 : kNaN;
        c.v[0] = k.step(raw);
        c.v[1] = d.step(c.v[0]);
    }
};

// Williams %R: −100 (highest high − src) / (highest high − lowest low) over `length`.
struct WilliamsR {
    Source src;
    Highest hi;
    Lowest lo;
    explicit WilliamsR(const ParamMap& p)
        : src(source(p))
        , hi(period(p, "length", 14))
        , lo(period(p, "length", 14)) {}
    int plots() const { return 1; }
    void reset() {
        hi.reset();
        lo.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        hi.push(b.high);
        lo.push(b.low);
        if (hi.full()) c.v[0] = ratio(price(b, src) - hi.value(), hi.value() - lo.value()) * 100;
    }
};

// Awesome oscillator: SMA(hl2, 5) − SMA(hl2, 34).
struct Awesome {
    Sma fast{5}, slow{34};
    explicit Awesome(const ParamMap&) {}
    int plots() const { return 1; }
    void reset() {
        fast.reset();
        slow.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = price(b, Source::HL2);
        const double f = fast.step(x);
        c.v[0] = f - slow.step(x);
    }
};

// Chande momentum: 100 (Σup − Σdown) / (Σup + Σdown) over the last `length` changes.
struct ChandeMo {
    Source src;
    Ring<double> ch;
    double prev = kNaN;
    explicit ChandeMo(const ParamMap& p)
        : src(source(p))
        , ch(static_cast<std::size_t>(period(p, "length", 9))) {}
    int plots() const { return 1; }
    void reset() {
        ch.clear();
        prev = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = price(b, src);
        if (finite(prev) || ch.size()) ch.push(x - prev);
        prev = x;
        if (!ch.full()) return;
        double up = 0, down = 0;
        for (std::size_t i = 0; i < ch.size(); ++i) {
            up += ch[i] > 0 ? ch[i] : 0;
            down += ch[i] < 0 ? -ch[i] : 0;
        }
        c.v[0] = ratio(up - down, up + down) * 100;
    }
};

// Detrended price oscillator (not centred, so it never looks ahead): src − SMA(src, length)
// as it was length / 2 + 1 bars ago.
struct Dpo {
    Source src;
    Sma ma;
    Lag lag;
    explicit Dpo(const ParamMap& p)
        : src(source(p))
        , ma(period(p, "length", 21))
        , lag(period(p, "length", 21) / 2 + 1) {}
    int plots() const { return 1; }
    void reset() {
        ma.reset();
        lag.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = price(b, src);
        c.v[0] = x - lag.step(ma.step(x));
    }
};

// Symmetric 4-bar weighting (1, 2, 2, 1) / 6 of a series.
class Swma {
public:
    void reset() { r_.clear(); }
    double step(double x) {
        r_.push(x);
        if (!r_.full()) return kNaN;
        return (r_[0] + 2 * r_[1] + 2 * r_[2] + r_[3]) / 6;
    }

private:
    Ring<double> r_{4};
};

// Relative vigour index: Σ swma(close − open) / Σ swma(high − low) over `length`; signal =
// swma of the index.
struct Rvi {
    Swma num, den, sig;
    Ring<double> nums, dens;
    explicit Rvi(const ParamMap& p)
        : nums(static_cast<std::size_t>(period(p, "length", 10)))
        , dens(static_cast<std::size_t>(period(p, "length", 10))) {}
    int plots() const { return 2; }
    void reset() {
        num.reset();
        den.reset();
        sig.reset();
        nums.clear();
        dens.clear();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double n = num.step(b.close - b.open);
        const double d = den.step(b.high - b.low);
        if (finite(n)) {
            nums.push(n);
            dens.push(d);
        }
        double v = kNaN;
        if (nums.full()) {
            double sn = 0, sd = 0;
            for (std::size_t i = 0; i < nums.size(); ++i) {
                sn += nums[i];
                sd += dens[i];
            }
            v = ratio(sn, sd);
        }
        c.v[0] = v;
        c.v[1] = sig.step(v);
    }
};

// Fisher transform over `length` of hl2: v = 0.66 (position in the range − 0.5) + 0.67 v[1],
// kept within ±0.999; fisher = 0.5 ln((1 + v) / (1 − v)) + 0.5 fisher[1]; the signal is the
// previous bar's fisher. A zero range counts as the middle of the range.
struct Fisher {
    Highest hi;
    Lowest lo;
    double v = 0, fish = 0, prevFish = kNaN;
    explicit Fisher(const ParamMap& p)
        : hi(period(p, "length", 9))
        , lo(period(p, "length", 9)) {}
    int plots() const { return 2; }
    void reset() {
        hi.reset();
        lo.reset();
        v = fish = 0;
        prevFish = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = price(b, Source::HL2);
        hi.push(x);
        lo.push(x);
        if (!hi.full() || !finite(x)) return;
        const double range = hi.value() - lo.value();
        const double pos = range > 0 ? (x - lo.value()) / range : 0.5;
        v = std::clamp(0.66 * (pos - 0.5) + 0.67 * v, -0.999, 0.999);
        fish = 0.5 * std::log((1 + v) / (1 - v)) + 0.5 * fish;
        c.v[0] = fish;
        c.v[1] = prevFish;
        prevFish = fish;
    }
};

// Ultimate oscillator: buying pressure close − min(low, prev close) over true range, averaged
// over length1/2/3 and weighted 4 : 2 : 1, × 100.
struct Ultimate {
    std::array<int, 3> len;
    Ring<std::array<double, 2>> win;
    double prevClose = kNaN;
    explicit Ultimate(const ParamMap& p)
        : len{period(p, "length1", 7), period(p, "length2", 14), period(p, "length3", 28)}
        , win(static_cast<std::size_t>(std::max({len[0], len[1], len[2]}))) {}
    int plots() const { return 1; }
    void reset() {
        win.clear();
        prevClose = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double pc = prevClose;
        prevClose = b.close;
        if (!finite(pc)) return;
        win.push({b.close - std::min(b.low, pc), std::max(b.high, pc) - std::min(b.low, pc)});
        double avg[3];
        for (int k = 0; k < 3; ++k) {
            const std::size_t n = static_cast<std::size_t>(len[static_cast<std::size_t>(k)]);
            if (win.size() < n) return;
            double bp = 0, tr = 0;
            for (std::size_t i = 0; i < n; ++i) {
                bp += win.ago(i)[0];
                tr += win.ago(i)[1];
            }
            avg[k] = ratio(bp, tr);
        }
        c.v[0] = 100 * (4 * avg[0] + 2 * avg[1] + avg[2]) / 7;
    }
};

// Connors RSI: mean of RSI(close, rsiLength), RSI of the up/down streak over upDownLength,
// and the percent rank of the one-bar rate of change among the previous rocLength changes
// (the share of them strictly below the current one).
struct ConnorsRsi {
    RsiCore rsi, streakRsi;
    Ring<double> rocs;
    double prevClose = kNaN;
    double streak = 0;
    explicit ConnorsRsi(const ParamMap& p)
        : rsi(period(p, "rsiLength", 3))
        , streakRsi(period(p, "upDownLength", 2))
        , rocs(static_cast<std::size_t>(period(p, "rocLength", 100)) + 1) {}
    int plots() const { return 1; }
    void reset() {
        rsi.reset();
        streakRsi.reset();
        rocs.clear();
        prevClose = kNaN;
        streak = 0;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double r1 = rsi.step(b.close);
        double rank = kNaN;
        if (finite(prevClose)) {
            if (b.close > prevClose)
                streak = streak > 0 ? streak + 1 : 1;
            else if (b.close < prevClose)
                streak = streak < 0 ? streak - 1 : -1;
            else
                streak = 0;
            rocs.push(prevClose != 0 ? (b.close - prevClose) / prevClose * 100 : kNaN);
            if (rocs.full()) {
                const double cur = rocs.back();
                int below = 0;
                for (std::size_t i = 0; i + 1 < rocs.size(); ++i)
                    below += rocs[i] < cur;
                rank = finite(cur) ? 100.0 * below / static_cast<double>(rocs.size() - 1) : kNaN;
            }
        }
        const double r2 = streakRsi.step(finite(prevClose) ? streak : kNaN);
        prevClose = b.close;
        c.v[0] = (r1 + r2 + rank) / 3;
    }
};

// Double-smoothed momentum ratio EMA(EMA(Δclose, long), short) / EMA(EMA(|Δclose|, long),
// short), the core of the SMI ergodic and the true strength index.
class DoubleSmoothed {
public:
    DoubleSmoothed() = default;
    DoubleSmoothed(int longLen, int shortLen)
        : a1_(longLen)
        , a2_(shortLen)
        , b1_(longLen)
        , b2_(shortLen) {}
    void reset() {
        a1_.reset();
        a2_.reset();
        b1_.reset();
        b2_.reset();
        prev_ = kNaN;
    }
    double step(double x) {
        const double pc = x - prev_;
        prev_ = x;
        const double num = a2_.step(a1_.step(pc));
        const double den = b2_.step(b1_.step(std::fabs(pc)));
        return ratio(num, den);
    }

private:
    Ema a1_, a2_, b1_, b2_;
    double prev_ = kNaN;
};

// SMI ergodic: the double-smoothed ratio of close (−1 … 1) and its EMA over signalLength;
// the oscillator draws their difference.
template <bool Oscillator> struct SmiErgodic {
    DoubleSmoothed erg;
    Ema sig;
    explicit SmiErgodic(const ParamMap& p)
        : erg(period(p, "longLength", 20), period(p, "shortLength", 5))
        , sig(period(p, "signalLength", 5)) {}
    int plots() const { return Oscillator ? 1 : 2; }
    void reset() {
        erg.reset();
        sig.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double e = erg.step(b.close);
        const double s = sig.step(e);
        if constexpr (Oscillator) {
            c.v[0] = e - s;
        } else {
            c.v[0] = e;
            c.v[1] = s;
        }
    }
};

// True strength index: 100 × the double-smoothed ratio of `src` (longLength, then
// shortLength) and its EMA over signalLength.
struct Tsi {
    Source src;
    DoubleSmoothed tsi;
    Ema sig;
    explicit Tsi(const ParamMap& p)
        : src(source(p))
        , tsi(period(p, "longLength", 25), period(p, "shortLength", 13))
        , sig(period(p, "signalLength", 13)) {}
    int plots() const { return 2; }
    void reset() {
        tsi.reset();
        sig.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        c.v[0] = tsi.step(price(b, src)) * 100;
        c.v[1] = sig.step(c.v[0]);
    }
};

// Woodies CCI: CCI of hlc3 over turbolen (histogram) and over ccilength.
struct WoodiesCci {
    CciCore turbo, cci;
    explicit WoodiesCci(const ParamMap& p)
        : turbo(period(p, "turbolen", 6))
        , cci(period(p, "ccilength", 14)) {}
    int plots() const { return 2; }
    void reset() {
        turbo.reset();
        cci.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = price(b, Source::HLC3);
        c.v[0] = turbo.step(x);
        c.v[1] = cci.step(x);
    }
};

// Relative volatility index: the standard deviation of close over stdevLength, given to the
// "up" EMA on rising bars and to the "down" EMA otherwise (0 to the other), both over
// `length`; RVI = 100 up / (up + down).
struct RelVolatility {
    Stdev sd;
    Ema up, down;
    double prev = kNaN;
    explicit RelVolatility(const ParamMap& p)
        : sd(period(p, "stdevLength", 10))
        , up(period(p, "length", 14))
        , down(period(p, "length", 14)) {}
    int plots() const { return 1; }
    void reset() {
        sd.reset();
        up.reset();
        down.reset();
        prev = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double s = sd.step(b.close);
        const double ch = b.close - prev;
        prev = b.close;
        const bool ok = finite(s) && finite(ch);
        const double u = up.step(ok ? (ch > 0 ? s : 0) : kNaN);
        const double d = down.step(ok ? (ch > 0 ? 0 : s) : kNaN);
        c.v[0] = ratio(u, u + d) * 100;
    }
};

// Chop zone: the angle in degrees of EMA(close, 34) measured over `atrLength` bars, with the
// price scaled to the range of the last `length` bars (25 / (highest − lowest) × lowest, per
// unit of hlc3). Near-flat angles are the chop zone; the colour bands say how steep the
// trend is (red shades rising, blue shades falling, yellow chop).
struct ChopZone {
    static constexpr bool kColors = true;
    Ema ema{34};
    Lag lagged;
    int span;
    Highest hi;
    Lowest lo;
    explicit ChopZone(const ParamMap& p)
        : lagged(period(p, "atrLength", 1))
        , span(period(p, "atrLength", 1))
        , hi(period(p, "length", 30))
        , lo(period(p, "length", 30)) {}
    int plots() const { return 1; }
    void reset() {
        ema.reset();
        lagged.reset();
        hi.reset();
        lo.reset();
    }
    static std::uint32_t band(double a) {
        if (a >= 5) return 0xFFB71C1C;
        if (a >= 3.57) return 0xFFE53935;
        if (a >= 2.14) return 0xFFEF5350;
        if (a > 0.71) return 0xFFEF9A9A;
        if (a <= -5) return 0xFF0D47A1;
        if (a <= -3.57) return 0xFF1976D2;
        if (a <= -2.14) return 0xFF42A5F5;
        if (a < -0.71) return 0xFF90CAF9;
        return 0xFFFDD835;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        hi.push(b.high);
        lo.push(b.low);
        const double e = ema.step(b.close);
        const double e0 = lagged.step(e);
        if (!hi.full()) return;
        const double scale = ratio(25.0, hi.value() - lo.value()) * lo.value();
        const double slope = ratio(e - e0, price(b, Source::HLC3)) * scale / span;
        if (!finite(slope)) return;
        c.v[0] = std::atan(slope) * 180.0 / 3.14159265358979323846;
        c.c[0] = band(c.v[0]);
    }
};

// Rank correlation index over n bars: 100 (1 − 6 Σd² / (n (n² − 1))) with d the difference
// between the time rank (newest = 1) and the price rank (highest = 1, ties averaged).
// The window is kept sorted by price (one removal and one insertion per bar), so a bar
// costs O(n) instead of a sort.
class Rci {
public:
    Rci() = default;
    explicit Rci(int n)
        : win_(static_cast<std::size_t>(n)) {
        sorted_.reserve(static_cast<std::size_t>(n) + 1);
    }
    void reset() {
        win_.clear();
        sorted_.clear();
        next_ = 0;
        bad_ = 0;
    }
    double step(double x) {
        const long long n = static_cast<long long>(win_.capacity());
        double old = 0;
        if (win_.push(x, &old)) {
            if (finite(old)) {
                const long long oldIdx = next_ - n;
                sorted_.erase(std::find_if(sorted_.begin(), sorted_.end(),
                                           [oldIdx](const Item& it) { return it.index == oldIdx; }));
            } else {
                --bad_;
            }
        }
        if (finite(x)) {
            const auto pos = std::upper_bound(sorted_.begin(), sorted_.end(), x,
                                              [](double v, const Item& it) { return v > it.value; });
            sorted_.insert(pos, Item{x, next_});
        } else {
            ++bad_;
        }
        ++next_;
        if (!win_.full() || bad_ || n < 2) return kNaN;
        double d2 = 0;
        const std::size_t m = sorted_.size();
        for (std::size_t k = 0; k < m;) {
            std::size_t e = k + 1;
            while (e < m && sorted_[e].value == sorted_[k].value)
                ++e;
            const double priceRank =
                (static_cast<double>(k + 1) + static_cast<double>(e)) / 2; // ties averaged
            for (std::size_t j = k; j < e; ++j) {
                const double timeRank = static_cast<double>(next_ - sorted_[j].index); // newest = 1
                d2 += (timeRank - priceRank) * (timeRank - priceRank);
            }
            k = e;
        }
        const double nn = static_cast<double>(n);
        return (1 - 6 * d2 / (nn * (nn * nn - 1))) * 100;
    }

private:
    struct Item {
        double value;
        long long index;
    };
    Ring<double> win_;
    std::vector<Item> sorted_; // highest price first
    long long next_ = 0;
    int bad_ = 0;
};

// RCI of close over length1 and length2; length3 is kept by the catalogue without a plot.
struct RankCorrelation {
    Rci a, b;
    explicit RankCorrelation(const ParamMap& p)
        : a(period(p, "length1", 9))
        , b(period(p, "length2", 26)) {}
    int plots() const { return 2; }
    void reset() {
        a.reset();
        b.reset();
    }
    void step(const OHLCVBar& bar, StepCtx& c) {
        c.v[0] = a.step(bar.close);
        c.v[1] = b.step(bar.close);
    }
};

constexpr FactoryEntry kTable[] = {
    {"Stochastic", make<Stochastic>},
    {"StochRSI", make<StochRsi>},
    {"WilliamsPercentRange", make<WilliamsR>},
    {"AwesomeOscillator", make<Awesome>},
    {"ChandeMO", make<ChandeMo>},
    {"DPO", make<Dpo>},
    {"RVI", make<Rvi>},
    {"FisherTransform", make<Fisher>},
    {"UltimateOscillator", make<Ultimate>},
    {"ConnorsRSI", make<ConnorsRsi>},
    {"SMIErgodic", make<SmiErgodic<false>>},
    {"SMIErgodicOscillator", make<SmiErgodic<true>>},
    {"WoodiesCCI", make<WoodiesCci>},
    {"TSI", make<Tsi>},
    {"RelativeVolatilityIndex", make<RelVolatility>},
    {"ChopZone", make<ChopZone>},
    {"RankCorrelationIndex", make<RankCorrelation>},
};

} // namespace

std::span<const FactoryEntry> oscillatorFactories() {
    return kTable;
}

} // namespace kx::ta::detail
