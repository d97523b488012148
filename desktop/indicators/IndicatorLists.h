#pragma once
// The indicator lists of the settings screens and the picker: the Main indicators with
// their labels, the settings list, persisted orders, the user's tabs, the search filter and
// the ordering of a chart's instances by type. Pure functions; persistence lives in
// IndicatorListPrefs.

#include "core/indicators/IndicatorTypes.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kx::indicators {

// The eighteen Main types in their default order.
const QStringList& MAIN_INDICATOR_TYPES();
struct MainIndicatorLabel {
    QString korean;
    QString english;
};
std::optional<MainIndicatorLabel> mainIndicatorLabel(const QString& type);
// Main types first, then every other catalogue type in catalogue order.
const QStringList& getSettingsIndicatorTypes();
// Main label, else the catalogue description, else the Korean name, else the type.
QString settingsListLabel(const QString& type);

// `saved` entries that are in `canonical`, in saved order without duplicates, then the
// canonical entries not yet present.
QStringList mergeIndicatorListOrder(const QStringList& saved, const QStringList& canonical);
QStringList getOrderedSettingsIndicatorTypes(const QStringList& savedListOrder);
QStringList getOrderedMainIndicatorTypes(const QStringList& savedMainOrder);
// `dragged` removed and inserted before `target` (after it when `after`).
QStringList reorderIndicatorListType(const QStringList& order, const QString& dragged, const QString& target,
                                     bool after = false);
// Instances ordered by the rank of their pane host's type (unknown types last); members of
// a merged pane directly after their host, ordered by their own type's rank (unknown member
// types after the known ones); ties by id.
QList<IndicatorConfig> sortIndicatorsByTypeOrder(const QList<IndicatorConfig>& list,
                                                 const QStringList& order);

// --- ids ----------------------------------------------------------------------------------
// "ind_" + milliseconds + "_" + six random base-36 characters.
QString newMainIndicatorId(qint64 nowMs);
// The settings dialog's pseudo id for a type that is not on the chart ("template:" + type).
QString indicatorSettingsTemplateId(const QString& type);
// The id of a draft built without a chart instance ("template_" + type).
QString indicatorDraftId(const QString& type);
// The type named by a "template:" id, or nothing.
std::optional<QString> templateTypeOf(const QString& id);
// Ids of instances projected from a strategy begin "strat_".
bool isStrategyProjectedId(const QString& id);

// --- user tabs ----------------------------------------------------------------------------
struct IndicatorCustomTab {
    QString id;
    QString name;
    QStringList indicatorTypes;

    static std::optional<IndicatorCustomTab> fromJson(const QJsonValue& v);
    QJsonObject toJson() const;
    friend bool operator==(const IndicatorCustomTab&, const IndicatorCustomTab&) = default;
};
// "tab-" + base-36 time + "-" + five random base-36 characters.
QString newCustomTabId(qint64 nowMs);
// Catalogue types only, no duplicates, in the given order.
QStringList cleanTabTypes(const QStringList& types);
QList<IndicatorCustomTab> customTabsFromJson(const QJsonArray& array);
QJsonArray customTabsToJson(const QList<IndicatorCustomTab>& tabs);

// Tab keys: "All", "Main", "custom:" + tab id.
inline const QString kTabAll = QStringLiteral("All");
inline const QString kTabMain = QStringLiteral("Main");
QString customTabKey(const QString& tabId);
// The catalogue types a tab applies (Main in its saved order); empty for "All" and for an
// unknown tab.
QStringList resolveIndicatorTabApplyTypes(const QString& tabKey, const QList<IndicatorCustomTab>& tabs,
                                          const QStringList& savedMainOrder);

// --- search -------------------------------------------------------------------------------
// Case-insensitive match on type, English, Korean and short name, description and the
// Main labels. An empty query matches.
bool matchIndicatorSearch(const QString& type, const QString& query);
QStringList filterSettingsIndicatorTypes(const QStringList& types, const QString& query);
// Main types first, then the rest, each keeping its order.
struct PartitionedTypes {
    QStringList main;
    QStringList others;
};
PartitionedTypes partitionFilteredTypes(const QStringList& types);

} // namespace kx::indicators
