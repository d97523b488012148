#pragma once
// Zone shading of a pane indicator, drawn beneath its first series: the band between the
// over and the under reference line, and the parts of the line beyond those lines. It
// reads the series' values from the chart at every repaint, so it follows data changes
// without being told.

#include "desktop/chart/engine/Series.h"
#include "desktop/chart/plotting/PlotLooks.h"

namespace kx::plotting {

class IndicatorFillPrimitive : public chart::SeriesPrimitive {
public:
    explicit IndicatorFillPrimitive(ZoneFillSpec spec)
        : spec_(std::move(spec)) {}
    const ZoneFillSpec& spec() const { return spec_; }
    void setSpec(ZoneFillSpec spec) { spec_ = std::move(spec); }
    void drawBackground(QPainter& p, const chart::PrimitiveContext& ctx) override;

private:
    ZoneFillSpec spec_;
    std::vector<QPointF> points_; // reused between repaints
};

} // namespace kx::plotting
