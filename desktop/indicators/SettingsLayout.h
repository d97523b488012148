#pragma once
// Where the editors show each parameter: a global row (parameters not tied to a plot) and
// one row per plot.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace kx::indicators {

// The parameters on the row of plot `plotIndex` (keys present in `params` only).
QStringList getPlotParamKeys(const QString& type, int plotIndex, const QJsonObject& params, int plotCount);
// The global row: `src`, `maType`, `mult`, `multiplier`, `percent`, `bbMult`, `offset`,
// `sigma` first, then every parameter no plot row shows; never `symbolMode`/`refSymbol`
// (Bollinger: exactly `length`, `mult`, `offset`).
QStringList getGlobalParamKeys(const QString& type, const QJsonObject& params, int plotCount);
bool plotRowHasNoInputs(const QString& type, int plotIndex, const QJsonObject& params, int plotCount);
// Types whose parameters all sit on the global row (Bollinger bands, DMI).
bool plotParamsOnGlobalRowOnly(const QString& type);

} // namespace kx::indicators
