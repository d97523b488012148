#pragma once
// The indicator defaults a strategy condition inherits (`DefType`): value periods and
// horizontal-line thresholds per strategy indicator key, read from the user's global
// indicator settings. Conditions that do not override a period or threshold follow this
// record, so a changed RSI length changes the labels in the editor and the verdicts of
// every saved strategy alike.
//
// Pure values; every function is thread-safe.

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace kx::strategy {

// The three threshold roles of a key (over, middle, under line); a role the user's lines
// and the key's fallbacks do not give stays empty.
struct HlThresh {
    std::optional<double> over;
    std::optional<double> mid;
    std::optional<double> under;
    friend bool operator==(const HlThresh&, const HlThresh&) = default;
};

struct StrategyEditorDef {
    int rsiPeriod = 9;
    int macdFast = 12, macdSlow = 26, macdSignal = 9;
    int cciPeriod = 13;
    int stochK = 12, stochD = 5;
    int adxPeriod = 14;
    int trixPeriod = 12, trixSignal = 9;
    int dmiPeriod = 14;
    int obvPeriod = 9, obvSignal = 9;
    int bbPeriod = 20;
    double bbStdDev = 2;
    int ichTenkan = 9, ichKijun = 26, ichSenkouB = 52;
    int psyPeriod = 12, newPsy = 10, investPsy = 10;
    int williamsR = 14;
    int bwiPeriod = 20;
    int vrPeriod = 10;
    int volOscShort = 5, volOscLong = 10;
    int dispUltra = 5, dispShort = 10, dispMid = 20, dispLong = 60;
    QList<int> maLines = {5, 10, 20, 60, 120}; // positive SMA slot periods in slot order
    // The user's `SMA` parameters (all eleven slots); empty without settings. MA slot fields
    // resolve against these, so a slot keeps its number even when an earlier slot is invalid.
    QJsonObject smaParams;
    // Strategy key → thresholds, for exactly the fourteen keys with threshold roles.
    QMap<QString, HlThresh> hlThresh;

    friend bool operator==(const StrategyEditorDef&, const StrategyEditorDef&) = default;
};
using DefType = StrategyEditorDef;

// The user's indicator settings as the back end stores them: catalogue type → parameter
// map, and catalogue type → look ({plots, hlines, …}). Missing types use the catalogue.
struct IndicatorSettingsDocs {
    QJsonObject params;
    QJsonObject visual;
};

// `docs` with a request's parameter maps (type → map) laid over the stored ones key by key.
IndicatorSettingsDocs overlayIndicatorParams(const IndicatorSettingsDocs& docs,
                                             const QJsonObject& requestParams);

// The parameters a computation of catalogue `type` uses under `docs`: catalogue defaults,
// overlaid by the stored map, normalised as the chart normalises them.
QJsonObject effectiveIndicatorParams(const IndicatorSettingsDocs& docs, const QString& type);

// The record with every fallback and the fallback thresholds of the fourteen keys.
const StrategyEditorDef& DEF_DEFAULTS();
// Without settings: the fallbacks.
StrategyEditorDef buildStrategyEditorDef();
// From the user's settings (catalogue defaults where the user stored nothing).
StrategyEditorDef buildStrategyEditorDefFromSettings(const IndicatorSettingsDocs& docs);

// The catalogue type whose horizontal lines feed a key's threshold roles ("RSI" → "RSI",
// "WILLIAMS_R" → "WilliamsPercentRange", …); empty for "BWI" and keys without roles.
QString hlThreshCatalogueType(const QString& key);

// Inherited value period of a key (`getIndicatorPrimaryPeriod`).
int getIndicatorPrimaryPeriod(const QString& key, const StrategyEditorDef& def);
// The palette's period text of a key (`formatIndicatorPeriodLabel`); empty for "VOLUME"
// and unknown keys.
QString formatIndicatorPeriodLabel(const QString& key, const StrategyEditorDef& def);

// Numbers in labels and stored fields: integers without decimals, others in their
// shortest form ("2", "0.5", "-100").
QString formatConditionNumber(double value);

} // namespace kx::strategy
