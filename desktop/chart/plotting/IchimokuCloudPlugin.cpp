/*
 * Draws the cloud from the primitive's own points. It finds the points around the visible bars by
 * binary search, gives each an x position, thins them and paints the polygons of the kinds
 * switched on. Points must be sorted by ascending time, because both the search and the walk along
 * the time index rely on it.
 */
#include "desktop/chart/plotting/IchimokuCloudPlugin.h"

#include "desktop/chart/engine/ChartModel.h"
#include "desktop/chart/plotting/FillGeometry.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace kx::plotting {

using namespace chart;

// The fourth number is the alpha: 51 of 255 is 20 percent opacity.
IchimokuCloudPlugin::IchimokuCloudPlugin()
    : bullish_(239, 83, 80, 51)
    , bearish_(38, 166, 154, 51) {}

void IchimokuCloudPlugin::setPoints(std::vector<CloudPoint> points) {
    if (points.size() < 2) points.clear();
    points_ = std::move(points);
}

void IchimokuCloudPlugin::setColors(QColor bullish, QColor bearish) {
    bullish_ = bullish;
    bearish_ = bearish;
}

void IchimokuCloudPlugin::setSidesVisible(bool bullish, bool bearish) {
    showBullish_ = bullish;
    showBearish_ = bearish;
}

void IchimokuCloudPlugin::drawBackground(QPainter& p, const PrimitiveContext& ctx) {
    if (points_.size() < 2 || (!showBullish_ && !showBearish_)) return;
    const auto& ts = ctx.model.timeScale();
    const auto& times = ts.times();
    if (times.empty()) return;
    const int n = ts.size();
    const int v0 = std::clamp(int(std::floor(ctx.visible.from)) - 1, 0, n - 1);
    const int v1 = std::clamp(int(std::ceil(ctx.visible.to)) + 1, 0, n - 1);
    auto byTime = [](const CloudPoint& c, UnixTime t) { return c.time < t; };
    auto first = std::lower_bound(points_.begin(), points_.end(), times[std::size_t(v0)], byTime);
    auto last = std::lower_bound(points_.begin(), points_.end(), times[std::size_t(v1)], byTime);
    // One point before the left edge is added, and the first one at or after the right edge is
    // taken in, so quads that cross the border are drawn too.
    if (first != points_.begin()) --first;
    if (last != points_.end()) ++last;
    if (last - first < 2) return;
    static thread_local std::vector<PairPoint> pts;
    pts.clear();
    // Cloud times are bar times or future slots of the time index: walk both together.
    int j = ts.lowerBound(first->time);
    for (auto it = first; it != last; ++it) {
        // The index only moves forward, so matching the points to their slots takes one pass over
        // both lists.
        while (j < n && times[std::size_t(j)] < it->time)
            ++j;
        const double x =
            (j < n && times[std::size_t(j)] == it->time) ? ts.logicalToX(j) : ctx.timeToX(it->time);
        pts.push_back({x, it->spanA, it->spanB});
    }
    // Spans may cross, so real pairs are kept here: pairing the highest A with the lowest B could
    // turn a bearish column bullish.
    decimateBand(pts, ctx.plot.width(), false);
    p.setRenderHint(QPainter::Antialiasing, pts.size() < 4000);
    p.setPen(Qt::NoPen);
    for (auto& c : cloudPolygons(pts)) {
        if (c.bullish ? !showBullish_ : !showBearish_) continue;
        bool ok = true;
        for (auto& pt : c.polygon) {
            pt.setY(ctx.priceToY(pt.y()));
            ok = ok && isNum(pt.y());
        }
        // A polygon with a point that has no coordinate is left out entirely.
        if (!ok) continue;
        p.setBrush(c.bullish ? bullish_ : bearish_);
        p.drawPolygon(c.polygon);
    }
}

} // namespace kx::plotting
