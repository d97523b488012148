#pragma once
// One floating widget: a grid of widget cells (1×1 up to 3×3) that the desktop shows in a
// native window of its own ("widget-{id}"). The widget layer creates these; the bridge
// turns one into the widget window's address and the window turns it back.

#include <QJsonArray>
#include <QList>
#include <QPoint>
#include <QString>

namespace kx {

struct FloatingWidgetInstance {
    QString id;
    int rows = 1;
    int cols = 1;
    QJsonArray widgetSlots; // `slots`: WidgetSlot objects, rows × cols, row by row
    QList<double> rowFr;
    QList<double> colFr;
    QPoint position; // top-left corner, pixels
    int width = 640;
    int height = 480;
    int zIndex = 1;

    bool operator==(const FloatingWidgetInstance&) const = default;
};

} // namespace kx
