#include "exchange-sim/model/PathModel.h"

#include "exchange-sim/model/Random.h"

#include <algorithm>
#include <cmath>

namespace kx::sim {

namespace {

// The tree of days spans 2 x 8192 days around the anchor day, when every market sits
// at its base price.
const std::int64_t kAnchorDay = epochDay(2025, 1, 6);
constexpr std::int64_t kHalfSpan = 8192;
// Spans longer than this add no more variance than this: long-run prices stay in a band.
constexpr std::int64_t kVarianceCapDays = 128;
constexpr double kDayKappa = 0.15;      // volatility cascade strength between day levels
constexpr double kIntradayKappa = 0.12; // … and between intraday levels
constexpr double kFactorVol = 0.022;    // daily volatility of the common market factor
const std::uint64_t kFactorSalt = stringSalt("~market-factor");

struct Leaf {
    double v0 = 0;
    double v1 = 0;
    double mult = 1;
};

double cascade(double z, double kappa) {
    return std::exp(kappa * z - 0.5 * kappa * kappa);
}

Leaf descend(std::uint64_t seed, std::uint64_t salt, double sigma, std::int64_t day) {
    std::int64_t a = kAnchorDay - kHalfSpan;
    std::int64_t b = kAnchorDay + kHalfSpan;
    day = std::clamp(day, a, b - 1);
    Leaf cur;
    std::int64_t level = 0;
    std::int64_t index = 0;
    while (b - a > 1) {
        const std::int64_t mid = a + (b - a) / 2;
        // One stream per node: its midpoint and the volatility of both halves.
        Rng r(seed, salt, Stream::DayNode, level, index);
        const double z = r.normal();
        const double zLeft = r.normal();
        const double zRight = r.normal();
        double vm = 0.5 * (cur.v0 + cur.v1);
        if (level > 0) { // the root's midpoint is the anchor day, pinned to the base price
            const double span = double(std::min(b - a, kVarianceCapDays));
            vm += sigma * cur.mult * std::sqrt(span / 4.0) * z;
        }
        const bool left = day < mid;
        index = index * 2 + (left ? 0 : 1);
        ++level;
        cur.mult *= cascade(left ? zLeft : zRight, kDayKappa);
        if (left) {
            b = mid;
            cur.v1 = vm;
        } else {
            a = mid;
            cur.v0 = vm;
        }
    }
    return cur;
}

// Intraday hours are busier while Korea is awake (UTC 0-14).
const std::array<float, kMinutesPerDay>& seasonality() {
    static const auto table = [] {
        std::array<float, kMinutesPerDay> t{};
        for (int i = 0; i < kMinutesPerDay; ++i)
            t[std::size_t(i)] =
                float(1.0 + 0.35 * std::cos(6.283185307179586 * (double(i) / 60.0 - 4.0) / 24.0));
        return t;
    }();
    return table;
}

struct Filler {
    std::uint64_t seed;
    std::uint64_t salt;
    std::int64_t day;
    double minuteSigma;
    double lo;
    double hi;
    DayShape& out;

    void fill(int a, int b, double mult) {
        if (b - a <= 1) {
            out.sigma[a] = float(minuteSigma * mult);
            return;
        }
        const int mid = a + (b - a) / 2;
        const double va = out.boundary[a];
        const double vb = out.boundary[b];
        const double w = double(mid - a) / double(b - a);
        const double var =
            minuteSigma * minuteSigma * mult * mult * double(mid - a) * double(b - mid) / double(b - a);
        Rng r(seed, salt, Stream::IntradayNode, day, (std::int64_t(a) << 16) | b);
        const double z = r.normal();
        const double zLeft = r.normal();
        const double zRight = r.normal();
        out.boundary[mid] = PathModel::fold(va + (vb - va) * w + std::sqrt(var) * z, lo, hi);
        fill(a, mid, mult * cascade(zLeft, kIntradayKappa));
        fill(mid, b, mult * cascade(zRight, kIntradayKappa));
    }
};

} // namespace

double PathModel::fold(double x, double lo, double hi) {
    if (!(hi > lo)) return lo;
    if (x >= lo && x <= hi) return x;
    const double w = hi - lo;
    double y = std::fmod(x - lo, 2 * w);
    if (y < 0) y += 2 * w;
    return y <= w ? lo + y : lo + 2 * w - y;
}

DayHeader PathModel::dayHeader(const MarketSpec& m, std::int64_t day) const {
    const Leaf own = descend(m_seed, m.salt, m.dailyVol, day);
    Leaf factor;
    if (m.beta != 0) factor = descend(m_seed, kFactorSalt, kFactorVol, day);

    DayHeader h;
    h.day = day;
    const double base = std::log(m.basePrice);
    h.open = base + own.v0 + m.beta * factor.v0;
    h.close = base + own.v1 + m.beta * factor.v1;
    const double so = m.dailyVol * own.mult;
    const double sf = m.beta * kFactorVol * factor.mult;
    h.sigma = std::sqrt(so * so + sf * sf);

    Rng r(m_seed, m.salt, Stream::DayShape, day);
    const double d = h.close - h.open;
    const double s2 = h.sigma * h.sigma;
    h.hi = 0.5 * (h.open + h.close + std::sqrt(d * d - 2 * s2 * std::log(r.uniform())));
    h.lo = 0.5 * (h.open + h.close - std::sqrt(d * d - 2 * s2 * std::log(r.uniform())));

    // On a rising day the high tends to come late and the low early; the reverse on a
    // falling day.
    const double k = std::clamp(d / std::max(h.sigma, 1e-9), -3.0, 3.0);
    const double skew = std::exp(-0.6 * k);
    const double posHi = std::pow(r.uniform(), skew);
    const double posLo = 1.0 - std::pow(r.uniform(), skew);
    h.hiMinute = 1 + std::min(kMinutesPerDay - 2, int(posHi * (kMinutesPerDay - 1)));
    h.loMinute = 1 + std::min(kMinutesPerDay - 2, int(posLo * (kMinutesPerDay - 1)));
    if (h.loMinute == h.hiMinute)
        h.loMinute = h.hiMinute == kMinutesPerDay - 1 ? h.hiMinute - 1 : h.hiMinute + 1;
    h.activity = std::exp(0.35 * r.normal() - 0.06) * std::sqrt(std::clamp(own.mult, 0.3, 3.0));
    return h;
}

void PathModel::expandDay(const MarketSpec& m, const DayHeader& h, DayShape& out) const {
    out.header = h;
    out.boundary[0] = h.open;
    out.boundary[kMinutesPerDay] = h.close;
    out.boundary[h.hiMinute] = h.hi;
    out.boundary[h.loMinute] = h.lo;
    const int first = std::min(h.hiMinute, h.loMinute);
    const int second = std::max(h.hiMinute, h.loMinute);
    const double minuteSigma = h.sigma / std::sqrt(double(kMinutesPerDay));
    Filler f{m_seed, m.salt, h.day, minuteSigma, h.lo, h.hi, out};
    f.fill(0, first, 1.0);
    f.fill(first, second, 1.0);
    f.fill(second, kMinutesPerDay, 1.0);
    const auto& season = seasonality();
    for (int i = 0; i < kMinutesPerDay; ++i) {
        const double rel = double(out.sigma[std::size_t(i)]) / minuteSigma;
        out.activity[std::size_t(i)] =
            float(double(season[std::size_t(i)]) * std::clamp(std::pow(rel, 0.8), 0.25, 4.0));
    }
}

} // namespace kx::sim
