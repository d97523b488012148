#pragma once
// The keys a chart view compares between renders to decide how much work a change needs.
// The bars key leaves the last close out, so a tick that moves only the close never
// reloads the chart; the style key holds only what can be applied in place.

#include "core/indicators/IndicatorTypes.h"
#include "core/market/OHLCVBar.h"

#include <QHash>
#include <QList>
#include <QString>

namespace kx {

// Market, bar count, first and last time, and whether any bar has volume above 0.
QString chartBarsKey(const QString& market, const BarList& bars);
// Id, parameters, the sorted plot ids and `mergedWith`.
QString indicatorParamKey(const indicators::IndicatorConfig& c);
// Id, hidden, lastValueVisible, each plot's colour, width, style and histogram colours,
// plotVisibility, the hlines, cloudColors, hlinesBackground and bandBackground.
QString indicatorStyleKey(const indicators::IndicatorConfig& c);

// What an indicator list change asks of the chart, in the order the view tries them.
enum class IndicatorChangeAction {
    None,          // nothing differs
    StyleInPlace,  // only looks changed
    Remove,        // only removals
    RemoveThenAdd, // removals and additions, nothing re-parametrised
    Add,           // only additions at the end (or anywhere, when more than one)
    ParamsInPlace, // only parameters changed
    CoverReload,   // order or merges changed, an insertion before the end, or anything else
};
QString indicatorChangeActionName(IndicatorChangeAction a);

struct IndicatorChangePlan {
    IndicatorChangeAction action = IndicatorChangeAction::None;
    QStringList removed;
    QStringList added;
    QStringList paramsChanged;
    QStringList styleChanged; // ids present before and after whose style key differs
};
IndicatorChangePlan planIndicatorChange(const QList<indicators::IndicatorConfig>& previous,
                                        const QList<indicators::IndicatorConfig>& current);

} // namespace kx
