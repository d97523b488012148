#include "exchange-sim/model/MinuteModel.h"

#include "exchange-sim/model/PathModel.h"
#include "exchange-sim/model/Random.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace kx::sim {

namespace {

constexpr double kMinuteMsD = 60'000.0;
// Caps a minute's volume well inside 64 bits even for sub-won coins traded heavily.
constexpr double kMaxMinuteUnits = 4e18;

double bridgeMax(double a, double b, double sigma, double u) {
    const double d = b - a;
    return 0.5 * (a + b + std::sqrt(d * d - 2 * sigma * sigma * std::log(u)));
}

double bridgeMin(double a, double b, double sigma, double u) {
    const double d = b - a;
    return 0.5 * (a + b - std::sqrt(d * d - 2 * sigma * sigma * std::log(u)));
}

Units priceOf(const MinuteContext& c, double logMid, bool bid) {
    return tradePrice(c.market->quote, logMid, c.market->halfSpread, bid);
}

// Splits `total` units over `weights` (each share >= 1 unit; total >= count assumed) by
// largest remainders, so the parts add up exactly.
void splitUnits(Units total, const std::vector<double>& weights, std::vector<Units>& out) {
    const std::size_t k = weights.size();
    out.assign(k, 0);
    if (k == 0) return;
    const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
    std::vector<double> frac(k);
    Units used = 0;
    for (std::size_t i = 0; i < k; ++i) {
        const double raw = double(total) * (sum > 0 ? weights[i] / sum : 1.0 / double(k));
        const double fl = std::floor(raw);
        out[i] = Units(fl);
        frac[i] = raw - fl;
        used += out[i];
    }
    Units deficit = total - used;
    if (deficit != 0) {
        std::vector<std::size_t> order(k);
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return frac[a] > frac[b]; });
        for (std::size_t j = 0; deficit > 0; j = (j + 1) % k, --deficit)
            ++out[order[j]];
        for (std::size_t j = 0; deficit < 0; j = (j + 1) % k) {
            if (out[order[k - 1 - j]] > 1) {
                --out[order[k - 1 - j]];
                ++deficit;
            }
        }
    }
    // Every trade has a volume: take the missing units from the largest.
    for (std::size_t i = 0; i < k; ++i) {
        if (out[i] < 1) {
            const auto largest = std::size_t(std::max_element(out.begin(), out.end()) - out.begin());
            const Units need = 1 - out[i];
            out[largest] -= need;
            out[i] += need;
        }
    }
}

// Minutes with a few trades are spelled out completely; the draws do not depend on
// shift or filter, so every caller sees the same trades.
void smallTrades(const MinuteContext& c, const MinuteRecord& r, const ShiftAt* shift, const KeepAt* keep,
                 std::vector<Trade>& out) {
    const int n = r.n;
    Rng g(c.seed, c.market->salt, Stream::SmallTrades, c.minute);
    std::array<std::int32_t, kSmallMinute> t{};
    std::array<double, kSmallMinute> lat{};
    std::array<bool, kSmallMinute> bid{};
    std::vector<double> w(std::size_t(n), 1.0);
    t[0] = r.tFirst;
    t[std::size_t(n - 1)] = r.tLast;
    for (int i = 1; i < n - 1; ++i)
        t[std::size_t(i)] = r.tFirst + std::int32_t(g.below(r.tLast - r.tFirst + 1));
    for (int i = 2; i < n - 1; ++i) // at most three values: insertion sort
        for (int j = i; j > 1 && t[std::size_t(j)] < t[std::size_t(j - 1)]; --j)
            std::swap(t[std::size_t(j)], t[std::size_t(j - 1)]);
    lat[0] = r.oL;
    bid[0] = r.firstBid;
    if (n >= 2) {
        lat[std::size_t(n - 1)] = r.cL;
        bid[std::size_t(n - 1)] = r.lastBid;
    }
    for (int i = 1; i < n - 1; ++i) {
        const auto ui = std::size_t(i);
        const double rem = double(r.tLast - t[ui - 1]);
        const double dt = double(t[ui] - t[ui - 1]);
        const double z = g.normal();
        double v = lat[ui - 1];
        if (rem > 0) {
            const double var = c.sigma * c.sigma * dt * (rem - dt) / (rem * kMinuteMsD);
            v = lat[ui - 1] + (r.cL - lat[ui - 1]) * dt / rem + std::sqrt(std::max(0.0, var)) * z;
        }
        lat[ui] = std::clamp(v, r.loL, r.hiL);
        bid[ui] = g.chance(0.5);
    }
    for (int i = 0; i < n; ++i)
        w[std::size_t(i)] = std::exp(0.9 * g.normal());
    std::vector<Units> vol;
    splitUnits(r.volume, w, vol);

    const std::int64_t start = c.minute * kMsPerMinute;
    for (int i = 0; i < n; ++i) {
        const auto ui = std::size_t(i);
        const std::int64_t time = start + t[ui];
        if (keep && *keep && !(*keep)(time)) continue;
        const double s = (shift && *shift) ? (*shift)(time) : 0.0;
        out.push_back(Trade{time, priceOf(c, lat[ui] + s, bid[ui]), vol[ui], bid[ui], 0});
    }
}

} // namespace

