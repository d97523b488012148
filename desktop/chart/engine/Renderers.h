#pragma once
// Renderers: draw a view struct and nothing else. They know no model, so a test can hand
// them a struct and a QImage.

#include "desktop/chart/engine/SceneViews.h"

#include <functional>

class QPainter;

namespace kx::chart {

// Paints one pane in pane-local coordinates: background, grid, what `beneath` paints
// (custom primitives), series, price lines, markers, then the price axis.
void drawPane(QPainter& p, const PaneView& v, const std::function<void(QPainter&)>& beneath);
void drawTimeAxis(QPainter& p, const TimeAxisView& v);
void drawCrosshair(QPainter& p, const CrosshairView& v);

QPen stylePen(const QColor& c, double width, LineStyle style);

} // namespace kx::chart
