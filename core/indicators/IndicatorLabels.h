#pragma once
// User-visible names of indicators, parameters, plots and price sources. Labels that pair
// a Korean and an English name read "한국어 (English)".

#include <QJsonObject>
#include <QString>

namespace kx::indicators {

// "상품채널지수 (CCI)": the Korean name with the short name in parentheses; just the short
// name when the Korean name is missing or equal to it; just the Korean name when it
// already holds "(short)". The strategy keys NEW_HIGH, NEW_LOW and DONCHIAN have their own
// names; an unknown type gives the type key.
QString formatIndicatorDisplayLabel(const QString& type);

// Pane and legend title: the Korean name for the psychological lines and Disparity, the
// short name otherwise, the type key when unknown.
QString getIndicatorChartTitle(const QString& type);

// "MA{p}일" with p floored; 5 when `period` is not a positive number.
QString formatSmaPeriodDisplayLabel(double period);
// The label of SMA line `maIndex` (0-based) under `params`.
QString formatSmaMaDisplayLabel(const QJsonObject& params, int maIndex);

// "BB {length} {mult} {offset} {maType}" from the normalised parameters, e.g. "BB 20 2 0 SMA".
QString formatBbLegendLabel(const QJsonObject& params);

// Label of parameter `key` of `type`; unknown keys are spelt out from their camel case.
QString getParamLabel(const QString& key, const QString& type);

// Label of a plot title; "MA5일"-style titles are shown as they are.
QString getPlotLabel(const QString& title);

// Label of a price source or option value ("종가 (close)").
QString getSrcOptionLabel(const QString& value);

// Shortest decimal text of a number as parameters are shown ("2", "0.1", "-3.25").
QString formatParamNumber(double v);

} // namespace kx::indicators
