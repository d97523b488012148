// Moving-average types drawn over the candles.

#include "core/indicators/ta/Kernel.h"

#include <algorithm>

namespace kx::ta::detail {
namespace {

// EMA and WMA of `src` over `length`.
template <class Block, int Def> struct OneMa {
    Source src;
    Block ma;
    explicit OneMa(const ParamMap& p)
        : src(source(p))
        , ma(period(p, "length", Def)) {}
    int plots() const { return 1; }
    void reset() { ma.reset(); }
    void step(const OHLCVBar& b, StepCtx& c) { c.v[0] = ma.step(price(b, src)); }
};
using EmaK = OneMa<Ema, 21>;
using WmaK = OneMa<Wma, 20>;

// Wilder's smoothing outputs its value on every later bar; as a plain average it is NaN
// where its input is.
template <int Def> struct WilderMa {
    Source src;
    Wilder ma;
    explicit WilderMa(const ParamMap& p)
        : src(source(p))
        , ma(period(p, "length", Def)) {}
    int plots() const { return 1; }
    void reset() { ma.reset(); }
    void step(const OHLCVBar& b, StepCtx& c) { c.v[0] = ma.step(price(b, src)); }
};

// HMA: WMA(2 × WMA(src, n/2) − WMA(src, n), floor(√n)).
struct Hma {
    Source src;
    Wma half, full, outer;
    explicit Hma(const ParamMap& p)
        : src(source(p)) {
        const int n = period(p, "length", 16);
        half = Wma(std::max(1, n / 2));
        full = Wma(n);
        outer = Wma(std::max(1, static_cast<int>(std::floor(std::sqrt(static_cast<double>(n))))));
    }
    int plots() const { return 1; }
    void reset() {
        half.reset();
        full.reset();
        outer.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = price(b, src);
        const double h = half.step(x);
        const double f = full.step(x);
        c.v[0] = outer.step(2 * h - f);
    }
};

// VWMA: Σ(src × volume) / Σ volume over `length`; NaN while the window has no volume.
struct Vwma {
    Source src;
    WindowSum pv, vol;
    explicit Vwma(const ParamMap& p)
        : src(source(p)) {
        const int n = period(p, "length", 20);
        pv = WindowSum(n);
        vol = WindowSum(n);
    }
    int plots() const { return 1; }
    void reset() {
        pv.clear();
        vol.clear();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        pv.push(price(b, src) * b.volume);
        vol.push(b.volume);
        if (pv.full() && pv.clean() && vol.clean() && vol.sum() > 0) c.v[0] = pv.sum() / vol.sum();
    }
};

// DEMA = 2 EMA − EMA(EMA); TEMA = 3 EMA − 3 EMA(EMA) + EMA(EMA(EMA)).
template <bool Triple> struct MultiEma {
    Source src;
    Ema e1, e2, e3;
    explicit MultiEma(const ParamMap& p)
        : src(source(p)) {
        e1 = e2 = e3 = Ema(period(p, "length", 21));
    }
    int plots() const { return 1; }
    void reset() {
        e1.reset();
        e2.reset();
        e3.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double a = e1.step(price(b, src));
        const double d = e2.step(a);
        if constexpr (Triple)
            c.v[0] = 3 * a - 3 * d + e3.step(d);
        else
            c.v[0] = 2 * a - d;
    }
};

// Least-squares line through the last `length` values, read `offset` bars before the
// newest bar (offset 0 = the line's value at the newest bar).
struct Lsma {
    Source src;
    Ring<double> win;
    int bad = 0;
    double offset;
    explicit Lsma(const ParamMap& p)
        : src(source(p))
        , win(static_cast<std::size_t>(period(p, "length", 25)))
        , offset(num(p, "offset", 0)) {}
    int plots() const { return 1; }
    void reset() {
        win.clear();
        bad = 0;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = price(b, src);
        double old = 0;
        if (win.push(x, &old) && !finite(old)) --bad;
        if (!finite(x)) ++bad;
        if (!win.full() || bad) return;
        const std::size_t n = win.size();
        // Centred on the window so that the sums stay small at KRW magnitudes.
        const double xm = (static_cast<double>(n) - 1) / 2;
        double ym = 0;
        for (std::size_t i = 0; i < n; ++i)
            ym += win[i];
        ym /= static_cast<double>(n);
        double sxy = 0, sxx = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double dx = static_cast<double>(i) - xm;
            sxy += dx * (win[i] - ym);
            sxx += dx * dx;
        }
        const double slope = sxx > 0 ? sxy / sxx : 0;
        c.v[0] = ym + slope * ((static_cast<double>(n) - 1 - offset) - xm);
    }
};

// ALMA of close: Gaussian weights centred at offset × (n − 1) with width n / sigma.
struct Alma {
    Ring<double> win;
    std::vector<double> w;
    double wsum = 0;
    explicit Alma(const ParamMap& p) {
        const int n = period(p, "length", 21);
        win = Ring<double>(static_cast<std::size_t>(n));
        const double m = num(p, "offset", 0.85) * (n - 1);
        double sigma = num(p, "sigma", 6);
        if (!(sigma > 0)) sigma = 6;
        const double s = n / sigma;
        w.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            w[static_cast<std::size_t>(i)] = std::exp(-(i - m) * (i - m) / (2 * s * s));
            wsum += w[static_cast<std::size_t>(i)];
        }
    }
    int plots() const { return 1; }
    void reset() { win.clear(); }
    void step(const OHLCVBar& b, StepCtx& c) {
        win.push(b.close);
        if (!win.full() || !(wsum > 0)) return;
        double acc = 0;
        for (std::size_t i = 0; i < win.size(); ++i)
            acc += w[i] * win[i];
        c.v[0] = acc / wsum;
    }
};