MinuteRecord drawMinute(const MinuteContext& c) {
    MinuteRecord r;
    Rng g(c.seed, c.market->salt, Stream::Minute, c.minute);
    std::int64_t n = g.poisson(c.lambda);
    if (c.hiAnchor || c.loAnchor) n = std::max<std::int64_t>(n, kSmallMinute + 1);
    n = std::min<std::int64_t>(n, 60'000);
    r.n = std::int32_t(n);
    if (n == 0) return r;

    r.tLast = std::min(59'999, int(kMinuteMsD * std::pow(g.uniform(), 1.0 / double(n))));
    r.tFirst = n == 1 ? r.tLast : int(double(r.tLast) * (1.0 - std::pow(g.uniform(), 1.0 / double(n - 1))));

    const double maxB = std::max(c.b0, c.b1);
    const double minB = std::min(c.b0, c.b1);
    double hi = bridgeMax(c.b0, c.b1, c.sigma, g.uniform());
    double lo = bridgeMin(c.b0, c.b1, c.sigma, g.uniform());
    // A handful of trades rarely catches the whole swing of the minute.
    const double caught = double(n) / (double(n) + 2.0);
    hi = std::min(maxB + (hi - maxB) * caught, c.dayHi);
    lo = std::max(minB - (minB - lo) * caught, c.dayLo);
    if (c.hiAnchor) hi = c.dayHi;
    if (c.loAnchor) lo = c.dayLo;
    r.hiL = hi;
    r.loL = lo;

    r.oL = std::clamp(c.b0 + c.sigma * std::sqrt(double(r.tFirst) / kMinuteMsD) * g.normal(), lo, hi);
    const double z = g.normal();
    if (r.tLast > r.tFirst) {
        const double rem = kMinuteMsD - double(r.tFirst);
        const double dt = double(r.tLast - r.tFirst);
        const double mean = r.oL + (c.b1 - r.oL) * dt / rem;
        const double var = c.sigma * c.sigma * dt * (rem - dt) / (rem * kMinuteMsD);
        r.cL = std::clamp(mean + std::sqrt(std::max(0.0, var)) * z, lo, hi);
    } else {
        r.cL = r.oL;
    }
    r.firstBid = g.chance(0.5);
    r.lastBid = g.chance(0.5);
    r.uBid = float(0.3 + 0.4 * g.uniform());
    r.uAsk = float(0.3 + 0.4 * g.uniform());

    const double burst = 0.15 + 1.1 / std::sqrt(double(n));
    const double notional =
        double(n) * c.market->meanNotional * std::exp(burst * g.normal() - 0.5 * burst * burst);
    const double units = std::min(kMaxMinuteUnits, notional / std::exp(0.5 * (r.oL + r.cL)) * kUnitScaleD);
    r.volume = std::max<Units>(8 * n, Units(std::llround(units)));

    const double shareDraw = g.uniform();
    if (n <= kSmallMinute) {
        std::vector<Trade> trades;
        smallTrades(c, r, nullptr, nullptr, trades);
        for (const Trade& t : trades)
            r.volumeBid += t.bid ? t.volume : 0;
    } else {
        double share = 0.3 + 0.4 * shareDraw + (r.cL > r.oL ? 0.06 : r.cL < r.oL ? -0.06 : 0.0);
        share = std::clamp(share, 0.3, 0.7);
        r.volumeBid = std::clamp<Units>(Units(std::llround(double(r.volume) * share)), n, r.volume - n);
    }
    return r;
}

Candle naturalCandle(const MinuteContext& c, const MinuteRecord& r, double shift) {
    Candle out;
    if (r.n == 0) return out;
    if (r.n <= kSmallMinute) {
        std::vector<Trade> trades;
        const ShiftAt s = [shift](std::int64_t) { return shift; };
        smallTrades(c, r, &s, nullptr, trades);
        for (const Trade& t : trades)
            out.addTrade(t);
        return out;
    }
    const std::int64_t start = c.minute * kMsPerMinute;
    out.trades = r.n;
    out.open = priceOf(c, r.oL + shift, r.firstBid);
    out.close = priceOf(c, r.cL + shift, r.lastBid);
    out.high = priceOf(c, r.hiL + shift, true);
    out.low = priceOf(c, r.loL + shift, false);
    out.firstMs = start + r.tFirst;
    out.lastMs = start + r.tLast;
    out.volume = r.volume;
    out.volumeBid = r.volumeBid;
    const double lowestBid = toDouble(priceOf(c, r.loL + shift, true));
    const double highestAsk = toDouble(priceOf(c, r.hiL + shift, false));
    const double avgBid = lowestBid + (toDouble(out.high) - lowestBid) * double(r.uBid);
    const double avgAsk = toDouble(out.low) + (highestAsk - toDouble(out.low)) * double(r.uAsk);
    out.turnover = toDouble(r.volumeBid) * avgBid + toDouble(r.volume - r.volumeBid) * avgAsk;
    return out;
}

void naturalTrades(const MinuteContext& c, const MinuteRecord& r, const ShiftAt& shift, const KeepAt& keep,
                   std::vector<Trade>& out) {
    const int n = r.n;
    if (n == 0) return;
    if (n <= kSmallMinute) {
        smallTrades(c, r, &shift, &keep, out);
        return;
    }
    const auto un = std::size_t(n);
    Rng g(c.seed, c.market->salt, Stream::Trades, c.minute);

    std::vector<std::int32_t> t(un);
    t[0] = r.tFirst;
    t[un - 1] = r.tLast;
    for (std::size_t i = 1; i + 1 < un; ++i)
        t[i] = r.tFirst + std::int32_t(g.below(r.tLast - r.tFirst + 1));
    std::sort(t.begin() + 1, t.end() - 1);

    // Four inner trades realise the range: the high (a buy) and the low (a sell), and the
    // cheapest buy and dearest sell that bound each side's average price.
    std::vector<char> anchor(un, 0);
    anchor[0] = anchor[un - 1] = 1;
    auto pick = [&]() {
        std::size_t i = 1 + std::size_t(g.below(n - 2));
        while (anchor[i])
            i = i % (un - 2) + 1;
        anchor[i] = 1;
        return i;
    };
    const std::size_t iHigh = pick();
    const std::size_t iHighAsk = pick();
    const std::size_t iLow = pick();
    const std::size_t iLowBid = pick();

    std::vector<double> lat(un);
    std::vector<char> bid(un);
    lat[0] = r.oL;
    bid[0] = r.firstBid;
    lat[un - 1] = r.cL;
    bid[un - 1] = r.lastBid;
    lat[iHigh] = lat[iHighAsk] = r.hiL;
    lat[iLow] = lat[iLowBid] = r.loL;
    bid[iHigh] = bid[iLowBid] = 1;
    bid[iHighAsk] = bid[iLow] = 0;

    std::vector<std::size_t> next(un, un - 1);
    for (std::size_t i = un - 1; i-- > 0;)
        next[i] = anchor[i + 1] ? i + 1 : next[i + 1];
    for (std::size_t i = 1; i + 1 < un; ++i) {
        const double z = g.normal();
        const double u = g.uniform();
        if (anchor[i]) continue;
        const std::size_t j = next[i];
        const double rem = double(t[j] - t[i - 1]);
        const double dt = double(t[i] - t[i - 1]);
        double v = lat[j];
        if (rem > 0) {
            const double var = c.sigma * c.sigma * dt * (rem - dt) / (rem * kMinuteMsD);
            v = lat[i - 1] + (lat[j] - lat[i - 1]) * dt / rem + std::sqrt(std::max(0.0, var)) * z;
        }
        lat[i] = PathModel::fold(v, r.loL, r.hiL);
        const double pBuy = lat[i] > lat[i - 1] ? 0.62 : lat[i] < lat[i - 1] ? 0.38 : 0.5;
        bid[i] = u < pBuy;
    }

    const std::int64_t start = c.minute * kMsPerMinute;
    std::vector<double> w(un);
    std::vector<Units> price(un);
    for (std::size_t i = 0; i < un; ++i) {
        w[i] = std::exp(0.9 * g.normal());
        price[i] = priceOf(c, lat[i] + shift(start + t[i]), bid[i] != 0);
    }

    std::vector<Units> volume(un, 0);
    auto splitSide = [&](bool side, Units total, std::size_t top, std::size_t bottom, double u) {
        std::vector<std::size_t> idx;
        for (std::size_t i = 0; i < un; ++i)
            if ((bid[i] != 0) == side) idx.push_back(i);
        std::vector<double> nw(idx.size());
        double sum = 0;
        for (std::size_t k = 0; k < idx.size(); ++k)
            sum += (nw[k] = w[idx[k]]);
        double mean = 0;
        for (std::size_t k = 0; k < idx.size(); ++k) {
            nw[k] /= sum;
            mean += nw[k] * toDouble(price[idx[k]]);
        }
        const double pTop = toDouble(price[top]);
        const double pBottom = toDouble(price[bottom]);
        const double target = pBottom + (pTop - pBottom) * u;
        // Lean the volume towards the dearest or the cheapest trade of the side until its
        // average price is the one the candle reports.
        std::size_t towards = top;
        double theta = 0;
        if (target > mean && pTop > mean) {
            theta = std::min(0.95, (target - mean) / (pTop - mean));
        } else if (target < mean && pBottom < mean) {
            theta = std::min(0.95, (mean - target) / (mean - pBottom));
            towards = bottom;
        }
        for (std::size_t k = 0; k < idx.size(); ++k) {
            nw[k] *= (1 - theta);
            if (idx[k] == towards) nw[k] += theta;
        }
        std::vector<Units> parts;
        splitUnits(total, nw, parts);
        for (std::size_t k = 0; k < idx.size(); ++k)
            volume[idx[k]] = parts[k];
    };
    splitSide(true, r.volumeBid, iHigh, iLowBid, double(r.uBid));
    splitSide(false, r.volume - r.volumeBid, iHighAsk, iLow, double(r.uAsk));

    for (std::size_t i = 0; i < un; ++i) {
        const std::int64_t time = start + t[i];
        if (keep && !keep(time)) continue;
        out.push_back(Trade{time, price[i], volume[i], bid[i] != 0, 0});
    }
}

} // namespace kx::sim
