#pragma once
// Operations on a chart's indicator list: panes formed by `mergedWith`, duplication,
// removal, focus, and the classification of a list change that lets the chart engine do
// the least work. Pure functions over value lists; every result is a new list.

#include "core/indicators/IndicatorTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kx::indicators {

using IndicatorList = QList<IndicatorConfig>;

// The instance whose pane `id` is drawn in: `mergedWith` followed until an instance without
// it (or one whose target is not in the list). A cycle answers `id` itself.
QString getPaneHostId(const IndicatorList& list, const QString& id);
// Ids of every instance whose host is the host of `id`, in list order.
QStringList getMergedGroupIds(const IndicatorList& list, const QString& id);

// Moves `fromId` into the pane of `intoId` (its host becomes the `mergedWith`), unless it is
// that host or already in that pane.
IndicatorList mergeIndicators(const IndicatorList& list, const QString& fromId, const QString& intoId);
// Every member of the pane of `id` loses `mergedWith`.
IndicatorList splitIndicatorPane(const IndicatorList& list, const QString& id);
// The whole pane group of `fromId` moves before the host of `beforeId`, or to the end
// when `beforeId` is empty.
IndicatorList reorderIndicatorGroup(const IndicatorList& list, const QString& fromId,
                                    const QString& beforeId);
// Every host directly followed by its members (members in list order).
IndicatorList sortIndicatorsForPaneLoad(const IndicatorList& list);

IndicatorConfig cloneIndicatorConfig(const IndicatorConfig& config, const QString& newId);
// A copy of a pane indicator under `newId`, without `mergedWith`, directly after the
// source. Main-pane overlays and marker types are not duplicated (list unchanged).
IndicatorList duplicateIndicatorInList(const IndicatorList& list, const QString& id, const QString& newId);
// The instance and the instances merged directly into it.
IndicatorList removeIndicatorFromList(const IndicatorList& list, const QString& id);
// Every instance of `type` and the instances merged into any of them.
IndicatorList removeIndicatorTypeFromList(const IndicatorList& list, const QString& type);

// Whether `item` is shown in the single-pane full view of `focusedId`.
bool isIndicatorPaneFocused(const IndicatorList& list, const IndicatorConfig& item, const QString& focusedId);
// The pane layout key of a focused instance: its `mergedWith`, else its host.
QString resolveFocusedPaneLayoutId(const IndicatorList& list, const QString& focusedId);

// Id and `mergedWith` of every instance, in order, as one text.
QString layoutKey(const IndicatorList& list);
// Parameters, sorted plot ids and `mergedWith` of one instance, as one text.
QString singleIndParamKey(const IndicatorConfig& config);

struct IndicatorChartChange {
    // "none" | "reorder-only" | "layout-changed" | "remove-only" | "add-only" |
    // "params-changed" | "full"
    QString kind;
    QStringList removed;
    QStringList added;
    QStringList changed;
};
IndicatorChartChange classifyIndicatorChartChange(const IndicatorList& previous,
                                                  const IndicatorList& current);

// Whether a drawn indicator id is no longer among the visible (not hidden) instances.
bool chartHasStaleIndicators(const QStringList& drawnIds, const IndicatorList& list);

} // namespace kx::indicators
