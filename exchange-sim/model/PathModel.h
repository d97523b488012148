#pragma once
// The latent price path of a market: a log mid price defined at every minute boundary
// since the model's origin, built top-down so that any day can be produced without the
// days before it.
//
// Days: a midpoint-displacement bridge over a binary tree of days, pinned to the
// market's base price on the anchor day, with a multiplicative volatility cascade down
// the tree (quiet and wild stretches at every scale) and variance capped for long spans
// (prices wander but do not drift off over decades). A common market factor, built the
// same way, moves all markets together according to their beta.
//
// Within a day: the day's extreme log prices are drawn first (the exact law of a
// Brownian bridge's maximum and minimum) and pinned at minute boundaries; the rest of
// the day is filled by bridges between those anchors, reflected into the day's range.
// A day's high and low are therefore known without expanding its minutes.

#include "exchange-sim/model/MarketCatalog.h"

#include <array>
#include <cstdint>

namespace kx::sim {

inline constexpr int kMinutesPerDay = 1440;
inline constexpr std::int64_t kMsPerMinute = 60'000;
inline constexpr std::int64_t kMsPerDay = 86'400'000;

// Division rounding towards minus infinity: bucket starts of times before 1970 too.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

struct DayHeader {
    std::int64_t day = 0;
    double open = 0;     // log mid at 00:00 UTC
    double close = 0;    // log mid at 24:00 UTC
    double sigma = 0;    // daily log volatility
    double hi = 0;       // highest log mid of the day
    double lo = 0;       // lowest log mid of the day
    int hiMinute = 1;    // minute boundary (1..1439) where `hi` is reached
    int loMinute = 2;    // minute boundary (1..1439) where `lo` is reached
    double activity = 1; // the day's trading activity relative to an average day
};

struct DayShape {
    DayHeader header;
    std::array<double, kMinutesPerDay + 1> boundary{}; // log mid at each minute boundary
    std::array<float, kMinutesPerDay> sigma{};         // log volatility of each minute
    std::array<float, kMinutesPerDay> activity{};      // trade intensity of each minute (mean ~1)
};

class PathModel {
public:
    explicit PathModel(std::uint64_t seed)
        : m_seed(seed) {}
    std::uint64_t seed() const { return m_seed; }

    DayHeader dayHeader(const MarketSpec& m, std::int64_t day) const;
    void expandDay(const MarketSpec& m, const DayHeader& h, DayShape& out) const;

    // Keeps `x` inside [lo, hi] by reflecting at the edges.
    static double fold(double x, double lo, double hi);

private:
    std::uint64_t m_seed;
};

} // namespace kx::sim
