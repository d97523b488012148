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
    const std::size_t blocks = (lo.size() + kBlock - 1) / kBlock;
    mins_.assign(blocks, kNaN);
    maxs_.assign(blocks, kNaN);
    for (std::size_t b = 0; b < blocks; ++b)
        rebuildBlock(lo, hi, b);
}

void BlockMinMax::rebuildBlock(const std::vector<double>& lo, const std::vector<double>& hi, std::size_t b) {
    PriceRange r;
    const std::size_t end = std::min(lo.size(), (b + 1) * kBlock);
    for (std::size_t i = b * kBlock; i < end; ++i) {
        r.merge(lo[i]);
        r.merge(hi[i]);
    }
    mins_[b] = r.min;
    maxs_[b] = r.max;
}

void BlockMinMax::update(const std::vector<double>& lo, const std::vector<double>& hi, int index) {
    const std::size_t blocks = (lo.size() + kBlock - 1) / kBlock;
    if (mins_.size() != blocks) {
        mins_.resize(blocks, kNaN);
        maxs_.resize(blocks, kNaN);
    }
    rebuildBlock(lo, hi, std::size_t(index) / kBlock);
}

PriceRange BlockMinMax::query(const std::vector<double>& lo, const std::vector<double>& hi, int from,
                              int to) const {
    PriceRange r;
    from = std::max(from, 0);
    to = std::min(to, int(lo.size()) - 1);
    int i = from;
    while (i <= to) {
        const std::size_t b = std::size_t(i) / kBlock;
        const int bStart = int(b * kBlock), bEnd = bStart + kBlock - 1;
        if (i == bStart && bEnd <= to && b < mins_.size()) {
            r.merge(mins_[b]);
            r.merge(maxs_[b]);
            i = bEnd + 1;
            continue;
        }
        const int stop = std::min(to, bEnd);
        for (; i <= stop; ++i) {
            r.merge(lo[std::size_t(i)]);
            r.merge(hi[std::size_t(i)]);
        }
    }
    return r;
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

PriceRange Series::rangeOver(int from, int to) const {
    if (first < 0) return {};
    return minmax.query(lowCol(), highCol(), std::max(from, first), std::min(to, last));
}

} // namespace kx::chart
