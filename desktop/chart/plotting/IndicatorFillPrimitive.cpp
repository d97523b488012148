/*
 * Paints two things for the series it is attached to: a flat rectangle between two price levels,
 * and the areas where the line lies beyond a zone's level. The line's visible points are collected
 * and thinned once, then clipped against each zone in value units, and converted to pixels last.
 */
#include "desktop/chart/plotting/IndicatorFillPrimitive.h"

#include "desktop/chart/engine/ChartModel.h"
#include "desktop/chart/plotting/FillGeometry.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kx::plotting {

using namespace chart;

void IndicatorFillPrimitive::drawBackground(QPainter& p, const PrimitiveContext& ctx) {
    const Series* s = ctx.model.series(ctx.series);
    if (!s || s->first < 0 || spec_.empty()) return;
    const auto& ts = ctx.model.timeScale();
    if (spec_.band) {
        // The rectangle spans the series' own bars, cut to the plot's width.
        const double x0 = std::max(0.0, ts.logicalToX(s->first));
        const double x1 = std::min(ctx.plot.width(), ts.logicalToX(s->last));
        const double y0 = ctx.priceToY(spec_.band->first), y1 = ctx.priceToY(spec_.band->second);
        if (x1 > x0 && isNum(y0) && isNum(y1))
            p.fillRect(QRectF(x0, std::min(y0, y1), x1 - x0, std::abs(y1 - y0)), spec_.bandColor);
    }
    if (spec_.zones.empty()) return;
    // The visible part of the line, entering and leaving through its nearest points
    // outside the view so shading reaches the edges.
    int i0 = std::max(s->first, int(std::floor(ctx.visible.from)) - 1);
    int i1 = std::min(s->last, int(std::ceil(ctx.visible.to)) + 1);
    // The bar at the edge may hold no value, so the search moves outwards to the nearest one that
    // does; otherwise the line would start or stop inside the view.
    if (const int before = s->presentAtOrBefore(i0); before >= 0) i0 = before;
    if (const int after = s->presentAtOrAfter(i1); after >= 0) i1 = after;
    points_.clear();
    for (int i = i0; i <= i1; ++i)
        if (s->has(i)) points_.emplace_back(ts.logicalToX(i), s->valueAt(i));
    // Thinning keeps each column's lowest and highest value, so short excursions beyond a level
    // are still shaded.
    decimateLine(points_, ctx.plot.width());
    p.setRenderHint(QPainter::Antialiasing, points_.size() < 4000);
    p.setPen(Qt::NoPen);
    for (const auto& z : spec_.zones) {
        p.setBrush(z.color);
        for (auto& poly : zonePolygons(points_, z.price, z.above)) {
            bool ok = true;
            for (auto& pt : poly) {
                pt.setY(ctx.priceToY(pt.y()));
                ok = ok && isNum(pt.y());
            }
            if (ok) p.drawPolygon(poly);
        }
    }
}

} // namespace kx::plotting
