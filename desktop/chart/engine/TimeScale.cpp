#include "desktop/chart/engine/TimeScale.h"

#include <algorithm>
#include <cmath>

namespace kx::chart {

int TimeScale::lowerBound(UnixTime t) const {
    return int(std::lower_bound(times_.begin(), times_.end(), t) - times_.begin());
}

int TimeScale::indexOfTime(UnixTime t) const {
    const int i = lowerBound(t);
    return (i < size() && times_[std::size_t(i)] == t) ? i : -1;
}

int TimeScale::nearestIndex(UnixTime t) const {
    if (times_.empty()) return -1;
    const int i = lowerBound(t);
    if (i >= size()) return size() - 1;
    if (i == 0) return 0;
    return (t - times_[std::size_t(i - 1)] <= times_[std::size_t(i)] - t) ? i - 1 : i;
}

std::int64_t TimeScale::lastInterval() const {
    const auto n = times_.size();
    if (n < 2) return 60;
    const auto d = times_[n - 1] - times_[n - 2];
    return d > 0 ? d : 60;
}

double TimeScale::timeToLogical(UnixTime t) const {
    const int n = size();
    if (n == 0) return kNaN;
    const int i = lowerBound(t);
    if (i < n && times_[std::size_t(i)] == t) return i;
    if (i == 0) {
        const double first = n >= 2 ? double(times_[1] - times_[0]) : 60.0;
        return double(t - times_[0]) / first;
    }
    if (i == n) return (n - 1) + double(t - times_[std::size_t(n - 1)]) / double(lastInterval());
    const auto a = times_[std::size_t(i - 1)];
    const auto b = times_[std::size_t(i)];
    return (i - 1) + double(t - a) / double(b - a);
}

std::optional<UnixTime> TimeScale::logicalToTime(double l) const {
    const int n = size();
    if (n == 0 || !isNum(l)) return std::nullopt;
    if (l >= n - 1) return times_[std::size_t(n - 1)] + std::llround((l - (n - 1)) * double(lastInterval()));
    if (l < 0) {
        const double first = n >= 2 ? double(times_[1] - times_[0]) : 60.0;
        return times_[0] + std::llround(l * first);
    }
    const int i = int(std::floor(l));
    const double f = l - i;
    const auto a = times_[std::size_t(i)];
    const auto b = times_[std::size_t(i + 1)];
    return a + std::llround(f * double(b - a));
}

void TimeScale::setBaseIndex(int base) {
    base_ = base;
}

void TimeScale::setWidth(double w) {
    width_ = std::max(0.0, w);
    if (pending_ && width_ > 0) {
        const auto r = *pending_;
        pending_.reset();
        setVisibleLogicalRange(r);
    }
    clamp();
}

void TimeScale::setRightOffset(double bars) {
    rightOffset_ = bars;
    pending_.reset();
    clamp();
}

void TimeScale::setBarSpacing(double px) {
    spacing_ = std::clamp(px, kMinSpacing, kMaxSpacing);
    pending_.reset();
    clamp();
}

LogicalRange TimeScale::visibleLogicalRange() const {
    if (pending_) return *pending_;
    const double to = base_ + rightOffset_;
    const double bars = width_ > 0 ? width_ / spacing_ : 0;
    return {to - bars + 1, to};
}

void TimeScale::setVisibleLogicalRange(LogicalRange r) {
    if (!isNum(r.from) || !isNum(r.to)) return;
    if (r.to < r.from) std::swap(r.from, r.to);
    if (width_ <= 0) {
        pending_ = r;
        return;
    }
    pending_.reset();
    spacing_ = std::clamp(width_ / std::max(r.to - r.from + 1, 1e-9), kMinSpacing, kMaxSpacing);
    rightOffset_ = r.to - base_;
    clamp();
}

std::optional<TimeRange> TimeScale::visibleTimeRange() const {
    if (times_.empty()) return std::nullopt;
    const auto r = visibleLogicalRange();
    const int last = size() - 1;
    const int a = std::clamp(int(std::ceil(r.from)), 0, last);
    const int b = std::clamp(int(std::floor(r.to)), 0, last);
    return TimeRange{times_[std::size_t(std::min(a, b))], times_[std::size_t(std::max(a, b))]};
}

double TimeScale::logicalToX(double l) const {
    const double to = base_ + rightOffset_;
    return width_ - (to - l + 0.5) * spacing_;
}

double TimeScale::xToLogical(double x) const {
    const double to = base_ + rightOffset_;
    return to + 0.5 - (width_ - x) / spacing_;
}

int TimeScale::xToIndex(double x) const {
    if (times_.empty()) return -1;
    const double l = std::round(xToLogical(x));
    return int(std::clamp(l, 0.0, double(size() - 1)));
}

void TimeScale::zoomAt(double x, double factor) {
    if (width_ <= 0 || !(factor > 0)) return;
    const double anchor = xToLogical(x);
    spacing_ = std::clamp(spacing_ * factor, kMinSpacing, kMaxSpacing);
    // Solve for the right offset that keeps `anchor` under x.
    rightOffset_ = anchor - 0.5 + (width_ - x) / spacing_ - base_;
    pending_.reset();
    clamp();
}

void TimeScale::scrollBars(double bars) {
    rightOffset_ += bars;
    pending_.reset();
    clamp();
}

void TimeScale::fitContent() {
    if (base_ < 0) return;
    setVisibleLogicalRange({0, double(base_)});
}

void TimeScale::scrollToRealTime() {
    rightOffset_ = defaultRightOffset_;
    pending_.reset();
    clamp();
}

void TimeScale::reset() {
    spacing_ = kDefaultSpacing;
    scrollToRealTime();
}

void TimeScale::clamp() {
    if (width_ <= 0 || base_ < 0) return;
    // Keep at least a couple of bars on screen whichever way the user scrolls.
    const double bars = width_ / spacing_;
    const double minOffset = -double(base_) + std::min(2.0, double(base_));
    const double maxOffset = std::max(bars - 2, 0.0);
    rightOffset_ = std::clamp(rightOffset_, std::min(minOffset, maxOffset), maxOffset);
}

} // namespace kx::chart
