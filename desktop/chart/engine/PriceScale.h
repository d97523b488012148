#pragma once
// One vertical scale of a pane: its mode (normal, logarithmic, percentage), margins,
// automatic or manual range and the mapping between prices and pane coordinates.
// Ranges are kept in "internal" units: the price itself, its log10, or the percentage
// change from the base value. Non-positive prices on a log scale and a non-positive or
// missing base on a percentage scale fall back to normal units instead of producing
// infinities.

#include "desktop/chart/engine/ChartTypes.h"

#include <vector>

namespace kx::chart {

struct PriceTick {
    double price = 0; // real price
    double y = 0;     // pane coordinate
    QString label;
};

class PriceScale {
public:
    explicit PriceScale(QString id, PriceScaleOptions options = {})
        : id_(std::move(id))
        , opts_(options) {}

    const QString& id() const { return id_; }
    const PriceScaleOptions& options() const { return opts_; }
    void setOptions(const PriceScaleOptions& o) { opts_ = o; }
    void setFormat(const PriceFormat& f) { format_ = f; }
    const PriceFormat& format() const { return format_; }

    void setHeight(double h) { height_ = h; }
    double height() const { return height_; }

    // The mode actually in effect after the guards above.
    PriceScaleMode effectiveMode() const { return effMode_; }
    // Called by the model before every range update: the base for percentages and
    // whether positive prices exist for the log mode.
    void prepare(double percentBase, bool hasPositive);

    double toInternal(double price) const;
    double fromInternal(double v) const;

    // Automatic range from raw prices; ignored while the scale is manual.
    void setAutoPriceRange(const PriceRange& prices);
    // Manual range in real prices; turns automatic scaling off.
    void setManualPriceRange(const PriceRange& prices);
    // Manual range in internal units (used by pans and zooms that work in internal space).
    void setInternalRange(double lo, double hi);
    bool hasRange() const { return isNum(lo_) && isNum(hi_); }
    double internalMin() const { return lo_; }
    double internalMax() const { return hi_; }
    PriceRange visiblePriceRange() const; // prices at the pane's top and bottom edges

    double priceToY(double price) const; // NaN when the price cannot be shown
    double yToPrice(double y) const;
    double internalToY(double v) const;
    double yToInternal(double y) const;

    // Scales the range around the internal value at `anchorY`; factor > 1 widens.
    void zoomAround(double anchorY, double factor);
    // Moves the range by a pixel distance (positive dy moves prices down).
    void panPixels(double dy);

    QString formatPrice(double price) const;
    std::vector<PriceTick> ticks(double minSpacingPx) const;

private:
    double marginTopPx() const { return height_ * opts_.marginTop; }
    double marginBottomPx() const { return height_ * opts_.marginBottom; }
    double stepFloor(double nearPrice) const;

    QString id_;
    PriceScaleOptions opts_;
    PriceFormat format_;
    double height_ = 0;
    double lo_ = kNaN, hi_ = kNaN;
    double base_ = kNaN;
    PriceScaleMode effMode_ = PriceScaleMode::Normal;
};

// Text of a price under a format (custom formatter, volume abbreviation or fixed decimals).
QString formatWithPriceFormat(const PriceFormat& f, double price);

} // namespace kx::chart
