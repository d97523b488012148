#pragma once
// Views: plain structs that hold what one pane (or the time axis, or the crosshair) looks
// like in pane-local pixels, built from the model only when the pane is dirty. Renderers
// draw them without knowing the model. Buffers keep their capacity between builds so a
// rebuild allocates nothing once the chart has been drawn.

#include "desktop/chart/engine/ChartLayout.h"
#include "desktop/chart/engine/ChartOptions.h"
#include "desktop/chart/engine/PriceScale.h"

#include <QFont>
#include <QLineF>
#include <QPointF>
#include <QRectF>
#include <QRegion>
#include <vector>

namespace kx::chart {

class ChartModel;

struct BarItem {
    double x, open, high, low, close;
    bool up;
};

struct HistItem {
    double x0, x1, y0, y1;
    QRgb color;
};

struct SeriesView {
    SeriesId id = kNoSeries;
    SeriesType type = SeriesType::Line;
    const SeriesOptions* opts = nullptr; // the model's, valid until the model changes
    bool aggregated = false;             // one item per pixel column (below one pixel per bar)
    bool pointsOnly = false;             // line kinds: `points` are dots, not a polyline
    double barWidth = 1;                 // bars: body width; lines: bar spacing
    double baseY = 0;                    // area bottom, baseline level or histogram base
    std::vector<BarItem> bars;
    std::vector<QPointF> points;
    std::vector<int> segments;   // start offsets of unbroken runs in `points`
    std::vector<QLineF> columns; // dense lines: one vertical span per pixel column
    std::vector<HistItem> hist;
    void clear() {
        pointsOnly = false;
        bars.clear();
        points.clear();
        columns.clear();
        segments.clear();
        hist.clear();
    }
};

struct PriceLineItem {
    double y;
    QColor color;
    int width;
    LineStyle style;
    bool line;
    QString title;
};

struct AxisLabel {
    double y;
    QString text;
    QColor background;
    QColor foreground;
};

struct TitleLabel {
    double y;
    QString text;
    QColor color;
};

struct MarkerItem {
    QPointF center;
    MarkerShape shape;
    QColor color;
    double size;
    QString text;
    bool textAbove;
};

struct PaneView {
    QSizeF size;
    double plotWidth = 0;
    QColor background, text, grid, border;
    bool gridVisible = true;
    bool hasAxis = false;
    QFont font;
    std::vector<double> gridY, gridX;
    std::vector<SeriesView> series;
    std::size_t seriesCount = 0; // used entries of `series`
    std::vector<PriceLineItem> priceLines;
    std::vector<MarkerItem> markers;
    std::vector<PriceTick> ticks;
    std::vector<AxisLabel> axisLabels;
    std::vector<TitleLabel> titles;
};

struct TimeAxisView {
    QSizeF size;
    QColor background, text, border;
    QFont font;
    std::vector<TimeTick> ticks;
};

struct CrosshairView {
    bool visible = false;
    double x = 0, y = 0;        // widget coordinates
    double top = 0, bottom = 0; // vertical extent of the vertical line
    QRectF hLine;               // the crosshair pane's plot
    QColor color, labelBackground, labelText;
    QRectF priceLabel, timeLabel;
    QString priceText, timeText;
    struct Dot {
        QPointF c;
        double r;
        QColor color;
    };
    std::vector<Dot> dots;
    QFont font;
    QRegion region() const; // everything it paints
};

QFont chartFont(const ChartOptions& o);

void buildPaneView(const ChartModel& m, int pane, PaneView& out);
void buildTimeAxisView(const ChartModel& m, TimeAxisView& out);
void buildCrosshairView(const ChartModel& m, CrosshairView& out);

} // namespace kx::chart
