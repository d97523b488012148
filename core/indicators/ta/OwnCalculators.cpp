// The calculators that follow the exchange's own chart formulas exactly: the eleven-line
// SMA, RSI, CCI, TRIX, OBV, VR, Disparity, the three psychological lines, Bollinger bands
// and DMI. Their warm-up, seeding and division guards are part of the definitions.

#include "core/indicators/ta/Kernel.h"

#include <array>

namespace kx::ta::detail {
namespace {

// SMA: eleven simple moving averages of one source; MAi uses `period{i}`, floored, at least
// 1. A value exists from bar p − 1 on (NaN before; the chart drops those points).
struct MultiSma {
    static constexpr std::array<int, 11> kDefaults{5, 12, 16, 20, 26, 34, 50, 60, 72, 90, 120};
    Source src;
    std::array<Sma, 11> ma;
    explicit MultiSma(const ParamMap& p)
        : src(source(p)) {
        for (std::size_t i = 0; i < ma.size(); ++i)
            ma[i] = Sma(period(p, "period" + std::to_string(i + 1), kDefaults[i]));
    }
    int plots() const { return 11; }
    void reset() {
        for (auto& m : ma)
            m.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = price(b, src);
        for (std::size_t i = 0; i < ma.size(); ++i)
            c.v[i] = ma[i].step(x);
    }
};

// RSI of `src` with its signal line (see RsiCore).
struct Rsi {
    Source src;
    RsiCore rsi;
    SignalMa signal;
    explicit Rsi(const ParamMap& p)
        : src(source(p))
        , rsi(period(p, "length", 14))
        , signal(signalKind(text(p, "maType", "SMA"), true), period(p, "maLength", 14)) {}
    int plots() const { return 2; }
    void reset() {
        rsi.reset();
        signal.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        c.v[0] = rsi.step(price(b, src));
        c.v[1] = signal.step(c.v[0]);
    }
};

// CCI of `src` (hlc3) with its signal line (see CciCore).
struct Cci {
    Source src;
    CciCore cci;
    SignalMa signal;
    explicit Cci(const ParamMap& p)
        : src(source(p, "hlc3"))
        , cci(period(p, "length", 13))
        , signal(signalKind(text(p, "maType", "SMA"), true), period(p, "maLength", 10)) {}
    int plots() const { return 2; }
    void reset() {
        cci.reset();
        signal.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        c.v[0] = cci.step(price(b, src));
        c.v[1] = signal.step(c.v[0]);
    }
};

// TRIX: one-bar percent change of a triple EMA of close (each EMA seeded on its first full
// window of finite values); NaN when the previous value is 0. plot1 TRMA = EMA of TRIX.
struct Trix {
    Ema e1, e2, e3, trma;
    double prev = kNaN;
    explicit Trix(const ParamMap& p) {
        const int n = period(p, "length", 12);
        e1 = e2 = e3 = Ema(n);
        trma = Ema(period(p, "signalLength", 9));
    }
    int plots() const { return 2; }
    void reset() {
        e1.reset();
        e2.reset();
        e3.reset();
        trma.reset();
        prev = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double v3 = e3.step(e2.step(e1.step(b.close)));
        const double t = finite(v3) && finite(prev) && prev != 0 ? (v3 - prev) / prev * 100 : kNaN;
        prev = v3;
        c.v[0] = t;
        c.v[1] = trma.step(t);
    }
};

// OBV from the first bar (index 1 or later) with volume above 0: the running sum adds the
// volume on a higher close and subtracts it on a lower one. Once the largest absolute
// value seen so far reaches 100, values of exactly 0 become NaN (they come from the
// real-time feed's zero-volume bars). The running maximum is used instead of the whole
// series' maximum so that a bar's value never changes after the bar closed; the chart's
// drawing filter still applies the whole-series rule. plot1 = SMA/EMA/WMA over maLength.
struct Obv {
    SignalMa signal;
    double prevClose = kNaN;
    bool first = true;
    bool started = false;
    double sum = 0;
    double maxAbs = 0;
    explicit Obv(const ParamMap& p)
        : signal(signalKind(text(p, "maType", "SMA"), false), period(p, "maLength", 9)) {}
    int plots() const { return 2; }
    void reset() {
        signal.reset();
        prevClose = kNaN;
        first = true;
        started = false;
        sum = maxAbs = 0;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        if (!first && !started && b.volume > 0) started = true;
        double v = kNaN;
        if (started) {
            if (b.close > prevClose)
                sum += b.volume;
            else if (b.close < prevClose)
                sum -= b.volume;
            v = sum;
            if (finite(v)) maxAbs = std::max(maxAbs, std::fabs(v));
            if (v == 0 && maxAbs >= 100) v = kNaN;
        }
        first = false;
        prevClose = b.close;
        c.v[0] = v;
        c.v[1] = signal.step(v);
    }
};

// Volume ratio over the last `length` close-to-close changes: up volume / down volume × 100;
// unchanged bars count in neither; NaN without down volume or before bar `length`.
struct Vr {
    Ring<double> signedVol; // +v up, −v down, 0 unchanged
    double prevClose = kNaN;
    explicit Vr(const ParamMap& p)
        : signedVol(static_cast<std::size_t>(period(p, "length", 10))) {}
    int plots() const { return 1; }
    void reset() {
        signedVol.clear();
        prevClose = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        if (finite(prevClose))
            signedVol.push(b.close > prevClose ? b.volume : b.close < prevClose ? -b.volume : 0.0);
        prevClose = b.close;
        if (!signedVol.full()) return;
        double up = 0, down = 0;
        bool anyDown = false;
        for (std::size_t i = 0; i < signedVol.size(); ++i) {
            const double s = signedVol[i];
            if (s > 0)
                up += s;
            else if (s < 0) {
                down -= s;
                anyDown = true;
            }
        }
        c.v[0] = anyDown ? ratio(up, down) * 100 : kNaN;
    }
};

// Psychological and investment psychological line: the share of the last `length` bars
// that closed above the previous close, × 100, from bar `length` on.
struct Psychological {
    Ring<unsigned char> up;
    int upCount = 0;
    double prevClose = kNaN;
    Psychological(const ParamMap& p, int def)
        : up(static_cast<std::size_t>(period(p, "length", def))) {}
    int plots() const { return 1; }
    void reset() {
        up.clear();
        upCount = 0;
        prevClose = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        if (finite(prevClose)) {
            const unsigned char isUp = b.close > prevClose ? 1 : 0;
            unsigned char old = 0;
            if (up.push(isUp, &old)) upCount -= old;
            upCount += isUp;
        }
        prevClose = b.close;
        if (up.full()) c.v[0] = 100.0 * upCount / static_cast<double>(up.size());
    }
};
struct Psy : Psychological {
    explicit Psy(const ParamMap& p)
        : Psychological(p, 12) {}
};
struct InvestPsy : Psychological {
    explicit InvestPsy(const ParamMap& p)
        : Psychological(p, 10) {}
};

// New psychological line over the last `length` close changes:
// (upDays × upSize / total − downDays × downSize / total) × 100 / length, NaN when nothing
// moved.
struct NewPsy {
    Ring<double> change;
    double prevClose = kNaN;
    explicit NewPsy(const ParamMap& p)
        : change(static_cast<std::size_t>(period(p, "length", 10))) {}
    int plots() const { return 1; }
    void reset() {
        change.clear();
        prevClose = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        if (finite(prevClose)) change.push(b.close - prevClose);
        prevClose = b.close;
        if (!change.full()) return;
        double upSize = 0, downSize = 0;
        int upDays = 0, downDays = 0;
        for (std::size_t i = 0; i < change.size(); ++i) {
            const double d = change[i];
            if (d > 0) {
                upSize += d;
                ++upDays;
            } else if (d < 0) {
                downSize -= d;
                ++downDays;
            }
        }
        const double total = upSize + downSize;
        if (!(total > 0)) return;
        c.v[0] = (upDays * upSize / total - downDays * downSize / total) * 100.0 / change.size();
    }
};

// Disparity: price / SMA(price, n) × 100 for four periods; NaN while the SMA is undefined
// or 0.
struct Disparity {
    Source src;
    std::array<Sma, 4> ma;
    explicit Disparity(const ParamMap& p)
        : src(source(p))
        , ma{Sma(period(p, "ultraLength", 5)), Sma(period(p, "shortLength", 10)),
             Sma(period(p, "midLength", 20)), Sma(period(p, "longLength", 60))} {}
    int plots() const { return 4; }
    void reset() {
        for (auto& m : ma)
            m.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = price(b, src);
        for (std::size_t i = 0; i < ma.size(); ++i) {
            const double m = ma[i].step(x);
            c.v[i] = finite(m) && m != 0 ? x / m * 100 : kNaN;
        }
    }
};

// Bollinger bands of close: SMA over `length` (rounded, 20) ± `mult` (≥ 0.001) × population
// standard deviation. `src` and `maType` are ignored on purpose: the bands are always an
// SMA of close. A positive `offset` draws bar i with the value of bar i − offset; a negative
// one with the value of a later bar, which arrives as a revision of the earlier bar.
struct Bollinger {
    Stdev sd;
    double mult;
    int offset;
    Ring<std::array<double, 3>> delay;
    explicit Bollinger(const ParamMap& p)
        : sd(roundedPeriod(p, "length", 20))
        , mult(std::max(0.001, num(p, "mult", 2) == 0 ? 2.0 : num(p, "mult", 2)))
        , offset(static_cast<int>(
              std::clamp(std::round(num(p, "offset", 0)), -double(kMaxPeriod), double(kMaxPeriod))))
        , delay(static_cast<std::size_t>(std::abs(offset)) + 1) {}
    int plots() const { return 3; }
    void reset() {
        sd.reset();
        delay.clear();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double dev = sd.step(b.close) * mult;
        const double basis = sd.mean();
        const std::array<double, 3> v{basis, basis + dev, basis - dev};
        if (offset >= 0) {
            delay.push(v);
            if (delay.size() > static_cast<std::size_t>(offset))
                for (int i = 0; i < 3; ++i)
                    c.v[i] = delay.front()[static_cast<std::size_t>(i)];
            return;
        }
        const std::size_t back = static_cast<std::size_t>(-offset);
        if (c.bar >= back)
            for (std::size_t i = 0; i < 3; ++i)
                c.revisions->push_back({c.bar - back, i, v[i]});
    }
};

// DMI: Wilder-smoothed +DM, −DM and true range over diLength; +DI/−DI repeat their previous
// value (starting at 0) while the smoothed range is undefined or 0; DX = 100 |+DI − −DI| /
// (+DI + −DI) or 0; ADX = Wilder(DX, adxSmoothing) including the leading zeros; ADXR[i] =
// (ADX[i] + ADX[i − adxSmoothing]) / 2.
struct Dmi {
    Wilder pdm, mdm, tr, adx;
    Ring<double> adxHist;
    OHLCVBar prev{};
    bool havePrev = false;
    double pdi = 0, mdi = 0;
    explicit Dmi(const ParamMap& p) {
        const int di = period(p, "diLength", period(p, "length", 14));
        const int as = period(p, "adxSmoothing", 14);
        pdm = mdm = tr = Wilder(di);
        adx = Wilder(as);
        adxHist = Ring<double>(static_cast<std::size_t>(as) + 1);
    }
    int plots() const { return 5; }
    void reset() {
        pdm.reset();
        mdm.reset();
        tr.reset();
        adx.reset();
        adxHist.clear();
        havePrev = false;
        pdi = mdi = 0;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        double sp = kNaN, sm = kNaN, st = kNaN;
        if (havePrev) {
            const double up = b.high - prev.high;
            const double down = prev.low - b.low;
            sp = pdm.step(up > down && up > 0 ? up : 0);
            sm = mdm.step(down > up && down > 0 ? down : 0);
            st = tr.step(trueRange(b, prev.close));
        }
        prev = b;
        havePrev = true;
        if (finite(st) && st != 0) {
            pdi = clean(100 * sp / st);
            mdi = clean(100 * sm / st);
        }
        const double sum = pdi + mdi;
        const double dx = sum != 0 && finite(sum) ? 100 * std::fabs(pdi - mdi) / sum : 0;
        const double a = adx.step(dx);
        adxHist.push(a);
        c.v[0] = pdi;
        c.v[1] = mdi;
        c.v[2] = dx;
        c.v[3] = a;
        c.v[4] = adxHist.full() ? (a + adxHist.front()) / 2 : kNaN;
    }
};

constexpr FactoryEntry kOwn[] = {
    {"SMA", make<MultiSma>},
    {"RSI", make<Rsi>},
    {"CCI", make<Cci>},
    {"TRIX", make<Trix>},
    {"OBV", make<Obv>},
    {"VR", make<Vr>},
    {"Disparity", make<Disparity>},
    {"Psychological", make<Psy>},
    {"NewPsychological", make<NewPsy>},
    {"InvestPsychological", make<InvestPsy>},
    {"BollingerBands", make<Bollinger>},
    {"DMI", make<Dmi>},
};

} // namespace

std::span<const FactoryEntry> ownFactories() {
    return kOwn;
}

} // namespace kx::ta::detail
