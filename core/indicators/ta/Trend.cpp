// Trend indicators: directional movement, Aroon, Ichimoku, stops and swing lines.

#include "core/indicators/ta/Kernel.h"

namespace kx::ta::detail {
namespace {

// ADX: Wilder-smoothed +DM, −DM and true range over diLength (from the second bar);
// +DI/−DI = 100 × smoothed DM / smoothed range; DX = 100 |+DI − −DI| / (+DI + −DI) (0 for
// a zero sum); ADX = Wilder(DX, adxSmoothing). plot0 ADX, plot1 +DI, plot2 −DI.
struct Adx {
    Wilder pdm, mdm, tr, adx;
    OHLCVBar prev{};
    bool havePrev = false;
    explicit Adx(const ParamMap& p) {
        pdm = mdm = tr = Wilder(period(p, "diLength", 14));
        adx = Wilder(period(p, "adxSmoothing", 14));
    }
    int plots() const { return 3; }
    void reset() {
        pdm.reset();
        mdm.reset();
        tr.reset();
        adx.reset();
        havePrev = false;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        if (!havePrev) {
            prev = b;
            havePrev = true;
            return;
        }
        const double up = b.high - prev.high;
        const double down = prev.low - b.low;
        const double sp = pdm.step(up > down && up > 0 ? up : 0);
        const double sm = mdm.step(down > up && down > 0 ? down : 0);
        const double st = tr.step(trueRange(b, prev.close));
        prev = b;
        const double pdi = ratio(sp, st) * 100;
        const double mdi = ratio(sm, st) * 100;
        double dx = kNaN;
        if (finite(pdi) && finite(mdi)) dx = pdi + mdi == 0 ? 0 : 100 * std::fabs(pdi - mdi) / (pdi + mdi);
        const double a = adx.step(dx);
        c.v[0] = finite(dx) ? a : kNaN;
        c.v[1] = pdi;
        c.v[2] = mdi;
    }
};

// Aroon over `length`: 100 (length − bars since the highest high) / length, and the same for
// the lowest low, within the last length + 1 bars (the most recent bar wins a tie).
struct Aroon {
    Highest hi;
    Lowest lo;
    double n;
    explicit Aroon(const ParamMap& p)
        : hi(period(p, "length", 14) + 1)
        , lo(period(p, "length", 14) + 1)
        , n(period(p, "length", 14)) {}
    int plots() const { return 2; }
    void reset() {
        hi.reset();
        lo.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        hi.push(b.high);
        lo.push(b.low);
        if (!hi.full()) return;
        c.v[0] = 100 * (n - static_cast<double>(hi.barsAgo())) / n;
        c.v[1] = 100 * (n - static_cast<double>(lo.barsAgo())) / n;
    }
};

// Mid-point of the highest high and lowest low over n bars.
class MidRange {
public:
    MidRange() = default;
    explicit MidRange(int n)
        : hi_(n)
        , lo_(n) {}
    void reset() {
        hi_.reset();
        lo_.reset();
    }
    double step(const OHLCVBar& b) {
        hi_.push(b.high);
        lo_.push(b.low);
        return hi_.full() ? (hi_.value() + lo_.value()) / 2 : kNaN;
    }

private:
    Highest hi_;
    Lowest lo_;
};

// Ichimoku: conversion and base lines are mid-ranges over conversionPeriods and basePeriods;
// leading span 1 = their mean and leading span 2 = the mid-range over laggingSpan2Periods,
// both drawn senkouDisplacement − 1 bars later (their last values lie past the last bar and
// come out as `ahead`); the lagging span is the close drawn chikouDisplacement − 1 bars
// earlier, so it reaches an earlier bar as a revision. `displacement` is the older single
// key and stands in for either displacement that is missing.
struct Ichimoku {
    MidRange conv, base, span2;
    ForwardShift leadA, leadB;
    std::size_t lagBack;
    static int ichimokuPeriod(const ParamMap& p, std::string_view key, int def) {
        const int v = period(p, key, def);
        return v < 2 ? def : v; // a period of 1 makes both spans coincide
    }
    static int displacement(const ParamMap& p, std::string_view key) {
        const double legacy = num(p, "displacement", 26);
        const double fallback = legacy >= 1 ? std::floor(legacy) : 26;
        const double v = num(p, key, kNaN);
        return static_cast<int>(std::min<double>(v >= 1 ? std::floor(v) : fallback, kMaxPeriod));
    }
    explicit Ichimoku(const ParamMap& p)
        : conv(ichimokuPeriod(p, "conversionPeriods", 9))
        , base(ichimokuPeriod(p, "basePeriods", 26))
        , span2(ichimokuPeriod(p, "laggingSpan2Periods", 52))
        , leadA(displacement(p, "senkouDisplacement") - 1)
        , leadB(displacement(p, "senkouDisplacement") - 1)
        , lagBack(static_cast<std::size_t>(displacement(p, "chikouDisplacement") - 1)) {}
    int plots() const { return 5; }
    void reset() {
        conv.reset();
        base.reset();
        span2.reset();
        leadA.reset();
        leadB.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        c.v[0] = conv.step(b);
        c.v[1] = base.step(b);
        c.v[3] = leadA.step((c.v[0] + c.v[1]) / 2);
        c.v[4] = leadB.step(span2.step(b));
        if (lagBack == 0)
            c.v[2] = b.close;
        else if (c.bar >= lagBack)
            c.revisions->push_back({c.bar - lagBack, 2, b.close});
    }
    void fillAhead(std::vector<PlotSeries>& plots) const {
        leadA.ahead(plots[3].ahead);
        leadB.ahead(plots[4].ahead);
    }
};

// Supertrend of hl2 with ATR(atrPeriod) × factor: the lower band rises only while close
// stays above it, the upper band falls only while close stays below it; the trend flips
// when close crosses the active band. plot0 is the active band (red while rising, blue
// while falling).
struct Supertrend {
    static constexpr bool kColors = true;
    Atr atr;
    double factor;
    double prevUpper = kNaN, prevLower = kNaN, prevSt = kNaN, prevClose = kNaN;
    bool prevAtr = false;
    explicit Supertrend(const ParamMap& p)
        : atr(period(p, "atrPeriod", 10))
        , factor(num(p, "factor", 3)) {}
    int plots() const { return 1; }
    void reset() {
        atr.reset();
        prevUpper = prevLower = prevSt = prevClose = kNaN;
        prevAtr = false;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double a = atr.step(b);
        if (!finite(a)) {
            prevClose = b.close;
            return;
        }
        const double mid = price(b, Source::HL2);
        double upper = mid + factor * a;
        double lower = mid - factor * a;
        if (finite(prevLower) && !(lower > prevLower || prevClose < prevLower)) lower = prevLower;
        if (finite(prevUpper) && !(upper < prevUpper || prevClose > prevUpper)) upper = prevUpper;
        bool up;
        if (!prevAtr)
            up = false;
        else if (prevSt == prevUpper)
            up = b.close > upper;
        else
            up = !(b.close < lower);
        const double st = up ? lower : upper;
        c.v[0] = st;
        c.c[0] = up ? kBullColor : kBearColor;
        prevUpper = upper;
        prevLower = lower;
        prevSt = st;
        prevClose = b.close;
        prevAtr = true;
    }
};

// Parabolic SAR (acceleration `start`, step `increment`, limit `maximum`). The second bar
// opens a long position unless it moved down more than up; the stop starts at the first
// bar's opposite extreme, never enters the previous two bars' range, and a bar through the
// stop reverses the position with the stop at the last extreme point, moved outside the
// range of that bar and the one before it.
struct ParabolicSar {
    double start, inc, maxAf;
    int n = 0;
    bool isLong = true;
    double sar = kNaN, ep = kNaN, af = 0;
    OHLCVBar p1{}, p2{};
    explicit ParabolicSar(const ParamMap& p)
        : start(num(p, "start", 0.02))
        , inc(num(p, "increment", 0.02))
        , maxAf(num(p, "maximum", 0.2)) {}
    int plots() const { return 1; }
    void reset() {
        n = 0;
        isLong = true;
        sar = ep = kNaN;
        af = 0;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const int i = n++;
        if (i == 0) {
            p1 = b;
            return;
        }
        if (i == 1) {
            const double up = b.high - p1.high, down = p1.low - b.low;
            isLong = !(down > up && down > 0);
            sar = isLong ? p1.low : p1.high;
            ep = isLong ? b.high : b.low;
            af = start;
            c.v[0] = sar;
            p2 = p1;
            p1 = b;
            return;
        }
        double next = sar + af * (ep - sar);
        if (isLong) {
            next = std::min({next, p1.low, p2.low});
            if (b.low < next) {
                // The new short stop sits above this bar and the previous one.
                isLong = false;
                next = std::max({ep, b.high, p1.high});
                ep = b.low;
                af = start;
            } else if (b.high > ep) {
                ep = b.high;
                af = std::min(af + inc, maxAf);
            }
        } else {
            next = std::max({next, p1.high, p2.high});
            if (b.high > next) {
                isLong = true;
                next = std::min({ep, b.low, p1.low});
                ep = b.high;
                af = start;
            } else if (b.low < ep) {
                ep = b.low;
                af = std::min(af + inc, maxAf);
            }
        }
        sar = next;
        c.v[0] = sar;
        p2 = p1;
        p1 = b;
    }
};

// Choppiness: 100 log10(Σ true range / (highest high − lowest low)) / log10(length).
struct Choppiness {
    Ring<double> tr;
    Highest hi;
    Lowest lo;
    double prevClose = kNaN;
    explicit Choppiness(const ParamMap& p)
        : tr(static_cast<std::size_t>(period(p, "length", 14)))
        , hi(period(p, "length", 14))
        , lo(period(p, "length", 14)) {}
    int plots() const { return 1; }
    void reset() {
        tr.clear();
        hi.reset();
        lo.reset();
        prevClose = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        tr.push(trueRange(b, prevClose));
        prevClose = b.close;
        hi.push(b.high);
        lo.push(b.low);
        if (!tr.full()) return;
        double sum = 0;
        for (std::size_t i = 0; i < tr.size(); ++i)
            sum += tr[i];
        const double r = ratio(sum, hi.value() - lo.value());
        c.v[0] = r > 0 ? ratio(100 * std::log10(r), std::log10(static_cast<double>(tr.size()))) : kNaN;
    }
};

// Mass index: Σ over `length` of EMA(high − low) / EMA(EMA(high − low)), EMAs over length2.
struct MassIndex {
    Ema e1, e2;
    Ring<double> ratios;
    int bad = 0;
    explicit MassIndex(const ParamMap& p)
        : e1(period(p, "length2", 9))
        , e2(period(p, "length2", 9))
        , ratios(static_cast<std::size_t>(period(p, "length", 25))) {}
    int plots() const { return 1; }
    void reset() {
        e1.reset();
        e2.reset();
        ratios.clear();
        bad = 0;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double a = e1.step(b.high - b.low);
        const double r = ratio(a, e2.step(a));
        if (!finite(r) && ratios.size() == 0) return;
        double old = 0;
        if (ratios.push(r, &old) && !finite(old)) --bad;
        if (!finite(r)) ++bad;
        if (!ratios.full() || bad) return;
        double sum = 0;
        for (std::size_t i = 0; i < ratios.size(); ++i)
            sum += ratios[i];
        c.v[0] = sum;
    }
};

// Vortex: VI+ = Σ|high − previous low| / Σ true range and VI− = Σ|low − previous high| /
// Σ true range over `length`.
struct Vortex {
    Ring<std::array<double, 3>> win;
    OHLCVBar prev{};
    bool havePrev = false;
    explicit Vortex(const ParamMap& p)
        : win(static_cast<std::size_t>(period(p, "length", 14))) {}
    int plots() const { return 2; }
    void reset() {
        win.clear();
        havePrev = false;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        if (havePrev)
            win.push({std::fabs(b.high - prev.low), std::fabs(b.low - prev.high), trueRange(b, prev.close)});
        prev = b;
        havePrev = true;
        if (!win.full()) return;
        double vp = 0, vm = 0, tr = 0;
        for (std::size_t i = 0; i < win.size(); ++i) {
            vp += win[i][0];
            vm += win[i][1];
            tr += win[i][2];
        }
        c.v[0] = ratio(vp, tr);
        c.v[1] = ratio(vm, tr);
    }
};

// Williams alligator: Wilder-smoothed hl2 over 13, 8 and 5 bars drawn 8, 5 and 3 bars later
// (jaw, teeth, lips); the values past the last bar come out as `ahead`.
struct Alligator {
    Wilder jaw{13}, teeth{8}, lips{5};
    ForwardShift sj{8}, st{5}, sl{3};
    explicit Alligator(const ParamMap&) {}
    int plots() const { return 3; }
    void reset() {
        jaw.reset();
        teeth.reset();
        lips.reset();
        sj.reset();
        st.reset();
        sl.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = price(b, Source::HL2);
        c.v[0] = sj.step(jaw.step(x));
        c.v[1] = st.step(teeth.step(x));
        c.v[2] = sl.step(lips.step(x));
    }
    void fillAhead(std::vector<PlotSeries>& plots) const {
        sj.ahead(plots[0].ahead);
        st.ahead(plots[1].ahead);
        sl.ahead(plots[2].ahead);
    }
};

// Trend strength index: Pearson correlation of close with the bar number over 14 bars
// (+1 a perfectly straight rise, −1 a straight fall).
struct TrendStrength {
    Ring<double> win{14};
    explicit TrendStrength(const ParamMap&) {}
    int plots() const { return 1; }
    void reset() { win.clear(); }
    void step(const OHLCVBar& b, StepCtx& c) {
        win.push(b.close);
        if (!win.full()) return;
        const std::size_t n = win.size();
        double ym = 0;
        for (std::size_t i = 0; i < n; ++i)
            ym += win[i];
        ym /= static_cast<double>(n);
        const double xm = (static_cast<double>(n) - 1) / 2;
        double sxy = 0, sxx = 0, syy = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double dx = static_cast<double>(i) - xm, dy = win[i] - ym;
            sxy += dx * dy;
            sxx += dx * dx;
            syy += dy * dy;
        }
        c.v[0] = syy > 0 ? std::clamp(sxy / std::sqrt(sxx * syy), -1.0, 1.0) : kNaN;
    }
};

// BB trend: (|lower short − lower long| − |upper short − upper long|) / middle short × 100,
// Bollinger bands of close over `length` (short) and 50 (long) with `mult`.
struct BbTrend {
    Stdev s, l{50};
    double mult;
    explicit BbTrend(const ParamMap& p)
        : s(period(p, "length", 20))
        , mult(num(p, "mult", 2)) {}
    int plots() const { return 1; }
    void reset() {
        s.reset();
        l.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double ds = s.step(b.close) * mult, dl = l.step(b.close) * mult;
        const double ms = s.mean(), ml = l.mean();
        c.v[0] = ratio(std::fabs((ms - ds) - (ml - dl)) - std::fabs((ms + ds) - (ml + dl)), ms) * 100;
    }
};

// Highest/lowest of a derived series over q bars, defined once q finite values are in.
template <bool Max> class CountedExtreme {
public:
    CountedExtreme() = default;
    explicit CountedExtreme(int q)
        : ext_(q)
        , q_(q) {}
    void reset() {
        ext_.reset();
        have_ = 0;
    }
    double step(double x) {
        ext_.push(x);
        have_ = finite(x) ? have_ + 1 : 0;
        return have_ >= q_ ? ext_.value() : kNaN;
    }

private:
    Extreme<Max> ext_;
    int q_ = 1;
    int have_ = 0;
};

// Chande Kroll stop: first stops = highest high over p − x ATR(p) and lowest low over p +
// x ATR(p); Stop+ (plot0, long stop) = lowest first low stop over q; Stop− (plot1) =
// highest first high stop over q.
struct ChandeKroll {
    Atr atr;
    Highest hi;
    Lowest lo;
    double x;
    CountedExtreme<true> shortStop;
    CountedExtreme<false> longStop;
    explicit ChandeKroll(const ParamMap& p)
        : atr(period(p, "p", 10))
        , hi(period(p, "p", 10))
        , lo(period(p, "p", 10))
        , x(num(p, "x", 3))
        , shortStop(period(p, "q", 9))
        , longStop(period(p, "q", 9)) {}
    int plots() const { return 2; }
    void reset() {
        atr.reset();
        hi.reset();
        lo.reset();
        shortStop.reset();
        longStop.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double a = atr.step(b);
        hi.push(b.high);
        lo.push(b.low);
        const bool ok = hi.full() && finite(a);
        c.v[0] = longStop.step(ok ? lo.value() + x * a : kNaN);
        c.v[1] = shortStop.step(ok ? hi.value() - x * a : kNaN);
    }
};

// ZigZag: alternating swing highs and lows. A swing is confirmed when price retraces at
// least `deviation` percent from the leg's extreme and that extreme lies at least `depth`
// bars after the previous swing; a smaller or earlier retracement leaves the leg running.
// Values sit at the swing bars and at the running leg's extreme (NaN elsewhere), so the
// chart's line through the defined points is the zigzag. As the running extreme moves,
// the earlier bar is revised. `backstep` is kept in the parameters without further effect.
struct ZigZag {
    double dev;
    std::size_t depth;
    int dir = 0; // 0 no swing yet, +1 rising leg (tracking a high), -1 falling leg
    double hiCand = kNaN, loCand = kNaN;
    std::size_t hiBar = 0, loBar = 0;
    double ext = kNaN, counter = kNaN; // leg extreme; opposite extreme since it
    std::size_t extBar = 0, counterBar = 0, pivotBar = 0;
    bool shown = false;
    std::size_t shownBar = 0;
    explicit ZigZag(const ParamMap& p)
        : dev(std::max(0.0, num(p, "deviation", 5)) / 100)
        , depth(static_cast<std::size_t>(period(p, "depth", 10))) {}
    int plots() const { return 1; }
    void reset() {
        dir = 0;
        hiCand = loCand = ext = counter = kNaN;
        shown = false;
    }
    static void put(StepCtx& c, std::size_t bar, double v) {
        if (bar == c.bar)
            c.v[0] = v;
        else
            c.revisions->push_back({bar, 0, v});
    }
    // Moves the running point: the old one disappears unless it became a swing.
    void showExtreme(StepCtx& c, std::size_t bar, double v) {
        if (shown && shownBar != bar) put(c, shownBar, kNaN);
        put(c, bar, v);
        shown = true;
        shownBar = bar;
    }
    void startLeg(StepCtx& c, int d, std::size_t pivot, double newExt, std::size_t newBar) {
        dir = d;
        pivotBar = pivot;
        shown = false; // the pivot's point stays
        ext = newExt;
        extBar = newBar;
        counter = kNaN;
        showExtreme(c, extBar, ext);
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const std::size_t i = c.bar;
        if (!finite(b.high) || !finite(b.low)) return;
        if (dir == 0) {
            if (finite(loCand) && b.high >= loCand * (1 + dev) && loBar < i) {
                put(c, loBar, loCand);
                startLeg(c, +1, loBar, b.high, i);
                return;
            }
            if (finite(hiCand) && b.low <= hiCand * (1 - dev) && hiBar < i) {
                put(c, hiBar, hiCand);
                startLeg(c, -1, hiBar, b.low, i);
                return;
            }
            if (!(b.high <= hiCand)) {
                hiCand = b.high;
                hiBar = i;
            }
            if (!(b.low >= loCand)) {
                loCand = b.low;
                loBar = i;
            }
            return;
        }
        const bool rising = dir > 0;
        if (rising ? b.high > ext : b.low < ext) {
            ext = rising ? b.high : b.low;
            extBar = i;
            counter = kNaN;
            showExtreme(c, extBar, ext);
            return;
        }
        const double opp = rising ? b.low : b.high;
        if (!finite(counter) || (rising ? opp < counter : opp > counter)) {
            counter = opp;
            counterBar = i;
        }
        const bool retraced = rising ? counter <= ext * (1 - dev) : counter >= ext * (1 + dev);
        if (retraced && extBar - pivotBar >= depth) startLeg(c, -dir, extBar, counter, counterBar);
    }
};

constexpr FactoryEntry kTable[] = {
    {"ADX", make<Adx>},
    {"Aroon", make<Aroon>},
    {"IchimokuCloud", make<Ichimoku>},
    {"Supertrend", make<Supertrend>},
    {"ParabolicSAR", make<ParabolicSar>},
    {"Choppiness", make<Choppiness>},
    {"MassIndex", make<MassIndex>},
    {"VortexIndicator", make<Vortex>},
    {"WilliamsAlligator", make<Alligator>},
    {"TrendStrengthIndex", make<TrendStrength>},
    {"BBTrend", make<BbTrend>},
    {"ChandeKrollStop", make<ChandeKroll>},
    {"ZigZag", make<ZigZag>},
};

} // namespace

std::span<const FactoryEntry> trendFactories() {
    return kTable;
}

} // namespace kx::ta::detail
