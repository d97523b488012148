#pragma once
// Which pane an indicator shares: `mergedWith` links, pane hosts, the host-first load
// order and the plan for splitting panes that ended up holding unrelated indicators.
// Pure functions over ids; the plotter applies their answers to the chart.

#include "core/indicators/IndicatorTypes.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

namespace kx::plotting {

// `mergedWith` of an indicator on the chart (empty when it has no link), or nothing when
// the indicator is not on the chart.
using MergedWithLookup = std::function<std::optional<QString>(const QString& id)>;

// Follows mergedWith links from `id` to the last indicator of the chain that is present and
// has no link of its own. A link to an absent indicator ends the chain there; a loop
// yields `id` itself.
QString paneHostOf(const QString& id, const MergedWithLookup& mergedWithOf);

// Each indicator preceded by its pane host when the host is in the list; otherwise the
// given order is kept.
QList<indicators::IndicatorConfig> sortIndicatorsForPaneLoad(const QList<indicators::IndicatorConfig>& list);

// One indicator that owns series in an indicator pane, in chart order.
struct PaneOccupant {
    QString id;
    QString host; // its pane host
    int pane = 0;
};
// Panes that hold more than one pane host keep the first host's indicators; every other
// host moves with its indicators to a fresh pane. Returns the groups to move, in order.
std::vector<std::vector<QString>> splitCollisions(const std::vector<PaneOccupant>& occupants);

} // namespace kx::plotting
