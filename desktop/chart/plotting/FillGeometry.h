#pragma once
// Geometry of the filled areas under indicator lines, free of any chart: zone shading
// beyond a level, the band between two lines and the two-coloured cloud between two spans.
// Inputs are points whose x is a pixel (or any monotonic position) and whose y is a value
// in the caller's choice of unit; polygons come back in the same units.

#include <QPointF>
#include <QPolygonF>
#include <span>
#include <vector>

namespace kx::plotting {

// Areas where the line lies strictly beyond `level` (above it when `above`, else below),
// one polygon per run, each closed along the level. Where the line crosses the level the
// crossing point is interpolated linearly between the two neighbouring points.
std::vector<QPolygonF> zonePolygons(std::span<const QPointF> line, double level, bool above);

// One column of a band or cloud: a position and two values (NaN where missing).
struct PairPoint {
    double x = 0;
    double a = 0; // upper band / span A
    double b = 0; // lower band / span B
};

// The band between `a` and `b`: one polygon per run of points that hold both values,
// along `a` forward and back along `b`. Runs of a single point give nothing.
std::vector<QPolygonF> bandPolygons(std::span<const PairPoint> points);

// Cloud between span A and span B, quad by quad: the quad from point i to i + 1 is
// bullish when A(i) + A(i+1) > B(i) + B(i+1). Neighbouring quads of one kind are merged
// into one polygon; a point without both values breaks the cloud.
struct CloudPolygon {
    QPolygonF polygon;
    bool bullish = true;
};
std::vector<CloudPolygon> cloudPolygons(std::span<const PairPoint> points);

// Reduces a dense line to at most four points per pixel column (first, lowest, highest,
// last), keeping every extreme that shading needs. Sparse input is returned unchanged.
void decimateLine(std::vector<QPointF>& line, double pixelWidth);
// Keeps one pair per pixel column (per column: highest `a` and lowest `b` for bands).
void decimateBand(std::vector<PairPoint>& points, double pixelWidth, bool envelope);

} // namespace kx::plotting
