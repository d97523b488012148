#pragma once
// The shading between the upper and the lower Bollinger band, drawn beneath the bands and
// attached to the basis line. It pairs the two bands' values of equal time straight from
// the chart at every repaint. It has a visibility of its own: the background may stay
// while the basis line is switched off.

#include "desktop/chart/engine/Series.h"

#include <QColor>

namespace kx::plotting {

class BollingerBandFillPrimitive : public chart::SeriesPrimitive {
public:
    BollingerBandFillPrimitive(chart::SeriesId upper, chart::SeriesId lower, QColor color)
        : upper_(upper)
        , lower_(lower)
        , color_(color) {}
    void setColor(QColor c) { color_ = c; }
    QColor color() const { return color_; }
    void setShown(bool shown) { shown_ = shown; }
    bool shown() const { return shown_; }
    void setBands(chart::SeriesId upper, chart::SeriesId lower) {
        upper_ = upper;
        lower_ = lower;
    }
    bool drawnWhileSeriesHidden() const override { return true; }
    void drawBackground(QPainter& p, const chart::PrimitiveContext& ctx) override;

private:
    chart::SeriesId upper_, lower_;
    QColor color_;
    bool shown_ = true;
};

} // namespace kx::plotting
