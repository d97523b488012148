#pragma once
// The indicator catalogue: 106 types in their fixed order, with names, placement,
// parameter defaults, plots and default horizontal lines. It is the one source of truth
// for every screen and for the computation; the tables live in IndicatorRegistry.cpp.
//
// All functions here are thread-safe: the tables are built once and never change.

#include "core/indicators/IndicatorTypes.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kx::indicators {

// Every catalogue row, in catalogue order.
const QList<IndicatorDef>& INDICATOR_REGISTRY();

// The row of `type`, or nullptr when the type is not in the catalogue.
const IndicatorDef* getIndicatorDef(const QString& type);

// --- SMA: one indicator with eleven moving-average lines -----------------------------
inline constexpr int SMA_MA_COUNT = 11;
// Price sources in their menu order: close, open, high, low, hl2, hlc3, ohlc4.
const QStringList& SMA_SRC_OPTIONS();
int smaDefaultPeriod(int maIndex); // maIndex 0…10
QString smaDefaultColor(int maIndex);
bool smaDefaultVisible(int maIndex);

// --- signal-line and line-role tables ------------------------------------------------
const QStringList& OBV_MA_TYPE_OPTIONS(); // "SMA", "EMA", "WMA"
const QList<HLineDef>& STOCHASTIC_DEFAULT_HLINES();
const QList<HLineDef>& ADX_DEFAULT_HLINES();
const QList<HLineDef>& DMI_DEFAULT_HLINES();

// Prices used when a missing line role has to be added to a pane indicator.
struct HLineSynthPreset {
    double over;
    double middle;
    double under;
};
std::optional<HLineSynthPreset> HL_SYNTH_DEFAULTS(const QString& type);

// --- defaults of looks ---------------------------------------------------------------
inline constexpr auto DEFAULT_BB_BAND_BACKGROUND = "#42A5F528";
inline constexpr auto DEFAULT_ICHIMOKU_BULLISH_COLOR = "#EF535033";
inline constexpr auto DEFAULT_ICHIMOKU_BEARISH_COLOR = "#26A69A33";

// Preset colours of the colour pickers: 7 rows of 10, each row from light to dark.
const QList<QStringList>& COLOR_PALETTE();

} // namespace kx::indicators
