#pragma once
// Rules of the per-pane indicator legends that do not need a widget: the label of an
// indicator, the value text, and where a dragged pane legend would be dropped.

#include "core/indicators/IndicatorTypes.h"

#include <QString>
#include <vector>

namespace kx::chrome {

// Bollinger Bands: "BB {length} {mult} {offset} {maType}". SMA: the labels of its shown
// moving averages joined by " · " (the chart title when none is shown). Others: the chart
// title, a blank and up to three numeric parameters in settings-layout order (plot rows
// first, then the global row) joined by ", "; just the title without numeric parameters.
QString paneLegendLabel(const indicators::IndicatorConfig& config);

// Magnitude 1000 or more: Korean digit grouping, at most one decimal; smaller: two
// decimals. Not a number: empty.
QString formatLegendValue(double v);

struct LegendPane {
    QString hostId; // the pane's host indicator
    double top = 0;
    double height = 0;
};

struct PaneDrop {
    enum class Kind { None, Merge, Reorder };
    Kind kind = Kind::None;
    // Merge: the pane host to merge into. Reorder: the host to move before; empty for the
    // end of the list.
    QString targetId;
    friend bool operator==(const PaneDrop&, const PaneDrop&) = default;
};

// What dropping the pane of `fromHostId` at `pointerY` does. `panes` are in screen order.
// Over another pane between 28 % and 72 % of its height: merge into it. Otherwise before
// the first pane whose middle lies below the pointer (the end when none); a drop that
// leaves the order as it is does nothing.
PaneDrop decidePaneDrop(const std::vector<LegendPane>& panes, const QString& fromHostId, double pointerY);

} // namespace kx::chrome
