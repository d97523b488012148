#pragma once
// State and maths of one chart: panes, series, price scales, the shared time scale and
// the crosshair. No widget and no painting; changes are reported as an invalidation mask
// (cursor < light < full, per pane) that the widget merges into one repaint.
// GUI thread only. Series, price lines and panes are addressed by ids/indices; calls on
// ids that no longer exist are ignored.

#include "desktop/chart/engine/ChartLayout.h"
#include "desktop/chart/engine/ChartOptions.h"
#include "desktop/chart/engine/Formatters.h"
#include "desktop/chart/engine/PriceScale.h"
#include "desktop/chart/engine/Series.h"
#include "desktop/chart/engine/TimeScale.h"

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kx::chart {

enum class Invalidation : std::uint8_t { None = 0, Cursor = 1, Light = 2, Full = 3 };

struct InvalidationMask {
    Invalidation global = Invalidation::None; // Full: relayout everything
    std::vector<Invalidation> panes;          // Light: re-render that pane's content
    bool timeAxis = false;
    void merge(const InvalidationMask& o);
    void pane(int i, Invalidation level);
    Invalidation paneLevel(int i) const;
    bool empty() const;
};

struct CrosshairState {
    bool visible = false;
    QPointF point; // widget coordinates, snapped
    int pane = -1;
    int index = -1; // bar index under the pointer
    double price = kNaN;
};

class ChartModel {
public:
    ChartModel();
    ~ChartModel();
    ChartModel(const ChartModel&) = delete;
    ChartModel& operator=(const ChartModel&) = delete;

    // --- options, text and size
    const ChartOptions& options() const { return opts_; }
    void setOptions(const ChartOptions& o);
    TimeFormatter& timeFormatter() { return timeFmt_; }
    const TimeFormatter& timeFormatter() const { return timeFmt_; }
    void timeFormatChanged(); // after changing the formatter
    using TickFormatter = std::function<QString(UnixTime, TickMarkKind)>;
    using CrosshairTimeFormatter = std::function<QString(UnixTime)>;
    void setTickMarkFormatter(TickFormatter f);
    void setCrosshairTimeFormatter(CrosshairTimeFormatter f);
    QString tickLabel(UnixTime t, TickMarkKind k) const;
    QString crosshairTimeLabel(UnixTime t) const;
    // Width of a text in the chart font; the widget installs its font metrics.
    void setTextMeasurer(std::function<double(const QString&)> m, double lineHeight);
    double textWidth(const QString& s) const;
    double lineHeight() const { return lineHeight_; }
    void setSize(QSizeF size);
    QSizeF size() const { return size_; }

    // --- panes
    int paneCount() const { return int(panes_.size()); }
    int addPane();
    void removePane(int index); // its series go with it; later panes move up
    double paneStretch(int index) const;
    void setPaneStretch(int index, double stretch);
    void swapPanes(int a, int b);
    std::vector<SeriesId> paneSeries(int index) const;
    const PaneGeometry* paneGeometry(int index) const;
    QRectF timeAxisRect() const;
    double priceAxisWidth() const;
    int paneAtY(double y) const; // −1 outside panes (separators, time axis)

    // --- series. A series added to a pane index beyond the last creates one new pane.
    SeriesId addSeries(SeriesType type, const SeriesOptions& opts, int pane = 0);
    void removeSeries(SeriesId id);
    bool hasSeries(SeriesId id) const;
    const Series* series(SeriesId id) const;
    std::vector<SeriesId> allSeries() const;
    void applySeriesOptions(SeriesId id, const SeriesOptions& opts);
    void setSeriesData(SeriesId id, std::span<const SeriesPoint> points);
    // Same time as the last point replaces it, a later time appends; an earlier time is
    // refused (false).
    bool updateSeriesPoint(SeriesId id, const SeriesPoint& p);
    // Writes points in place at any time: a time of the index replaces that point (a NaN
    // value removes it), a time the index lacks is added. One invalidation for the batch;
    // for the last points of a refresh and for values revised in earlier bars.
    void upsertSeriesPoints(SeriesId id, std::span<const SeriesPoint> points);
    // Memory for the columns of series added or refilled next, allocated (and written once)
    // on another thread so the GUI thread does not fault in fresh pages for long histories.
    // A column takes a donated vector whose capacity exceeds the index size; what is left
    // is freed by releaseSpareColumns().
    void donateColumnStorage(std::vector<std::vector<double>> storage);
    void releaseSpareColumns();
    std::vector<SeriesPoint> seriesData(SeriesId id) const;
    void moveSeriesToPane(SeriesId id, int pane);
    int seriesPane(SeriesId id) const;
    void setSeriesAutoscaleProvider(SeriesId id, AutoscaleProvider p);
    // The series whose last bar is "now" for the time scale (the main series).
    void setBaseSeries(SeriesId id);
    SeriesId baseSeries() const { return baseSeries_; }

    // --- price lines, markers, primitives
    PriceLineId createPriceLine(SeriesId id, const PriceLineOptions& o);
    void removePriceLine(SeriesId id, PriceLineId line);
    void setMarkers(SeriesId id, std::vector<SeriesMarker> markers);
    void attachPrimitive(SeriesId id, std::shared_ptr<SeriesPrimitive> p);
    void detachPrimitive(SeriesId id, const SeriesPrimitive* p);
    void requestRepaint(int pane); // for primitives whose own data changed

    // --- price scales (per pane and id; created on first use)
    PriceScale* priceScale(int pane, const QString& id);
    const PriceScale* priceScale(int pane, const QString& id) const;
    void setPriceScaleOptions(int pane, const QString& id, const PriceScaleOptions& o);
    void setPriceScaleMode(int pane, const QString& id, PriceScaleMode mode);
    void setPriceScaleAutoScale(int pane, const QString& id, bool on);
    void setPriceScaleRange(int pane, const QString& id, const PriceRange& prices); // manual
    PriceRange priceScaleRange(int pane, const QString& id) const;
    // The scale whose labels the pane's axis shows ("right" when it has series).
    const PriceScale* axisScale(int pane) const;
    PriceScale* axisScale(int pane);
    void priceScaleChanged(int pane); // after editing a scale through its pointer

    // --- time scale
    const TimeScale& timeScale() const { return time_; }
    LogicalRange visibleLogicalRange() const { return time_.visibleLogicalRange(); }
    void setVisibleLogicalRange(LogicalRange r);
    std::optional<TimeRange> visibleTimeRange() const { return time_.visibleTimeRange(); }
    void setVisibleTimeRange(TimeRange r);
    void fitContent();
    void scrollToRealTime();
    void zoomTimeAt(double x, double factor);
    void scrollTimeBars(double bars);
    void setBarSpacing(double px);
    void resetTimeScale();
    void setRightOffset(double bars);
    // Listeners of visible-range changes (time and logical).
    void setVisibleRangeListener(std::function<void()> f) { rangeListener_ = std::move(f); }

    // --- conversions (x in widget coordinates; y relative to the pane's top)
    double timeToX(UnixTime t) const;
    std::optional<UnixTime> xToTime(double x) const;
    double logicalToX(double l) const { return time_.logicalToX(l); }
    double xToLogical(double x) const { return time_.xToLogical(x); }
    double priceToY(SeriesId id, double price) const;
    double yToPrice(SeriesId id, double y) const;

    // --- crosshair and pointer queries
    const CrosshairState& crosshair() const { return cross_; }
    void setCrosshairPoint(QPointF widgetPoint);
    void setCrosshairAt(int index, double price, int pane);
    void clearCrosshair();
    ChartPointerEvent pointerEventAt(QPointF widgetPoint) const;

    // --- layout
    void ensureLayout() const; // recomputes whatever is stale
    const std::vector<PriceTick>& priceTicks(int pane) const;
    const std::vector<TimeTick>& timeTicks() const;

    void setInvalidateHandler(std::function<void(const InvalidationMask&)> h) {
        onInvalidate_ = std::move(h);
    }
    void invalidate(const InvalidationMask& m);
    void invalidateAll(Invalidation level);
    void invalidatePane(int pane, Invalidation level);

private:
    struct PaneState;
    Series* find(SeriesId id);
    const Series* find(SeriesId id) const;
    PaneState* paneOf(const Series& s);
    void ensurePane(int index);
    void insertTimes(const std::vector<UnixTime>& newTimes);
    void appendIndexTime(UnixTime t); // t later than every index time
    void remapAll(const std::vector<UnixTime>& newIndex);
    void compactIndex();
    void resizeColumns(Series& s, std::size_t n);
    void recountFirstLast(Series& s);
    void updateBaseIndex();
    void onTimeScaleChanged();
    void computeScales(int pane) const;
    double computeAxisWidth() const;
    int seriesIndexAtOrBefore(const Series& s, int i) const;

    ChartOptions opts_;
    TimeFormatter timeFmt_;
    TickFormatter tickFormatter_;
    CrosshairTimeFormatter crossFormatter_;
    std::function<double(const QString&)> measure_;
    double lineHeight_ = 16;
    QSizeF size_;
    mutable TimeScale time_;
    std::vector<std::unique_ptr<PaneState>> panes_;
    std::vector<std::unique_ptr<Series>> series_;
    std::vector<std::uint32_t> refs_; // how many series hold a point at each index
    std::vector<std::vector<double>> spareColumns_;
    SeriesId nextId_ = 1;
    PriceLineId nextLineId_ = 1;
    SeriesId baseSeries_ = kNoSeries;
    CrosshairState cross_;
    std::function<void(const InvalidationMask&)> onInvalidate_;
    std::function<void()> rangeListener_;

    mutable bool layoutDirty_ = true;
    mutable bool ticksDirty_ = true;
    mutable std::vector<char> scalesDirty_;
    mutable std::vector<PaneGeometry> geometry_;
    mutable std::vector<TimeTick> timeTicks_;
    mutable double axisWidth_ = 56;
    mutable QRectF timeAxis_;
};

} // namespace kx::chart
