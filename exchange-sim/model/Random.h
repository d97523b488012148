#pragma once
// Counter-based randomness: every value the simulator draws is a pure function of the
// seed and a key (market, time index, purpose), so any minute of any market can be
// produced on its own, in any order, and always comes out the same.

#include <cmath>
#include <cstdint>
#include <initializer_list>

namespace kx::sim {

constexpr std::uint64_t mix64(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

inline std::uint64_t hashKey(std::initializer_list<std::uint64_t> parts) {
    std::uint64_t h = 0x243f6a8885a308d3ULL;
    for (std::uint64_t p : parts)
        h = mix64(h ^ p);
    return h;
}

// FNV-1a of a market code: keys stay stable when markets are added or reordered.
inline std::uint64_t stringSalt(const char* s) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (; *s; ++s) {
        h ^= std::uint8_t(*s);
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Purpose tags keep the streams drawn for different quantities apart.
enum class Stream : std::uint64_t {
    DayNode = 1,
    DayShape,
    IntradayNode,
    Minute,
    SmallTrades,
    Trades,
    Book,
};

class Rng {
public:
    explicit Rng(std::uint64_t key)
        : m_state(key) {}
    Rng(std::uint64_t seed, std::uint64_t salt, Stream s, std::int64_t a, std::int64_t b = 0)
        : m_state(hashKey({seed, salt, std::uint64_t(s), std::uint64_t(a), std::uint64_t(b)})) {}

    std::uint64_t next() {
        m_state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = m_state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Open interval (0, 1): safe for log().
    double uniform() { return (double(next() >> 11) + 0.5) * 0x1.0p-53; }
    // Standard normal by inverting its distribution function with the usual rational
    // approximation (relative error about 1e-9): one draw, no trigonometry.
    double normal() {
        static constexpr double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                                       1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
        static constexpr double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                                       6.680131188771972e+01, -1.328068155288572e+01};
        static constexpr double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                                       -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
        static constexpr double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                                       3.754408661907416e+00};
        constexpr double low = 0.02425;
        const double p = uniform();
        if (p < low || p > 1 - low) {
            const double q = std::sqrt(-2 * std::log(p < low ? p : 1 - p));
            const double x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
                             ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
            return p < low ? x : -x;
        }
        const double q = p - 0.5;
        const double r = q * q;
        return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
               (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
    }
    bool chance(double p) { return uniform() < p; }
    // 0 .. n-1
    std::int64_t below(std::int64_t n) { return n <= 1 ? 0 : std::int64_t(next() % std::uint64_t(n)); }
    std::int64_t poisson(double lambda) {
        if (lambda <= 0) return 0;
        if (lambda >= 40) {
            const double v = std::floor(lambda + std::sqrt(lambda) * normal() + 0.5);
            return v < 0 ? 0 : std::int64_t(v);
        }
        double p = std::exp(-lambda);
        double f = p;
        const double u = uniform();
        std::int64_t k = 0;
        while (u > f && k < 400) {
            ++k;
            p *= lambda / double(k);
            f += p;
        }
        return k;
    }

private:
    std::uint64_t m_state;
};

} // namespace kx::sim
