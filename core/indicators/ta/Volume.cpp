// Volume-based indicators (OBV and VR are own calculators).

#include "core/indicators/ta/Kernel.h"

#include <algorithm>

namespace kx::ta::detail {
namespace {

// Close location value: ((close − low) − (high − close)) / (high − low), 0 for a bar
// without range.
inline double clv(const OHLCVBar& b) {
    const double r = b.high - b.low;
    return r > 0 ? ((b.close - b.low) - (b.high - b.close)) / r : 0.0;
}

// Money flow index over `length`: 100 × positive flow / (positive + negative flow), flow =
// hlc3 × volume signed by the change of hlc3; NaN while no money moved.
struct Mfi {
    Ring<double> flow; // signed raw money flow, 0 for an unchanged typical price
    double prevTp = kNaN;
    explicit Mfi(const ParamMap& p)
        : flow(static_cast<std::size_t>(period(p, "length", 14))) {}
    int plots() const { return 1; }
    void reset() {
        flow.clear();
        prevTp = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double tp = price(b, Source::HLC3);
        if (finite(prevTp)) flow.push(tp > prevTp ? tp * b.volume : tp < prevTp ? -tp * b.volume : 0.0);
        prevTp = tp;
        if (!flow.full()) return;
        double pos = 0, neg = 0;
        for (std::size_t i = 0; i < flow.size(); ++i)
            (flow[i] > 0 ? pos : neg) += std::fabs(flow[i]);
        c.v[0] = ratio(pos, pos + neg) * 100;
    }
};

// Chaikin money flow: Σ(CLV × volume) / Σ volume over `length`.
struct ChaikinMf {
    Ring<std::array<double, 2>> win;
    explicit ChaikinMf(const ParamMap& p)
        : win(static_cast<std::size_t>(period(p, "length", 20))) {}
    int plots() const { return 1; }
    void reset() { win.clear(); }
    void step(const OHLCVBar& b, StepCtx& c) {
        win.push({clv(b) * b.volume, b.volume});
        if (!win.full()) return;
        double mfv = 0, vol = 0;
        for (std::size_t i = 0; i < win.size(); ++i) {
            mfv += win[i][0];
            vol += win[i][1];
        }
        c.v[0] = ratio(mfv, vol);
    }
};

// Chaikin oscillator: EMA(A/D line, fast) − EMA(A/D line, slow); the A/D line accumulates
// CLV × volume.
struct ChaikinOsc {
    CompSum adl;
    Ema fast, slow;
    explicit ChaikinOsc(const ParamMap& p)
        : fast(period(p, "fastLength", 3))
        , slow(period(p, "slowLength", 10)) {}
    int plots() const { return 1; }
    void reset() {
        adl.clear();
        fast.reset();
        slow.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double x = clv(b) * b.volume;
        if (finite(x)) adl.add(x);
        const double a = adl.value();
        const double f = fast.step(a);
        c.v[0] = f - slow.step(a);
    }
};

// Price volume trend: Σ (close − previous close) / previous close × volume, 0 at the first bar.
struct Pvt {
    CompSum sum;
    double prev = kNaN;
    explicit Pvt(const ParamMap&) {}
    int plots() const { return 1; }
    void reset() {
        sum.clear();
        prev = kNaN;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double d = ratio(b.close - prev, prev) * b.volume;
        if (finite(d)) sum.add(d);
        prev = b.close;
        c.v[0] = sum.value();
    }
};

// Net volume: the bar's volume signed by its direction (close above open +, below −, else 0).
struct NetVolume {
    explicit NetVolume(const ParamMap&) {}
    int plots() const { return 1; }
    void reset() {}
    void step(const OHLCVBar& b, StepCtx& c) {
        c.v[0] = b.close > b.open ? b.volume : b.close < b.open ? -b.volume : 0.0;
    }
};

// Volume delta of one bar without trade data: buying volume is estimated as the share of the
// range below the close and selling volume the share above it, so delta = CLV × volume; a
// bar without range counts wholly by its direction.
inline double volumeDelta(const OHLCVBar& b) {
    if (b.high > b.low) return clv(b) * b.volume;
    return b.close > b.open ? b.volume : b.close < b.open ? -b.volume : 0.0;
}

struct VolumeDelta {
    explicit VolumeDelta(const ParamMap&) {}
    int plots() const { return 1; }
    void reset() {}
    void step(const OHLCVBar& b, StepCtx& c) { c.v[0] = volumeDelta(b); }
};

// Cumulative volume delta: the per-bar delta accumulated from the start of each UTC day.
struct CumVolumeDelta {
    std::int64_t day = std::numeric_limits<std::int64_t>::min();
    CompSum sum;
    explicit CumVolumeDelta(const ParamMap&) {}
    int plots() const { return 1; }
    void reset() {
        day = std::numeric_limits<std::int64_t>::min();
        sum.clear();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const std::int64_t d = utcDay(b.time);
        if (d != day) {
            day = d;
            sum.clear();
        }
        const double x = volumeDelta(b);
        if (finite(x)) sum.add(x);
        c.v[0] = sum.value();
    }
};

// Volume oscillator: (EMA(volume, short) − EMA(volume, long)) / EMA(volume, long) × 100.
struct VolumeOsc {
    Ema fast, slow;
    explicit VolumeOsc(const ParamMap& p)
        : fast(period(p, "shortLength", 5))
        , slow(period(p, "longLength", 10)) {}
    int plots() const { return 1; }
    void reset() {
        fast.reset();
        slow.reset();
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double f = fast.step(b.volume);
        const double s = slow.step(b.volume);
        c.v[0] = ratio(f - s, s) * 100;
    }
};

// Klinger volume oscillator: volume force VF = volume × |2 (dm / cm − 1)| × trend × 100, with
// trend ±1 by the change of hlc3, dm = high − low and cm the dm accumulated while the trend
// holds (restarting from the previous dm when it turns); KVO = EMA(VF, fast) − EMA(VF,
// slow), signal = EMA(KVO, signalLength).
struct Klinger {
    Ema fast, slow, sig;
    double prevTp = kNaN, prevDm = kNaN, cm = 0;
    int trend = 0;
    explicit Klinger(const ParamMap& p)
        : fast(period(p, "fastLength", 34))
        , slow(period(p, "slowLength", 55))
        , sig(period(p, "signalLength", 13)) {}
    int plots() const { return 2; }
    void reset() {
        fast.reset();
        slow.reset();
        sig.reset();
        prevTp = prevDm = kNaN;
        cm = 0;
        trend = 0;
    }
    void step(const OHLCVBar& b, StepCtx& c) {
        const double tp = price(b, Source::HLC3);
        const double dm = b.high - b.low;
        double vf = kNaN;
        if (finite(prevTp)) {
            const int t = tp > prevTp ? 1 : -1;
            cm = (t == trend ? cm : prevDm) + dm;
            trend = t;
            vf = cm > 0 ? b.volume * std::fabs(2 * (dm / cm - 1)) * t * 100 : 0.0;
        }
        prevTp = tp;
        prevDm = dm;
        const double f = fast.step(vf);
        const double k = f - slow.step(vf);
        c.v[0] = k;
        c.v[1] = sig.step(k);
    }
};

// Relative volume at time: the volume accumulated since the start of the UTC day divided by
// the mean of the volumes accumulated up to the same time of day on the previous `length`
// days that have bars (a day without a bar by that time counts 0). NaN before a previous
// day exists or when that mean is 0. The day profiles are reused between days, and a tick
// reads them (peek) instead of copying them.
struct RelVolumeAtTime {
    struct Point {
        std::int64_t secondOfDay;
        double cum;
    };
    std::size_t days;
    std::vector<std::vector<Point>> hist; // ring of finished days, each ascending by time
    std::size_t histNext = 0, histCount = 0;
    std::vector<Point> today;
    std::int64_t day = std::numeric_limits<std::int64_t>::min();
    explicit RelVolumeAtTime(const ParamMap& p)
        : days(static_cast<std::size_t>(std::min(period(p, "length", 24), 1000)))
        , hist(days) {}
    int plots() const { return 1; }
    void reset() {
        histNext = histCount = 0;
        today.clear();
        day = std::numeric_limits<std::int64_t>::min();
    }
    static double cumAt(const std::vector<Point>& prof, std::int64_t sec) {
        auto it = std::upper_bound(prof.begin(), prof.end(), sec,
                                   [](std::int64_t s, const Point& pt) { return s < pt.secondOfDay; });
        return it == prof.begin() ? 0.0 : std::prev(it)->cum;
    }
    static double vol(const OHLCVBar& b) { return finite(b.volume) ? b.volume : 0.0; }
    // The value of a bar given the state before it, without changing anything.
    double value(const OHLCVBar& b) const {
        const std::int64_t d = utcDay(b.time);
        const bool newDay = d != day;
        const std::int64_t sec = b.time - d * kDaySeconds;
        const double mine = (newDay || today.empty() ? 0.0 : today.back().cum) + vol(b);
        double sum = 0;
        std::size_t n = 0;
        if (newDay && !today.empty()) { // the running day is about to become history
            sum += cumAt(today, sec);
            ++n;
        }
        for (std::size_t k = 0; k < histCount && n < days; ++k, ++n)
            sum += cumAt(hist[(histNext + days - 1 - k) % days], sec);
        return n ? ratio(mine, sum / static_cast<double>(n)) : kNaN;
    }
    void peek(const OHLCVBar& b, StepCtx& c) const { c.v[0] = value(b); }
    void step(const OHLCVBar& b, StepCtx& c) {
        c.v[0] = value(b);
        const std::int64_t d = utcDay(b.time);
        if (d != day) {
            if (!today.empty()) {
                hist[histNext].swap(today);
                histNext = (histNext + 1) % days;
                histCount = std::min(histCount + 1, days);
            }
            today.clear();
            day = d;
        }
        today.push_back({b.time - d * kDaySeconds, (today.empty() ? 0.0 : today.back().cum) + vol(b)});
    }
};

constexpr FactoryEntry kTable[] = {
    {"MFI", make<Mfi>},
    {"ChaikinMF", make<ChaikinMf>},
    {"ChaikinOscillator", make<ChaikinOsc>},
    {"PVT", make<Pvt>},
    {"NetVolume", make<NetVolume>},
    {"VolumeDelta", make<VolumeDelta>},
    {"CumulativeVolumeDelta", make<CumVolumeDelta>},
    {"VolumeOscillator", make<VolumeOsc>},
    {"KlingerOscillator", make<Klinger>},
    {"RelativeVolumeAtTime", make<RelVolumeAtTime>},
};

} // namespace

std::span<const FactoryEntry> volumeFactories() {
    return kTable;
}

} // namespace kx::ta::detail
