/*
 * Chooses how a numeric setting is edited from its key, its indicator type, the registry default
 * and the value it holds now. getNumericParamSpec tests its rules from the most specific to the
 * general one and takes the first that fits, so their order is part of the result. The rule fixes
 * range, step and number kind, then buildOptions fills the menu from them. Horizontal-line prices
 * take a separate path, whose range widens to hold the current value. Nothing is kept between
 * calls apart from constant tables.
 */
#include "desktop/indicators/NumericParamSpec.h"

#include "core/indicators/IndicatorRegistry.h"

#include <QSet>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace kx::indicators {

namespace {

// Says whether a key is a whole-number setting by name, whatever its case. The set holds
// lower-case text because the lookup lowers the key too, so a name added in mixed case still has
// to pass through toLower().
bool isPeriodKey(const QString& key) {
    static const QSet<QString> keys = [] {
        QSet<QString> s;
        for (const char* k : {"length",
                              "len",
                              "kLength",
                              "dSmoothing",
                              "smooth",
                              "adxSmoothing",
                              "diLength",
                              "ccilength",
                              "turbolen",
                              "signalLength",
                              "fastLength",
                              "slowLength",
                              "longLength",
                              "shortLength",
                              "maLength",
                              "ultraLength",
                              "midLength",
                              "displacement",
                              "chikouDisplacement",
                              "senkouDisplacement",
                              "conversionPeriods",
                              "basePeriods",
                              "laggingSpan2Periods",
                              "length1",
                              "length2",
                              "length3",
                              "lengthRSI",
                              "lengthStoch",
                              "rsiLength",
                              "upDownLength",
                              "rocLength",
                              "stdevLength",
                              "atrLength",
                              "p",
                              "q",
                              "x"})
            s.insert(QString::fromLatin1(k).toLower());
        for (int i = 1; i <= 11; ++i)
            s.insert(QStringLiteral("period%1").arg(i));
        return s;
    }();
    return keys.contains(key.toLower());
}

// Halves go away from zero: with 0 decimals 2.5 becomes 3 and -2.5 becomes -3.
double roundTo(double v, int decimals) {
    const double f = std::pow(10.0, decimals);
    return std::round(v * f) / f;
}

// Presets, the current value, then `start`, `start + step`, … (within the range) until
// `count` distinct values; rounded and sorted.
QList<double> buildOptions(const NumericParamSpec& spec, QList<double> presets, std::optional<double> current,
                           int count) {
    // Whole-number fields round to 0 decimals, steps below 1 to 2, other fractional steps to 1.
    // The current value is rounded the same way, so 14.4 on a whole-number field is offered as 14.
    const int decimals = !spec.decimal ? 0 : (spec.step < 1 ? 2 : 1);
    QList<double> values;
    auto add = [&](double v) {
        v = roundTo(v, decimals);
        // Compared after rounding and with a tolerance, so 0.30000000000000004 reached by adding
        // steps does not appear beside a preset of 0.3.
        for (double e : values)
            if (std::abs(e - v) < 1e-9) return;
        values.append(v);
    };
    for (double v : presets)
        add(v);
    if (current && std::isfinite(*current)) add(*current);
    // Only this fill obeys `count` and the range; presets and the current value are already in.
    // For "percent" without a current value, 8 presets leave room for 32 more, so the grid runs
    // from 0.01 to 0.37 and then 0.5, 0.75 and 1 follow. The step must be positive or the loop
    // would not end. The 1e-9 keeps a last step that summing pushed just above max.
    for (double v = spec.min; values.size() < count && v <= spec.max + 1e-9; v += spec.step)
        add(v);
    std::sort(values.begin(), values.end());
    return values;
}

// With the limit of 56 these 27 values leave room for 29 more: the menu reads 1 to 48 without a
// gap, then 50, 52, 60 and on to 200.
const QList<double> kPeriodPresets{1,  2,  3,  5,  6,  7,  8,  9,  10, 12, 13,  14,  15, 20,
                                   21, 24, 26, 28, 34, 50, 52, 60, 72, 90, 100, 120, 200};

// Leaves `options` empty, since buildOptions needs the finished range and step before it can fill
// them.
NumericParamSpec spec(double min, double max, double step, bool decimal, bool negative = false) {
    NumericParamSpec s;
    s.min = min;
    s.max = max;
    s.step = step;
    s.decimal = decimal;
    s.allowNegative = negative;
    return s;
}

} // namespace

