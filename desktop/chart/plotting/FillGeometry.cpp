/*
 * Turns value lines into fill polygons and thins dense input before that. The polygon builders
 * scan the points once, left to right, and close a polygon wherever its run ends. The decimators
 * replace each run of points in one pixel column, so their input must be ordered by x. Missing
 * band and cloud values travel as NaN and split the shape.
 */
#include "desktop/chart/plotting/FillGeometry.h"

#include <algorithm>
#include <cmath>

namespace kx::plotting {

namespace {
bool finite(double v) {
    return std::isfinite(v);
}
} // namespace

std::vector<QPolygonF> zonePolygons(std::span<const QPointF> line, double level, bool above) {
    std::vector<QPolygonF> out;
    auto inside = [&](const QPointF& p) { return above ? p.y() > level : p.y() < level; };
    QPolygonF cur;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const QPointF& p = line[i];
        if (i > 0) {
            const QPointF& q = line[i - 1];
            if (inside(q) != inside(p)) {
                // Only one of the two points is inside, so their y values differ and the division
                // is sound. From (10, 68) to (14, 72) with level 70, t is 0.5 and the crossing
                // lies at (12, 70).
                const double t = (level - q.y()) / (p.y() - q.y());
                const QPointF c(q.x() + t * (p.x() - q.x()), level);
                if (inside(q)) {
                    cur << c;
                    out.push_back(std::move(cur));
                    // A moved-from polygon has no guaranteed content, so it is emptied explicitly
                    // for the next run.
                    cur = {};
                } else {
                    cur << c;
                }
            }
        }
        if (inside(p)) {
            // Empty here means the line starts inside the zone; after a crossing the polygon
            // already holds its point on the level.
            if (cur.isEmpty()) cur << QPointF(p.x(), level);
            cur << p;
        }
    }
    if (!cur.isEmpty()) {
        // The line ends inside the zone, so the polygon drops to the level below or above its last
        // point.
        cur << QPointF(cur.back().x(), level);
        out.push_back(std::move(cur));
    }
    return out;
}

std::vector<QPolygonF> bandPolygons(std::span<const PairPoint> points) {
    std::vector<QPolygonF> out;
    std::size_t i = 0;
    while (i < points.size()) {
        while (i < points.size() && !(finite(points[i].a) && finite(points[i].b)))
            ++i;
        std::size_t j = i;
        while (j < points.size() && finite(points[j].a) && finite(points[j].b))
            ++j;
        if (j - i >= 2) {
            QPolygonF poly;
            poly.reserve(qsizetype(2 * (j - i)));
            for (std::size_t k = i; k < j; ++k)
                poly << QPointF(points[k].x, points[k].a);
            // Testing before decrementing visits j - 1 down to i without the unsigned index
            // wrapping below zero.
            for (std::size_t k = j; k-- > i;)
                poly << QPointF(points[k].x, points[k].b);
            out.push_back(std::move(poly));
        }
        i = j;
    }
    return out;
}

std::vector<CloudPolygon> cloudPolygons(std::span<const PairPoint> points) {
    std::vector<CloudPolygon> out;
    auto ok = [&](std::size_t k) {
        return finite(points[k].a) && finite(points[k].b) && finite(points[k].x);
    };
    auto close = [&](std::size_t from, std::size_t to, bool bullish) {
        CloudPolygon c;
        c.bullish = bullish;
        c.polygon.reserve(qsizetype(2 * (to - from + 1)));
        for (std::size_t k = from; k <= to; ++k)
            c.polygon << QPointF(points[k].x, points[k].a);
        for (std::size_t k = to + 1; k-- > from;)
            c.polygon << QPointF(points[k].x, points[k].b);
        out.push_back(std::move(c));
    };
    std::size_t start = 0;
    bool open = false, kind = true;
    for (std::size_t i = 0; i + 1 < points.size(); ++i) {
        // An open run can end at point i, because i was already checked as the far end of the
        // previous quad.
        if (!ok(i) || !ok(i + 1)) {
            if (open) close(start, i, kind);
            open = false;
            continue;
        }
        // With A going 5 to 1 and B going 3 to 4 the sums are 6 and 7, so the quad is bearish
        // although A starts higher. Equal sums count as bearish.
        const bool bullish = points[i].a + points[i + 1].a > points[i].b + points[i + 1].b;
        if (open && bullish != kind) {
            // The new run starts at the same point i, so the two colours meet without a gap.
            close(start, i, kind);
            open = false;
        }
        if (!open) {
            open = true;
            start = i;
            kind = bullish;
        }
    }
    if (open) close(start, points.size() - 1, kind);
    return out;
}

void decimateLine(std::vector<QPointF>& line, double pixelWidth) {
    // At a width of 600 pixels, thinning starts at 1200 points.
    if (line.size() < 2 || double(line.size()) < 2 * std::max(1.0, pixelWidth)) return;
    std::vector<QPointF> out;
    out.reserve(std::size_t(4 * pixelWidth) + 8);
    std::size_t i = 0;
    while (i < line.size()) {
        const double col = std::floor(line[i].x());
        std::size_t j = i;
        QPointF lo = line[i], hi = line[i];
        while (j < line.size() && std::floor(line[j].x()) == col) {
            if (line[j].y() < lo.y()) lo = line[j];
            if (line[j].y() > hi.y()) hi = line[j];
            ++j;
        }
        const double x = col + 0.5;
        out.emplace_back(x, line[i].y());
        out.emplace_back(x, lo.y());
        out.emplace_back(x, hi.y());
        out.emplace_back(x, line[j - 1].y());
        i = j;
    }
    line.swap(out);
}

void decimateBand(std::vector<PairPoint>& points, double pixelWidth, bool envelope) {
    if (points.size() < 2 || double(points.size()) < 2 * std::max(1.0, pixelWidth)) return;
    std::vector<PairPoint> out;
    out.reserve(std::size_t(pixelWidth) + 4);
    std::size_t i = 0;
    while (i < points.size()) {
        const double col = std::floor(points[i].x);
        std::size_t j = i;
        // NaN stays in place when a column has no usable value, so the gap survives thinning.
        PairPoint p{col + 0.5, NAN, NAN};
        while (j < points.size() && std::floor(points[j].x) == col) {
            const auto& q = points[j];
            if (envelope) {
                // Comparisons with NaN are false, so the negated test takes the first finite
                // value: from NaN, 5 is taken, 3 is refused and 7 replaces 5.
                if (finite(q.a) && !(q.a <= p.a)) p.a = q.a; // NaN-safe max
                if (finite(q.b) && !(q.b >= p.b)) p.b = q.b; // NaN-safe min
            } else if (finite(q.a) && finite(q.b)) {
                // Without the envelope the column's last complete pair wins, which keeps both
                // values from the same point.
                p.a = q.a;
                p.b = q.b;
            }
            ++j;
        }
        out.push_back(p);
        i = j;
    }
    points.swap(out);
}

} // namespace kx::plotting
