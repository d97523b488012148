#pragma once
// Value types of the chart engine: units, ranges, series/scale/line/marker options and
// the events the chart reports. Plain data, no behaviour beyond small helpers.

#include <QColor>
#include <QPointF>
#include <QString>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace kx::chart {

// Strong unit types keep the three spaces of the chart apart: bar positions (logical
// indices), prices and screen coordinates. Times are whole Unix seconds (UTC).
template <class Tag> struct Unit {
    double v = 0;
    constexpr Unit() = default;
    constexpr explicit Unit(double x)
        : v(x) {}
    friend constexpr bool operator==(Unit a, Unit b) { return a.v == b.v; }
    friend constexpr auto operator<=>(Unit a, Unit b) { return a.v <=> b.v; }
};
using Logical = Unit<struct LogicalTag>; // bar index in the time index, fractional between bars
using Price = Unit<struct PriceTag>;
using Coord = Unit<struct CoordTag>; // logical (device-independent) pixels
using UnixTime = std::int64_t;

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline bool isNum(double v) {
    return std::isfinite(v);
}

using SeriesId = int;
using PriceLineId = int;
inline constexpr SeriesId kNoSeries = -1;

struct LogicalRange {
    double from = 0;
    double to = 0;
    double span() const { return to - from; }
    friend bool operator==(const LogicalRange&, const LogicalRange&) = default;
};

struct TimeRange {
    UnixTime from = 0;
    UnixTime to = 0;
    friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

struct PriceRange {
    double min = kNaN;
    double max = kNaN;
    bool valid() const { return isNum(min) && isNum(max) && max >= min; }
    void merge(double v) {
        if (!isNum(v)) return;
        if (!isNum(min) || v < min) min = v;
        if (!isNum(max) || v > max) max = v;
    }
    void merge(const PriceRange& o) {
        merge(o.min);
        merge(o.max);
    }
    friend bool operator==(const PriceRange&, const PriceRange&) = default;
};

enum class SeriesType { Candlestick, Bar, Line, Area, Baseline, Histogram };
enum class LineStyle { Solid, Dashed, Dotted };
enum class PriceScaleMode { Normal, Logarithmic, Percentage };
enum class CrosshairMode { Normal, Magnet };
enum class MarkerPosition { AboveBar, BelowBar, InBar };
enum class MarkerShape { ArrowUp, ArrowDown, Circle, Square };
enum class TickMarkKind { Year, Month, Day, Time, TimeWithSeconds };

// Turns a price into axis text. `minMove` is the smallest step the scale's ticks use.
struct PriceFormat {
    enum class Kind { Price, Volume, Custom };
    Kind kind = Kind::Price;
    int precision = 2;
    double minMove = 0.01;
    std::function<QString(double)> formatter; // Custom
    // When set, the tick step floor follows the price level (e.g. an exchange's tick table).
    std::function<double(double)> minMoveAt;
};

// Every series kind reads the fields it needs; the others are ignored.
struct SeriesOptions {
    QString title;
    bool visible = true;
    bool lastValueVisible = true;
    bool priceLineVisible = false; // horizontal line at the last value
    QString priceScaleId = QStringLiteral("right");
    PriceFormat priceFormat;
    // line, area, baseline, histogram
    QColor color = QColor(0x29, 0x62, 0xFF);
    int lineWidth = 2; // 1..4
    LineStyle lineStyle = LineStyle::Solid;
    // line: bars without a value are bridged instead of breaking the line (indicator lines
    // whose points are sparse, such as swing lines or filtered values)
    bool connectGaps = false;
    // line: every value is drawn as a dot and nothing is joined (scatter plots)
    bool pointsOnly = false;
    bool crosshairMarkerVisible = true;
    double crosshairMarkerRadius = 4;
    // candlestick, bar
    QColor upColor = QColor(0xff, 0x6b, 0x6b);
    QColor downColor = QColor(0x4d, 0xab, 0xf7);
    QColor wickUpColor = QColor(0xff, 0x6b, 0x6b);
    QColor wickDownColor = QColor(0x4d, 0xab, 0xf7);
    QColor borderUpColor = QColor(0xff, 0x6b, 0x6b);
    QColor borderDownColor = QColor(0x4d, 0xab, 0xf7);
    // area
    QColor topColor = QColor(0x29, 0x62, 0xFF, 0x44);
    QColor bottomColor = QColor(0x29, 0x62, 0xFF, 0x00);
    // baseline
    double baseValue = 0;
    QColor topLineColor = QColor(0x26, 0xa6, 0x9a);
    QColor topFillColor1 = QColor(0x26, 0xa6, 0x9a, 0x44);
    QColor topFillColor2 = QColor(0x26, 0xa6, 0x9a, 0x00);
    QColor bottomLineColor = QColor(0xef, 0x53, 0x50);
    QColor bottomFillColor1 = QColor(0xef, 0x53, 0x50, 0x00);
    QColor bottomFillColor2 = QColor(0xef, 0x53, 0x50, 0x44);
    // histogram
    double histogramBase = 0;
};

struct PriceScaleOptions {
    bool visible = true;
    double marginTop = 0.1; // fractions of the pane height kept free
    double marginBottom = 0.1;
    PriceScaleMode mode = PriceScaleMode::Normal;
    bool autoScale = true;
};

struct PriceLineOptions {
    double price = 0;
    QColor color = QColor(0xFF, 0xB3, 0x00);
    int lineWidth = 1;
    LineStyle lineStyle = LineStyle::Dashed;
    bool lineVisible = true;
    bool axisLabelVisible = true;
    QString title;
};

struct SeriesMarker {
    UnixTime time = 0;
    MarkerPosition position = MarkerPosition::AboveBar;
    MarkerShape shape = MarkerShape::ArrowDown;
    QColor color;
    QString text;
    friend bool operator==(const SeriesMarker&, const SeriesMarker&) = default;
};

// One point handed to a series. Bar kinds read open/high/low/close, the others `value`.
// A colour of zero alpha means "use the series colour".
struct SeriesPoint {
    UnixTime time = 0;
    double value = kNaN;
    double open = kNaN, high = kNaN, low = kNaN, close = kNaN;
    QRgb color = 0;
};

// Value of one series at the crosshair time.
struct SeriesValue {
    SeriesId series = kNoSeries;
    double value = kNaN; // close for bar kinds
    double open = kNaN, high = kNaN, low = kNaN, close = kNaN;
};

// What the pointer is over. `time` is empty outside any bar; `pane` is −1 outside panes.
struct ChartPointerEvent {
    bool inside = false;
    QPointF point; // widget coordinates
    int pane = -1;
    double logical = kNaN;
    std::optional<UnixTime> time;
    std::optional<double> price; // of the pane's axis scale at the point
    SeriesId hoveredSeries = kNoSeries;
    std::vector<SeriesValue> values;
    Qt::KeyboardModifiers modifiers;
};

} // namespace kx::chart