NumericParamSpec getNumericParamSpec(const QString& type, const QString& key, std::optional<double> current) {
    const QString k = key.toLower();
    if (k == u"mult" || k == u"multiplier" || k == u"bbmult") {
        NumericParamSpec s = spec(0.1, 10, 0.1, true);
        s.options = buildOptions(s, {0.1, 0.2, 0.25, 0.5, 0.75, 1, 1.5, 2, 2.5, 3, 4, 5}, current, 40);
        return s;
    }
    if (k == u"percent") {
        NumericParamSpec s = spec(0.01, 1, 0.01, true);
        s.options = buildOptions(s, {0.05, 0.1, 0.15, 0.2, 0.25, 0.5, 0.75, 1}, current, 40);
        return s;
    }
    // ALMA takes a fraction from 0 to 1 here, while other types take a whole number that may be
    // negative. This is the one key whose meaning depends on the type.
    if (k == u"offset") {
        if (type == u"ALMA") {
            NumericParamSpec s = spec(0, 1, 0.05, true);
            s.options = buildOptions(s, {0, 0.5, 0.85, 1}, current, 24);
            return s;
        }
        NumericParamSpec s = spec(-500, 500, 1, false, true);
        s.options = buildOptions(s, {-26, -9, 0, 9, 26}, current, 48);
        return s;
    }
    if (k == u"sigma") {
        NumericParamSpec s = spec(1, 30, 1, false);
        s.options = buildOptions(s, {4, 6, 8, 10, 14, 20}, current, 30);
        return s;
    }
    // Catches the remaining keys of both types, so their lengths stop at 100 instead of reaching
    // the general limit of 500.
    if (type == u"SMIErgodic" || type == u"SMIErgodicOscillator") {
        NumericParamSpec s = spec(1, 100, 1, false);
        s.options = buildOptions(s, {5, 10, 20, 40}, current, 40);
        return s;
    }
    // Period keys skip the probe below, so a fractional current value cannot turn a length into a
    // decimal field.
    if (!isPeriodKey(key)) {
        // Fractional settings (the Parabolic SAR's acceleration factors) cannot live on an
        // integer field: a default of 0.02 would be forced to 1.
        const IndicatorDef* def = getIndicatorDef(type);
        const auto def0 = def ? def->defaultParam(key) : std::nullopt;
        // A numeric default outranks the current value: with a default of 0.02 the field stays
        // fractional even while it holds 1. Without one the current value decides, and with
        // neither the probe is 1, which leads to the whole-number field.
        const double probe = def0 && def0->isDouble() ? def0->toDouble() : current.value_or(1);
        if (probe != std::floor(probe)) {
            // A probe of 0.02 gives 0.01 to 1 in steps of 0.01; a probe of 1.5 gives 0.1 to 100 in
            // steps of 0.1.
            NumericParamSpec s = probe < 1 ? spec(0.01, 1, 0.01, true) : spec(0.1, 100, 0.1, true);
            const QList<double> presets = probe < 1 ? QList<double>{0.01, 0.02, 0.05, 0.1, 0.2, 0.5}
                                                    : QList<double>{0.5, 1, 1.5, 2, 2.5, 3, 5};
            s.options = buildOptions(s, presets, current, 40);
            return s;
        }
    }
    NumericParamSpec s = spec(1, k == u"roclength" ? 200 : 500, 1, false);
    s.options = buildOptions(s, kPeriodPresets, current, 56);
    return s;
}

// Types are matched exactly, including case; an unlisted type gets the same levels as CCI.
QList<double> hlinePricePresets(const QString& type) {
    if (type == u"RSI") return {20, 30, 50, 70, 80};
    if (type == u"Stochastic" || type == u"StochRSI") return {20, 50, 80};
    if (type == u"CCI") return {-200, -100, 0, 100, 200};
    if (type == u"WilliamsPercentRange") return {-80, -50, -20};
    if (type == u"MACD") return {-50, 0, 50};
    if (type == u"ADX") return {20, 25, 40};
    if (type == u"DMI") return {10, 20, 30};
    if (type == u"TRIX") return {-0.05, -0.01, 0, 0.01, 0.05};
    if (type == u"FisherTransform") return {-2.5, 0, 2.5};
    if (type == u"SMIErgodic" || type == u"SMIErgodicOscillator") return {-0.4, 0, 0.4};
    if (type == u"Disparity") return {90, 95, 100, 105, 110};
    if (type == u"VR") return {50, 100, 150, 200, 250};
    if (type == u"Psychological" || type == u"InvestPsychological") return {25, 50, 75};
    if (type == u"NewPsychological") return {-50, 0, 50};
    return {-200, -100, 0, 100, 200};
}

NumericParamSpec getHlinePriceSpec(const QString& type, std::optional<double> current) {
    const QList<double> presets = hlinePricePresets(type);
    // The range starts at -500 to 500 and only grows. A current price of 730 raises `hi` to 730
    // and the maximum to 780, so a line already placed stays inside its own field.
    double lo = -500;
    double hi = 500;
    for (double v : presets) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (current && std::isfinite(*current)) {
        lo = std::min(lo, *current);
        hi = std::max(hi, *current);
    }
    NumericParamSpec s;
    s.min = lo - 50;
    s.max = hi + 50;
    s.step = type == u"RSI" ? 5 : 10;
    s.decimal = true;
    s.allowNegative = true;
    // Steps of the price grid start at a round value, so the menu reads 0, 10, 20 … rather
    // than -550, -540 …; the presets and the current value come first either way.
    QList<double> values;
    auto add = [&](double v) {
        // Two decimals keep small levels such as the TRIX presets of 0.01 and 0.05 apart.
        v = std::round(v * 100) / 100;
        for (double e : values)
            if (std::abs(e - v) < 1e-9) return;
        values.append(v);
    };
    for (double v : presets)
        add(v);
    if (current && std::isfinite(*current)) add(*current);
    // For RSI the 5 presets lie on the grid of 5, so without a current value the menu runs from 0
    // to 235, which makes 48 values.
    for (double v = 0; values.size() < 48 && v <= s.max; v += s.step)
        add(v);
    for (double v = -s.step; values.size() < 48 && v >= s.min; v -= s.step)
        add(v);
    std::sort(values.begin(), values.end());
    s.options = values;
    return s;
}

} // namespace kx::indicators
