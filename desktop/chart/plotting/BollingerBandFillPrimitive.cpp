/*
 * Fills the area between two series of the chart by pairing their values bar by bar, thinning the
 * pairs to the pixel width and turning each unbroken run into a polygon.
 */
#include "desktop/chart/plotting/BollingerBandFillPrimitive.h"

#include "desktop/chart/engine/ChartModel.h"
#include "desktop/chart/plotting/FillGeometry.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kx::plotting {

using namespace chart;

void BollingerBandFillPrimitive::drawBackground(QPainter& p, const PrimitiveContext& ctx) {
    if (!shown_ || color_.alpha() == 0) return;
    const Series* up = ctx.model.series(upper_);
    const Series* lo = ctx.model.series(lower_);
    if (!up || !lo || up->first < 0 || lo->first < 0) return;
    const auto& ts = ctx.model.timeScale();
    // One bar beyond each edge of the view is included so the shading reaches the plot border; the
    // range is also cut to the bars both series cover.
    const int i0 = std::max({up->first, lo->first, int(std::floor(ctx.visible.from)) - 1});
    const int i1 = std::min({up->last, lo->last, int(std::ceil(ctx.visible.to)) + 1});
    if (i1 <= i0) return;
    static thread_local std::vector<PairPoint> pts;
    pts.clear();
    for (int i = i0; i <= i1; ++i)
        pts.push_back({ts.logicalToX(i), up->valueAt(i), lo->valueAt(i)});
    decimateBand(pts, ctx.plot.width(), true);
    p.setRenderHint(QPainter::Antialiasing, pts.size() < 4000);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    // Both scales are the basis line's: the three lines share one price scale.
    const PrimitiveContext bandCtx{ctx.model, upper_, ctx.pane, ctx.plot, ctx.pixelRatio, ctx.visible};
    for (auto& poly : bandPolygons(pts)) {
        bool ok = true;
        for (auto& pt : poly) {
            // Until here y is a price. One point without a coordinate drops its whole polygon.
            pt.setY(bandCtx.priceToY(pt.y()));
            ok = ok && isNum(pt.y());
        }
        if (ok) p.drawPolygon(poly);
    }
}

} // namespace kx::plotting
