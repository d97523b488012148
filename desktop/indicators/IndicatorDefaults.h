#pragma once
// The user's global indicator defaults applied to instances: resolving a type's
// parameters and look, the editing model of the three editing screens (snapshots, reset,
// drafts), the application of drafts and of changed defaults to a chart, and the
// fingerprint that tells whether anything changed. Pure functions over values.

#include "core/indicators/IndicatorTypes.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kx::indicators {

inline constexpr auto DEFAULT_HLINES_BG = "#787B8640";

// The two stored documents: {type: parameter map} and {type: look}.
struct GlobalIndicatorDefaults {
    QJsonObject params;
    QJsonObject visual;
};

// Defaults (or the catalogue's) overlaid by the stored map; SMA, Ichimoku and OBV normalised.
QJsonObject resolveGlobalParams(const GlobalIndicatorDefaults& g, const QString& type,
                                const std::optional<QJsonObject>& defaults = std::nullopt);

struct IndicatorVisual {
    QList<PlotDef> plots;
    QList<HLineDef> hlines;
    std::optional<IchimokuCloudColors> cloudColors; // IchimokuCloud only
    std::optional<HlinesBackground> bandBackground; // BollingerBands only
};
// The type's look: the stored one over the catalogue (fresh copies).
IndicatorVisual resolveGlobalVisual(const GlobalIndicatorDefaults& g, const QString& type);
// The body of a look save: {plots, hlines, cloudColors?, bandBackground?}.
QJsonObject visualToJson(const QList<PlotDef>& plots, const QList<HLineDef>& hlines,
                         const std::optional<IchimokuCloudColors>& cloudColors,
                         const std::optional<HlinesBackground>& bandBackground);

// An instance prepared for an editor: the global parameters overlaid by the instance's,
// the instance's look over the global look over the catalogue (projected instances take
// the global look), completed against the catalogue.
IndicatorConfig initializeIndicatorConfigForEditor(const IndicatorConfig& instance,
                                                   const GlobalIndicatorDefaults& g);

struct IndicatorSettingsEditorSnapshot {
    QJsonObject params;
    QList<PlotDef> plots;
    QMap<QString, bool> plotVis;
    QList<HLineDef> hlines;
    HlinesBackground hlinesBg;
    bool lastValueVisible = true;
    QMap<QString, bool> timeframeVis; // every chart timeframe
    std::optional<IchimokuCloudColors> cloudColors;
    std::optional<HlinesBackground> bandBg;
    friend bool operator==(const IndicatorSettingsEditorSnapshot&,
                           const IndicatorSettingsEditorSnapshot&) = default;
};
IndicatorSettingsEditorSnapshot createEditorSnapshot(const IndicatorConfig& config);
// The snapshot written back into `base` (id, hidden flag, pane and unknown fields kept).
IndicatorConfig configFromEditorSnapshot(const IndicatorConfig& base,
                                         const IndicatorSettingsEditorSnapshot& snap);
// Catalogue defaults for everything the editor shows; id and hidden flag kept.
IndicatorConfig resetConfigToDefaults(const IndicatorConfig& config);

// A draft of `type` built from the global defaults alone (id "template_" + type).
IndicatorConfig buildMainIndicatorConfig(const QString& type, const GlobalIndicatorDefaults& g);
QMap<QString, IndicatorConfig> buildMainIndicatorDraftMap(const GlobalIndicatorDefaults& g);
QMap<QString, IndicatorConfig> buildAllIndicatorDraftMap(const GlobalIndicatorDefaults& g);

using IdMaker = std::function<QString()>;
// A new chart instance of `type` from the global defaults; SMA takes the plots and
// visibility of its Main draft when one is given.
IndicatorConfig buildChartIndicatorConfig(const QString& type, const GlobalIndicatorDefaults& g,
                                          const QString& id, const IndicatorConfig* smaDraft = nullptr);
// New instances for `types`, skipping types already in `existing` and repeated types.
QList<IndicatorConfig> buildIndicatorConfigsFromTypes(const QStringList& types,
                                                      const QList<IndicatorConfig>& existing,
                                                      const GlobalIndicatorDefaults& g, const IdMaker& newId);
// The chart's list replaced by instances of `types`.
QList<IndicatorConfig> replaceIndicatorConfigsFromTypes(const QStringList& types,
                                                        const GlobalIndicatorDefaults& g,
                                                        const IdMaker& newId);

// Every instance rebuilt from the global defaults as for an editor, keeping its id, hidden
// flag and pane. Projected instances drop their own look first; with `workspace`, they take
// the look of the workspace instance of their type (OBV: its complete settings).
QList<IndicatorConfig>
mergeGlobalDefaultsOntoChartIndicators(const QList<IndicatorConfig>& instances,
                                       const GlobalIndicatorDefaults& g,
                                       const QList<IndicatorConfig>* workspace = nullptr);
// A different count or any instance whose fingerprint differs.
bool chartIndicatorsNeedDefaultsRefresh(const QList<IndicatorConfig>& current,
                                        const QList<IndicatorConfig>& merged);

// The JSON text of what the defaults screens edit (type, params, plots, plotVisibility,
// hlines, hlinesBackground, bandBackground, cloudColors, lastValueVisible,
// timeframeVisibility).
QString indicatorDefaultsFingerprint(const IndicatorConfig& config);
QString indicatorDefaultsFingerprint(const QMap<QString, IndicatorConfig>& drafts);

// Drafts applied to a chart for the managed types (`managedOrder`): other types kept;
// managed types not in `enabled` removed; enabled types on the chart take the draft
// (keeping id, hidden flag and pane); enabled types missing are added in managed order.
QList<IndicatorConfig> applyDraftsToChart(const QList<IndicatorConfig>& chart,
                                          const QMap<QString, IndicatorConfig>& drafts,
                                          const QSet<QString>& enabled, const QStringList& managedOrder,
                                          const IdMaker& newId);
QList<IndicatorConfig> applyMainDraftToChart(const QList<IndicatorConfig>& chart,
                                             const QMap<QString, IndicatorConfig>& drafts,
                                             const QSet<QString>& enabled, const QStringList& mainOrder,
                                             const IdMaker& newId);
QList<IndicatorConfig> applyAllDraftToChart(const QList<IndicatorConfig>& chart,
                                            const QMap<QString, IndicatorConfig>& drafts,
                                            const QSet<QString>& enabled, const QStringList& listOrder,
                                            const IdMaker& newId);
// Instances whose type has a draft take it (id, hidden flag and pane kept); nothing added
// or removed.
QList<IndicatorConfig> mergeMainDraftOntoChart(const QList<IndicatorConfig>& chart,
                                               const QMap<QString, IndicatorConfig>& drafts);
// What the settings dialog does to a chart on save: the instance with `id` replaced, or
// for a "template:" id every instance of the type takes the settings.
QList<IndicatorConfig> applyEditedConfigToChart(const QList<IndicatorConfig>& chart, const QString& id,
                                                const IndicatorConfig& edited);

} // namespace kx::indicators
