#include "desktop/chart/engine/PriceScale.h"

#include "desktop/chart/engine/Formatters.h"

#include <algorithm>
#include <cmath>

namespace kx::chart {

void PriceScale::prepare(double percentBase, bool hasPositive) {
    base_ = percentBase;
    effMode_ = opts_.mode;
    if (effMode_ == PriceScaleMode::Logarithmic && !hasPositive) effMode_ = PriceScaleMode::Normal;
    if (effMode_ == PriceScaleMode::Percentage && !(isNum(base_) && base_ > 0))
        effMode_ = PriceScaleMode::Normal;
}

double PriceScale::toInternal(double price) const {
    if (!isNum(price)) return kNaN;
    switch (effMode_) {
    case PriceScaleMode::Logarithmic:
        return price > 0 ? std::log10(price) : kNaN;
    case PriceScaleMode::Percentage:
        return (price - base_) / base_ * 100.0;
    case PriceScaleMode::Normal:
        break;
    }
    return price;
}

double PriceScale::fromInternal(double v) const {
    switch (effMode_) {
    case PriceScaleMode::Logarithmic:
        return std::pow(10.0, v);
    case PriceScaleMode::Percentage:
        return base_ + v / 100.0 * base_;
    case PriceScaleMode::Normal:
        break;
    }
    return v;
}

namespace {
// A flat range still needs some height so that a constant line sits mid-pane.
void widenIfFlat(double& lo, double& hi, PriceScaleMode mode) {
    if (hi > lo) return;
    const double pad = mode == PriceScaleMode::Logarithmic ? 0.01 : std::max(std::abs(hi) * 0.01, 1e-8);
    lo -= pad;
    hi += pad;
}
} // namespace

void PriceScale::setAutoPriceRange(const PriceRange& prices) {
    if (!opts_.autoScale) return;
    if (!prices.valid()) {
        lo_ = hi_ = kNaN;
        return;
    }
    double lo = toInternal(prices.min);
    double hi = toInternal(prices.max);
    if (!isNum(lo)) lo = hi; // log scale with a non-positive minimum: keep the positive part
    if (!isNum(lo) || !isNum(hi)) {
        lo_ = hi_ = kNaN;
        return;
    }
    widenIfFlat(lo, hi, effMode_);
    lo_ = lo;
    hi_ = hi;
}

void PriceScale::setManualPriceRange(const PriceRange& prices) {
    if (!prices.valid()) return;
    opts_.autoScale = false;
    double lo = toInternal(prices.min), hi = toInternal(prices.max);
    if (!isNum(lo) || !isNum(hi)) return;
    widenIfFlat(lo, hi, effMode_);
    lo_ = lo;
    hi_ = hi;
}

void PriceScale::setInternalRange(double lo, double hi) {
    if (!isNum(lo) || !isNum(hi)) return;
    if (hi < lo) std::swap(lo, hi);
    widenIfFlat(lo, hi, effMode_);
    opts_.autoScale = false;
    lo_ = lo;
    hi_ = hi;
}

double PriceScale::internalToY(double v) const {
    if (!hasRange() || !isNum(v)) return kNaN;
    const double top = marginTopPx();
    const double bottom = height_ - marginBottomPx();
    return bottom - (v - lo_) / (hi_ - lo_) * (bottom - top);
}

double PriceScale::yToInternal(double y) const {
    if (!hasRange()) return kNaN;
    const double top = marginTopPx();
    const double bottom = height_ - marginBottomPx();
    if (bottom <= top) return (lo_ + hi_) / 2;
    return lo_ + (bottom - y) / (bottom - top) * (hi_ - lo_);
}

double PriceScale::priceToY(double price) const {
    return internalToY(toInternal(price));
}
double PriceScale::yToPrice(double y) const {
    return fromInternal(yToInternal(y));
}

PriceRange PriceScale::visiblePriceRange() const {
    if (!hasRange()) return {};
    return {yToPrice(height_), yToPrice(0)};
}

void PriceScale::zoomAround(double anchorY, double factor) {
    if (!hasRange() || !(factor > 0)) return;
    const double a = yToInternal(anchorY);
    setInternalRange(a - (a - lo_) * factor, a + (hi_ - a) * factor);
}

void PriceScale::panPixels(double dy) {
    if (!hasRange()) return;
    const double usable = std::max(1.0, height_ - marginTopPx() - marginBottomPx());
    const double d = dy / usable * (hi_ - lo_);
    setInternalRange(lo_ + d, hi_ + d);
}

QString PriceScale::formatPrice(double price) const {
    if (effMode_ == PriceScaleMode::Percentage) return formatPercent(toInternal(price));
    return formatWithPriceFormat(format_, price);
}

double PriceScale::stepFloor(double nearPrice) const {
    if (format_.minMoveAt) return format_.minMoveAt(std::abs(nearPrice));
    return format_.minMove > 0 ? format_.minMove : 0;
}

namespace {
double niceStep(double raw, double floor) {
    if (!(raw > 0)) return floor > 0 ? floor : 1;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * mag;
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * mag >= raw) {
            step = m * mag;
            break;
        }
    return std::max(step, floor);
}
} // namespace

std::vector<PriceTick> PriceScale::ticks(double minSpacingPx) const {
    std::vector<PriceTick> out;
    if (!hasRange() || height_ <= 0) return out;
    const double usable = std::max(1.0, height_ - marginTopPx() - marginBottomPx());
    const double pxPerUnit = usable / (hi_ - lo_);
    // Internal range at the pane edges, including the margins.
    const double top = yToInternal(0), bottom = yToInternal(height_);
    auto push = [&](double price) {
        const double y = priceToY(price);
        if (!isNum(y) || y < 0 || y > height_) return;
        if (!out.empty() && std::abs(out.back().y - y) < minSpacingPx) return;
        out.push_back({price, y, formatPrice(price)});
    };
    if (effMode_ == PriceScaleMode::Logarithmic) {
        // Nice prices spaced by decades when the range spans several of them, else linear.
        const double pTop = fromInternal(top), pBottom = fromInternal(bottom);
        if (top - bottom > 1.0) {
            for (double e = std::floor(top); e >= std::floor(bottom) - 1; e -= 1)
                for (double m : {7.0, 5.0, 4.0, 3.0, 2.0, 1.5, 1.0})
                    push(m * std::pow(10.0, e));
            return out;
        }
        const double step = niceStep((pTop - pBottom) * minSpacingPx / height_, stepFloor(pTop));
        for (double p = std::floor(pTop / step) * step; p >= pBottom && out.size() < 200; p -= step)
            push(p);
        return out;
    }
    const double floor = effMode_ == PriceScaleMode::Percentage ? 0.01 : stepFloor(fromInternal(top));
    const double step = niceStep(minSpacingPx / pxPerUnit, floor);
    for (double v = std::floor(top / step) * step; v >= bottom && out.size() < 200; v -= step) {
        // Snap to the step grid to avoid -0 and 0.30000000000000004-like labels.
        const double snapped = std::round(v / step) * step;
        push(fromInternal(snapped == 0 ? 0 : snapped));
    }
    return out;
}

QString formatWithPriceFormat(const PriceFormat& f, double price) {
    if (!isNum(price)) return {};
    switch (f.kind) {
    case PriceFormat::Kind::Custom:
        if (f.formatter) return f.formatter(price);
        break;
    case PriceFormat::Kind::Volume:
        return formatVolume(price);
    case PriceFormat::Kind::Price:
        break;
    }
    return formatGrouped(price, f.precision);
}

} // namespace kx::chart
