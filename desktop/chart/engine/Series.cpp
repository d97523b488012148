#include "desktop/chart/engine/Series.h"

#include "desktop/chart/engine/ChartModel.h"

#include <algorithm>

namespace kx::chart {

double PrimitiveContext::timeToX(UnixTime t) const {
    return model.timeToX(t);
}
double PrimitiveContext::logicalToX(double l) const {
    return model.timeScale().logicalToX(l);
}
double PrimitiveContext::priceToY(double price) const {
    return model.priceToY(series, price);
}

void BlockMinMax::rebuild(const std::vector<double>& lo, const std::vector<double>& hi) {
    const std::size_t fine = (lo.size() + kFine - 1) / kFine;
    const std::size_t coarse = (lo.size() + kCoarse - 1) / kCoarse;
    fineMin_.assign(fine, kNaN);
    fineMax_.assign(fine, kNaN);
    coarseMin_.assign(coarse, kNaN);
    coarseMax_.assign(coarse, kNaN);
    for (std::size_t b = 0; b < fine; ++b)
        rebuildFine(lo, hi, b);
    for (std::size_t b = 0; b < coarse; ++b)
        rebuildCoarse(b);
}

void BlockMinMax::rebuildFine(const std::vector<double>& lo, const std::vector<double>& hi, std::size_t b) {
    PriceRange r;
    const std::size_t end = std::min(lo.size(), (b + 1) * kFine);
    for (std::size_t i = b * kFine; i < end; ++i) {
        r.merge(lo[i]);
        r.merge(hi[i]);
    }
    fineMin_[b] = r.min;
    fineMax_[b] = r.max;
}

void BlockMinMax::rebuildCoarse(std::size_t b) {
    constexpr std::size_t per = kCoarse / kFine;
    PriceRange r;
    const std::size_t end = std::min(fineMin_.size(), (b + 1) * per);
    for (std::size_t f = b * per; f < end; ++f) {
        r.merge(fineMin_[f]);
        r.merge(fineMax_[f]);
    }
    coarseMin_[b] = r.min;
    coarseMax_[b] = r.max;
}

void BlockMinMax::update(const std::vector<double>& lo, const std::vector<double>& hi, int index) {
    const std::size_t fine = (lo.size() + kFine - 1) / kFine;
    const std::size_t coarse = (lo.size() + kCoarse - 1) / kCoarse;
    if (fineMin_.size() > fine || coarseMin_.size() > coarse) {
        rebuild(lo, hi);
        return;
    }
    // Columns only grow at their end with empty slots, so new blocks start out empty and
    // the blocks already built stay right.
    fineMin_.resize(fine, kNaN);
    fineMax_.resize(fine, kNaN);
    coarseMin_.resize(coarse, kNaN);
    coarseMax_.resize(coarse, kNaN);
    rebuildFine(lo, hi, std::size_t(index) / kFine);
    rebuildCoarse(std::size_t(index) / kCoarse);
}

PriceRange BlockMinMax::query(const std::vector<double>& lo, const std::vector<double>& hi, int from,
                              int to) const {
    from = std::max(from, 0);
    to = std::min(to, int(lo.size()) - 1);
    // NaN compares false, so missing points and empty blocks fall out of these updates.
    double mn = INFINITY, mx = -INFINITY;
    auto scan = [&](int a, int b) {
        for (int i = a; i < b; ++i) {
            const double l = lo[std::size_t(i)], h = hi[std::size_t(i)];
            mn = l < mn ? l : mn;
            mx = h > mx ? h : mx;
        }
    };
    const int fineStart = (from + kFine - 1) / kFine * kFine;
    const int fineEnd = (to + 1) / kFine * kFine;
    if (fineStart >= fineEnd) {
        scan(from, to + 1);
    } else {
        scan(from, fineStart);
        int i = fineStart;
        while (i < fineEnd) {
            if (i % kCoarse == 0 && i + kCoarse <= fineEnd) {
                const auto b = std::size_t(i / kCoarse);
                mn = coarseMin_[b] < mn ? coarseMin_[b] : mn;
                mx = coarseMax_[b] > mx ? coarseMax_[b] : mx;
                i += kCoarse;
            } else {
                const auto b = std::size_t(i / kFine);
                mn = fineMin_[b] < mn ? fineMin_[b] : mn;
                mx = fineMax_[b] > mx ? fineMax_[b] : mx;
                i += kFine;
            }
        }
        scan(fineEnd, to + 1);
    }
    return mn <= mx ? PriceRange{mn, mx} : PriceRange{};
}

SeriesValue Series::valueRecord(int i) const {
    SeriesValue v;
    v.series = id;
    if (!has(i)) return v;
    const auto k = std::size_t(i);
    if (isBarKind()) {
        v.open = col[0][k];
        v.high = col[1][k];
        v.low = col[2][k];
        v.close = col[3][k];
        v.value = v.close;
    } else {
        v.value = col[0][k];
    }
    return v;
}

int Series::presentAtOrBefore(int i) const {
    i = std::min(i, last);
    for (; i >= first && i >= 0; --i)
        if (isNum(valueAt(i))) return i;
    return -1;
}

int Series::presentAtOrAfter(int i) const {
    if (first < 0) return -1;
    i = std::max(i, first);
    for (; i <= last; ++i)
        if (isNum(valueAt(i))) return i;
    return -1;
}

PriceRange Series::rangeOver(int from, int to) const {
    if (first < 0) return {};
    return minmax.query(lowCol(), highCol(), std::max(from, first), std::min(to, last));
}

} // namespace kx::chart