// McGinley dynamic of close: MD = MD[1] + (close − MD[1]) / (length × (close / MD[1])⁴),
// started from the SMA of the first `length` closes. A zero or unusable step restarts
// from the close.
struct McGinley {
    double n;
    Sma seed;
    double md = kNaN;
    explicit McGinley(const ParamMap& p)
        : n(period(p, "length", 14))
        , seed(period(p, "length", 14)) {}
    int plots() const { return 1; }
    void reset() {
        seed.reset();
        md = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        if (!finite(md)) {
            md = seed.step(b.close);
        } else if (finite(b.close)) {
            const double r = b.close / md;
            const double next = md + (b.close - md) / (n * r * r * r * r);
            md = finite(next) ? next : b.close;
        }
        c.v[0] = md;
    }
};

// Moving median of hl2 over `length` (mean of the two middle values for an even length).
struct Median {
    Ring<double> win;
    std::vector<double> scratch;
    explicit Median(const ParamMap& p)
        : win(static_cast<std::size_t>(period(p, "length", 14))) {
        scratch.resize(win.capacity());
    }
    int plots() const { return 1; }
    void reset() { win.clear(); }
    void step(const OHLCVBar& b, StepCtx& c) {
        win.push((b.high + b.low) / 2);
        if (!win.full()) return;
        const std::size_t n = win.size();
        for (std::size_t i = 0; i < n; ++i) {
            scratch[i] = win[i];
            if (!finite(scratch[i])) return;
        }
        const auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(n / 2);
        std::nth_element(scratch.begin(), mid, scratch.end());
        double m = *mid;
        if (n % 2 == 0) m = (m + *std::max_element(scratch.begin(), mid)) / 2;
        c.v[0] = m;
    }
};

// TWAP: mean of ohlc4 over the bars of the current UTC day.
struct Twap {
    std::int64_t day = std::numeric_limits<std::int64_t>::min();
    CompSum sum;
    int count = 0;
    explicit Twap(const ParamMap&) {}
    int plots() const { return 1; }
    void reset() {
        day = std::numeric_limits<std::int64_t>::min();
        sum.clear();
        count = 0;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const std::int64_t d = utcDay(b.time);
        if (d != day) {
            day = d;
            sum.clear();
            count = 0;
        }
        const double x = price(b, Source::OHLC4);
        if (finite(x)) {
            sum.add(x);
            ++count;
        }
        if (count) c.v[0] = sum.value() / count;
    }
};

// MA cross: SMA of `src` over `fastLength` and over `slowLength`.
struct MaCross {
    Source src;
    Sma fast, slow;
    explicit MaCross(const ParamMap& p)
        : src(source(p))
        , fast(period(p, "fastLength", 9))
        , slow(period(p, "slowLength", 21)) {}
    int plots() const { return 2; }
    void reset() {
        fast.reset();
        slow.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = price(b, src);
        c.v[0] = fast.step(x);
        c.v[1] = slow.step(x);
    }
};

constexpr FactoryEntry kTable[] = {
    {"EMA", make<EmaK>},
    {"WMA", make<WmaK>},
    {"HMA", make<Hma>},
    {"VWMA", make<Vwma>},
    {"DEMA", make<MultiEma<false>>},
    {"TEMA", make<MultiEma<true>>},
    {"LSMA", make<Lsma>},
    {"ALMA", make<Alma>},
    {"RMA", make<WilderMa<14>>},
    {"SMMA", make<WilderMa<14>>},
    {"McGinleyDynamic", make<McGinley>},
    {"Median", make<Median>},
    {"TWAP", make<Twap>},
    {"MACross", make<MaCross>},
};

} // namespace

std::span<const FactoryEntry> movingAverageFactories() {
    return kTable;
}

} // namespace kx::ta::detail
