#pragma once
// A series stored as columns of doubles aligned with the time index: column 0 is the
// value (or open), columns 1..3 high, low, close for bar kinds. A missing point is NaN.
// Block minima and maxima make the autoscale of a wide visible range cheap.

#include "desktop/chart/engine/ChartTypes.h"

#include <QRectF>
#include <array>
#include <memory>
#include <vector>

class QPainter;

namespace kx::chart {

class ChartModel;

// Geometry handed to a custom primitive while it paints beneath its series. Coordinates
// are relative to the pane's plot area (logical pixels); `pixelRatio` gives device pixels.
struct PrimitiveContext {
    const ChartModel& model;
    SeriesId series;
    int pane;
    QRectF plot;
    double pixelRatio;
    LogicalRange visible;
    double timeToX(UnixTime t) const;
    double logicalToX(double l) const;
    double priceToY(double price) const; // on the series' price scale; NaN when not shown
};

// A drawer attached to a series, painted beneath every series of its pane (fills, clouds).
// It may take part in the autoscale of the series' price scale.
class SeriesPrimitive {
public:
    virtual ~SeriesPrimitive() = default;
    virtual void drawBackground(QPainter& p, const PrimitiveContext& ctx) = 0;
    virtual std::optional<PriceRange> autoscaleInfo(LogicalRange /*visible*/) const { return std::nullopt; }
    // A drawer with a visibility of its own (a cloud on the candles stays when the candles
    // are switched off) is painted while its series is hidden.
    virtual bool drawnWhileSeriesHidden() const { return false; }
};

// Replaces (or widens) the range a series contributes to autoscale. `base` computes the
// series' own range over the visible bars.
using AutoscaleProvider = std::function<std::optional<PriceRange>(
    LogicalRange visible, const std::function<std::optional<PriceRange>()>& base)>;

struct PriceLine {
    PriceLineId id = 0;
    PriceLineOptions opts;
};

// Minima and maxima of a column pair over blocks of 16 and 256 indices: a range query
// reads whole blocks where it can and single values only at its ragged ends.
class BlockMinMax {
public:
    static constexpr int kFine = 16;
    static constexpr int kCoarse = 256;
    void rebuild(const std::vector<double>& lo, const std::vector<double>& hi);
    // Refreshes the blocks of `index`. The columns may have grown since the last call only
    // by empty (NaN) slots at their end.
    void update(const std::vector<double>& lo, const std::vector<double>& hi, int index);
    PriceRange query(const std::vector<double>& lo, const std::vector<double>& hi, int from, int to) const;

private:
    void rebuildFine(const std::vector<double>& lo, const std::vector<double>& hi, std::size_t b);
    void rebuildCoarse(std::size_t b);
    std::vector<double> fineMin_, fineMax_, coarseMin_, coarseMax_;
};

struct Series {
    SeriesId id = kNoSeries;
    SeriesType type = SeriesType::Line;
    SeriesOptions opts;
    int pane = 0;
    std::array<std::vector<double>, 4> col; // value | open, high, low, close
    std::vector<QRgb> colors;               // per point, empty when no point has its own
    int first = -1, last = -1;              // indices of the first and last present point
    BlockMinMax minmax;
    std::vector<PriceLine> priceLines;
    std::vector<SeriesMarker> markers; // ascending by time
    std::vector<std::shared_ptr<SeriesPrimitive>> primitives;
    AutoscaleProvider autoscale;

    bool isBarKind() const { return type == SeriesType::Candlestick || type == SeriesType::Bar; }
    int columns() const { return isBarKind() ? 4 : 1; }
    bool has(int i) const { return i >= 0 && i < int(col[0].size()) && isNum(valueAt(i)); }
    double valueAt(int i) const { return isBarKind() ? col[3][std::size_t(i)] : col[0][std::size_t(i)]; }
    const std::vector<double>& lowCol() const { return isBarKind() ? col[2] : col[0]; }
    const std::vector<double>& highCol() const { return isBarKind() ? col[1] : col[0]; }
    SeriesValue valueRecord(int i) const;
    // Nearest present index at or before i (−1 when none).
    int presentAtOrBefore(int i) const;
    // Nearest present index at or after i (−1 when none).
    int presentAtOrAfter(int i) const;
    PriceRange rangeOver(int from, int to) const;
};

} // namespace kx::chart
