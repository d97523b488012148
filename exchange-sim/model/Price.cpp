#include "exchange-sim/model/Price.h"

#include <algorithm>
#include <cmath>

namespace kx::sim {

namespace {
Units krwTick(double p) {
    if (p >= 2'000'000) return 1000 * kUnitScale;
    if (p >= 200'000) return 100 * kUnitScale;
    if (p >= 10'000) return 10 * kUnitScale;
    if (p >= 100) return kUnitScale;
    if (p >= 10) return kUnitScale / 10;
    if (p >= 1) return kUnitScale / 100;
    if (p >= 0.1) return kUnitScale / 1000;
    return kUnitScale / 10000;
}

Units usdtTick(double p) {
    if (!(p > 0)) return 1;
    const int e = int(std::floor(std::log10(p))) - 4;
    if (e <= -8) return 1;
    Units t = 1;
    for (int i = -8; i < e; ++i)
        t *= 10;
    return t;
}
} // namespace

Units tickAt(Quote q, double price) {
    switch (q) {
    case Quote::KRW:
        return krwTick(price);
    case Quote::BTC:
        return 1;
    case Quote::USDT:
        return usdtTick(price);
    }
    return 1;
}

Units roundUp(Quote q, double price) {
    const Units t = tickAt(q, price);
    const double k = std::ceil(price * (kUnitScaleD / double(t)));
    return std::max<Units>(t, Units(k) * t);
}

Units roundDown(Quote q, double price) {
    const Units t = tickAt(q, price);
    const double k = std::floor(price * (kUnitScaleD / double(t)));
    return std::max<Units>(t, Units(k) * t);
}

Units stepUp(Quote q, Units price) {
    const Units t = tickAt(q, toDouble(price));
    return (price / t + 1) * t;
}

Units stepDown(Quote q, Units price) {
    // The tick just below a band edge is the finer one of the lower band.
    const Units t = tickAt(q, toDouble(price - 1));
    const Units below = ((price - 1) / t) * t;
    return std::max<Units>(t, below);
}

Units tradePrice(Quote q, double logMid, double halfSpread, bool buyerInitiated) {
    const double mid = std::exp(logMid);
    return buyerInitiated ? roundUp(q, mid * (1 + halfSpread)) : roundDown(q, mid * (1 - halfSpread));
}

} // namespace kx::sim
