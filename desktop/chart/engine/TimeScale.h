#pragma once
// The shared horizontal axis: the time index (union of every series' times, ascending,
// possibly holding future slots beyond the last bar) and the viewport over it.
// Bars are placed by index, not by linear time, so gaps in illiquid markets take no room;
// times between or beyond indices are interpolated or extrapolated from neighbours.

#include "desktop/chart/engine/ChartTypes.h"

#include <optional>
#include <vector>

namespace kx::chart {

class TimeScale {
public:
    // --- time index
    const std::vector<UnixTime>& times() const { return times_; }
    int size() const { return int(times_.size()); }
    void setTimes(std::vector<UnixTime> times) { times_ = std::move(times); }
    void appendTime(UnixTime t) { times_.push_back(t); }
    int indexOfTime(UnixTime t) const;                     // exact match or −1
    int nearestIndex(UnixTime t) const;                    // −1 when empty
    int lowerBound(UnixTime t) const;                      // first index with time ≥ t
    double timeToLogical(UnixTime t) const;                // NaN when empty
    std::optional<UnixTime> logicalToTime(double l) const; // nothing when empty
    // Interval used to extrapolate beyond the ends (last gap; 60 s with fewer than 2 times).
    std::int64_t lastInterval() const;

    // --- viewport. `baseIndex` is the index of the last real bar (future slots lie after it).
    void setBaseIndex(int base);
    int baseIndex() const { return base_; }
    void setWidth(double w);
    double width() const { return width_; }
    double barSpacing() const { return spacing_; }
    double rightOffset() const { return rightOffset_; }
    void setRightOffset(double bars);
    void setBarSpacing(double px);
    void setDefaultRightOffset(double bars) { defaultRightOffset_ = bars; }
    double defaultRightOffset() const { return defaultRightOffset_; }

    LogicalRange visibleLogicalRange() const;
    // Sets the bars shown from edge to edge; applied once a width is known.
    void setVisibleLogicalRange(LogicalRange r);
    std::optional<TimeRange> visibleTimeRange() const;

    double logicalToX(double l) const;
    double xToLogical(double x) const;
    // Index of the bar nearest to x, clamped to the time index; −1 when empty.
    int xToIndex(double x) const;

    // Keeps the logical position under `x` fixed while scaling the bar spacing.
    void zoomAt(double x, double factor);
    void scrollBars(double bars);
    void fitContent();
    void scrollToRealTime();
    void reset(); // default spacing and right offset
    static constexpr double kMinSpacing = 0.0005;
    static constexpr double kMaxSpacing = 1000;
    static constexpr double kDefaultSpacing = 6;

private:
    void clamp();
    std::vector<UnixTime> times_;
    int base_ = -1;
    double width_ = 0;
    double spacing_ = kDefaultSpacing;
    double rightOffset_ = 12;
    double defaultRightOffset_ = 12;
    std::optional<LogicalRange> pending_;
};

} // namespace kx::chart
