#pragma once
// Input rules of the numeric fields of the indicator editors: range, step, decimals and
// the values offered in the drop-down (presets, the current value, then regular steps up
// to a fixed count; rounded and sorted ascending).

#include <QList>
#include <QString>
#include <optional>

namespace kx::indicators {

struct NumericParamSpec {
    double min = 1;
    double max = 500;
    double step = 1;
    bool allowNegative = false;
    bool decimal = false;
    QList<double> options;
};

// `current` is the value the field holds now (always offered).
NumericParamSpec getNumericParamSpec(const QString& type, const QString& key, std::optional<double> current);
// Prices of horizontal lines.
NumericParamSpec getHlinePriceSpec(const QString& type, std::optional<double> current);
// The presets of horizontal-line prices of a type.
QList<double> hlinePricePresets(const QString& type);

inline constexpr int kMinLineWidth = 1;
inline constexpr int kMaxLineWidth = 5;
inline constexpr int kOpacityStepPercent = 5;

} // namespace kx::indicators
