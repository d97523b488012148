#pragma once
// Look and behaviour of a chart as a whole.

#include "desktop/chart/engine/ChartTypes.h"

#include <QColor>
#include <QString>

namespace kx::chart {

struct ChartOptions {
    QColor background = QColor(0x1a, 0x1b, 0x26);
    QColor text = QColor(0xc0, 0xca, 0xf5);
    QColor grid = QColor(122, 162, 247, 26);
    bool gridVisible = true;
    QColor border = QColor(122, 162, 247, 38);
    QColor crosshair = QColor(122, 162, 247, 153);
    QColor crosshairLabelBackground = QColor(0x50, 0x53, 0x5E);
    CrosshairMode crosshairMode = CrosshairMode::Normal;
    int fontSize = 12;
    QString fontFamily;       // empty: the application's sans-serif
    double paneSeparator = 1; // px between panes (the host paints any visible separator)
    double minPriceAxisWidth = 48;
    bool timeAxisVisible = true;
    bool secondsVisible = false;

    // Interaction. Drag-scrolling is off by default: hosts pan through the viewport API.
    bool wheelScroll = true; // horizontal wheel or shift+wheel moves time
    bool wheelZoom = true;   // vertical wheel zooms time around the pointer
    bool pinchZoom = true;
    bool dragScroll = false;
    bool axisDragScale = true; // drag on the price or time axis scales it
    bool axisDoubleClickReset = true;
};

} // namespace kx::chart
