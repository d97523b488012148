#pragma once
// Completing an indicator instance against the catalogue: parameter normalisers, the
// merging of saved plot looks, and enrichIndicatorConfig, which the chart runs before
// drawing and the settings screens before editing.
//
// Saved values that would break a computation are replaced, never rejected. All
// functions are pure and thread-safe.

#include "core/indicators/IndicatorTypes.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace kx::indicators {

// --- SMA (eleven lines MA1…MA11; maIndex is 0-based, plot id "plot{maIndex}") ---------
QJsonObject createDefaultSmaParams();
QList<PlotDef> createDefaultSmaPlots();
QMap<QString, bool> createDefaultSmaPlotVisibility(); // MA1–MA5 shown
// `src` (or the older `source`), trimmed and lower-cased, when it is a known source; else "close".
QString resolveSmaSource(const QJsonObject& params);
// `period{maIndex+1}` floored when it is a number of at least 1, else the line's default.
int resolveSmaMaPeriod(const QJsonObject& params, int maIndex);
// Titles re-derived as "MA{period}일" from the plot's position (plot id when it is "plotN").
QList<PlotDef> syncSmaPlotTitles(const QJsonObject& params, QList<PlotDef> plots);
// Parameters only: defaults overlaid, the older `len` folded into period1, `len` and
// `source` removed, `src` resolved, invalid periods replaced.
QJsonObject normalizeSmaParams(const QJsonObject& saved);
IndicatorConfig normalizeSmaConfig(const IndicatorConfig& config);

// --- Ichimoku ---------------------------------------------------------------------------
QJsonObject createDefaultIchimokuParams();
struct IchimokuDisplacements {
    int chikou = 26;
    int senkou = 26;
    friend bool operator==(const IchimokuDisplacements&, const IchimokuDisplacements&) = default;
};
// The older single `displacement` (when a number ≥ 1, else 26) stands in for whichever of
// `chikouDisplacement` / `senkouDisplacement` is missing or below 1.
IchimokuDisplacements resolveIchimokuDisplacements(const QJsonObject& params);
// Defaults overlaid; periods and displacements that are not numbers or below 2 replaced;
// `displacement` mirrors the resolved senkou value.
QJsonObject normalizeIchimokuParams(const QJsonObject& saved);
IndicatorConfig normalizeIchimokuConfig(const IndicatorConfig& config);
// Cloud colours with the defaults filled in; the stored visibility flags are kept as they are.
IchimokuCloudColors resolveIchimokuCloudColors(const std::optional<IchimokuCloudColors>& saved);
// Whether any cloud is drawn: not for a hidden instance; otherwise yes.
bool isIchimokuCloudVisible(const IndicatorConfig& config);
// Which sides are drawn. Both stored as false counts as a damaged value: both are drawn.
struct CloudSides {
    bool bullish = true;
    bool bearish = true;
};
CloudSides ichimokuCloudSides(const IndicatorConfig& config);
// Ichimoku plot titles: "전환선", "기준선", "후행스팬", "선행스팬1", "선행스팬2" for plot0…plot4.
QString getIchimokuPlotTitle(const QString& plotId);
QList<PlotDef> mergeIchimokuPlots(const std::optional<QList<PlotDef>>& saved);

// --- Bollinger bands ------------------------------------------------------------------
QJsonObject normalizeBollingerParams(const QJsonObject& params);
HlinesBackground resolveBbBandBackground(const std::optional<HlinesBackground>& saved);
QList<PlotDef> mergeBbPlots(const std::optional<QList<PlotDef>>& saved);

// --- other parameter normalisers --------------------------------------------------------
QJsonObject normalizeCciParams(const QJsonObject& params);
QJsonObject normalizeObvParams(const QJsonObject& params);
QJsonObject normalizeDmiParams(const QJsonObject& params);
QJsonObject normalizePsychologicalParams(const QJsonObject& params, const QString& type);

// --- saved plot looks --------------------------------------------------------------------
// One plot per catalogue plot, in catalogue order: the saved plot of the same id laid over
// it, id and title from the catalogue. Saved ids not in the catalogue are dropped; with an
// empty catalogue the saved list is kept.
QList<PlotDef> mergePlotDefs(const std::optional<QList<PlotDef>>& saved, const QList<PlotDef>& catalogue);
// For looks saved as the user's global defaults: colour, width, kind and histogram colours
// from the saved entry where present; the line style from the saved entry whenever it has
// the key at all (even empty); id and title from the catalogue.
QList<PlotDef> mergePlotDefsFromSavedVisual(const std::optional<QList<PlotDef>>& saved,
                                            const QList<PlotDef>& catalogue, const QString& type);

// --- completion ---------------------------------------------------------------------------
// The instance completed against the catalogue (parameters, plots, visibility, lines,
// band background). A type not in the catalogue is returned unchanged.
IndicatorConfig enrichIndicatorConfig(const IndicatorConfig& config);

// The parameters a computation of `type` uses: catalogue defaults overlaid by `params`,
// then the type's normaliser. Unknown types get `params` unchanged.
QJsonObject prepareIndicatorParams(const QString& type, const QJsonObject& params);

} // namespace kx::indicators
