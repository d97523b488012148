#include "core/strategy/eval/LeafEvaluator.h"

#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorRegistry.h"
#include "core/strategy/conditions/CandleRange.h"
#include "core/strategy/conditions/ConditionEditing.h"
#include "core/strategy/conditions/ConditionFields.h"
#include "core/strategy/conditions/ConditionVocabulary.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace kx::strategy::eval_detail {

using namespace Qt::StringLiterals;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// EQ and NEQ compare with this relative tolerance, so values that differ only by floating
// rounding (a band recomputed from the same closes) count as equal.
constexpr double kEqualTolerance = 1e-9;
// The volume average of the volume filter when the condition names no period of its own.
constexpr int kDefaultVolumeMaPeriod = 20;

// Where a named indicator line comes from: catalogue type, plot, the parameter a
// condition's own value period replaces, and the strategy key that period belongs to.
struct LineSpec {
    const char* name;
    const char* type;
    int plot;
    const char* periodParam;
    const char* key;
};

const LineSpec kLines[] = {
    {"RSI_VALUE", "RSI", 0, "length", "RSI"},
    {"CCI_VALUE", "CCI", 0, "length", "CCI"},
    {"ADX_VALUE", "ADX", 0, "adxSmoothing", "ADX"},
    {"WILLIAMS_R_VALUE", "WilliamsPercentRange", 0, "length", "WILLIAMS_R"},
    {"TRIX_VALUE", "TRIX", 0, "length", "TRIX"},
    {"VR_VALUE", "VR", 0, "length", "VR"},
    {"PSY_VALUE", "Psychological", 0, "length", "PSYCHOLOGICAL"},
    {"NEW_PSY_VALUE", "NewPsychological", 0, "length", "NEW_PSYCHOLOGICAL"},
    {"INVEST_PSY_VALUE", "InvestPsychological", 0, "length", "INVEST_PSYCHOLOGICAL"},
    {"BWI_VALUE", "BBBandWidth", 0, "length", "BWI"},
    {"VOLUME_OSC_VALUE", "VolumeOscillator", 0, "shortLength", "VOLUME_OSC"},
    {"STOCH_K", "Stochastic", 0, "kLength", "STOCHASTIC"},
    {"STOCH_D", "Stochastic", 1, "kLength", "STOCHASTIC"},
    {"HISTOGRAM", "MACD", 0, "fastLength", "MACD"},
    {"MACD_LINE", "MACD", 1, "fastLength", "MACD"},
    {"SIGNAL_LINE", "MACD", 2, "fastLength", "MACD"},
    {"PDI", "DMI", 0, "diLength", "DMI"},
    {"MDI", "DMI", 1, "diLength", "DMI"},
    {"OBV_LINE", "OBV", 0, "maLength", "OBV"},
    {"OBV_SIGNAL", "OBV", 1, "maLength", "OBV"},
    {"TRIX_SIGNAL", "TRIX", 1, "length", "TRIX"},
    {"MIDDLE_BAND", "BollingerBands", 0, "length", "BOLLINGER"},
    {"UPPER_BAND", "BollingerBands", 1, "length", "BOLLINGER"},
    {"LOWER_BAND", "BollingerBands", 2, "length", "BOLLINGER"},
    {"CONVERSION_LINE", "IchimokuCloud", 0, "conversionPeriods", "ICHIMOKU"},
    {"BASE_LINE", "IchimokuCloud", 1, "basePeriods", "ICHIMOKU"},
    {"LEADING_SPAN1", "IchimokuCloud", 3, "conversionPeriods", "ICHIMOKU"},
    {"LEADING_SPAN2", "IchimokuCloud", 4, "conversionPeriods", "ICHIMOKU"},
};

const LineSpec* lineSpec(const QString& name) {
    for (const auto& l : kLines)
        if (name == QLatin1StringView(l.name)) return &l;
    return nullptr;
}

bool isChannel(FieldKind k) {
    return k == FieldKind::DcUpper || k == FieldKind::DcLower || k == FieldKind::DcMiddle ||
           k == FieldKind::PriorHigh || k == FieldKind::PriorLow || k == FieldKind::CloseMax ||
           k == FieldKind::CloseMin;
}

// Index of the parameter slot of `params` (keys in order) holding period n, or −1.
int slotWithPeriod(const QJsonObject& params, const QStringList& keys, int n) {
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const auto v = kx::indicators::paramNumber(params, keys[i]);
        if (v && int(std::floor(*v)) == n) return int(i);
    }
    return -1;
}

bool approxEqual(double a, double b) {
    return std::fabs(a - b) <= kEqualTolerance * std::max(std::fabs(a), std::fabs(b));
}

} // namespace

struct LeafEvaluator::Operand {
    enum class Kind { Missing, Invalid, Constant, Line } kind = Kind::Missing;
    SeriesPtr series;
    double constant = kNaN;
    bool channel = false;

    bool usable() const { return kind == Kind::Constant || (kind == Kind::Line && series); }
    double at(std::ptrdiff_t t) const {
        if (kind == Kind::Constant) return constant;
        if (!series || t < 0 || std::size_t(t) >= series->size()) return kNaN;
        return (*series)[std::size_t(t)];
    }
    OperandValues values() const {
        if (kind == Kind::Constant) return {nullptr, constant, true};
        if (kind == Kind::Line) return {series, kNaN, false};
        return {};
    }
};

bool LeafEvaluator::isSiblingHold(const ConditionDSL& c) {
    return c.conditionType == "HOLD_N_DAYS"_L1 && parseConditionField(c.left()).kind == FieldKind::None &&
           parseConditionField(c.right()).kind == FieldKind::None;
}

int LeafEvaluator::holdBars(const ConditionDSL& c) {
    return normalizeHoldDays(c.holdDays ? std::optional<double>(*c.holdDays) : std::nullopt);
}

// One simple moving average of `src`. The SMA type always computes its eleven lines, so a
// lone period is computed as both lines of an MA cross, which are the same simple average.
SeriesPtr LeafEvaluator::singleSma(const QString& tf, int period, const QString& src, InputForm form) {
    return store_.indicatorPlot(
        tf, u"MACross"_s, {{u"fastLength"_s, period}, {u"slowLength"_s, period}, {u"src"_s, src}}, 0, form);
}

SeriesPtr LeafEvaluator::fieldSeries(const ConditionDSL& c, const QString& field, const QString& tf) {
    const ParsedField f = parseConditionField(field);
    // A bare line of the condition's own indicator takes the condition's own value period
    // when it has one; a line with a period suffix always uses that period.
    auto ownPeriod = [&](const char* lineKey) -> std::optional<int> {
        if (c.isComposite() || !c.isValuePeriodOverridden() || c.indicatorType != QLatin1StringView(lineKey))
            return std::nullopt;
        return getConditionValuePeriod(c, def_);
    };
    switch (f.kind) {
    case FieldKind::Price:
        if (f.name == "OPEN_PRICE"_L1) return store_.barSeries(tf, BarField::Open);
        if (f.name == "HIGH_PRICE"_L1) return store_.barSeries(tf, BarField::High);
        if (f.name == "LOW_PRICE"_L1) return store_.barSeries(tf, BarField::Low);
        return store_.barSeries(tf, BarField::Close);
    case FieldKind::ValueLine:
    case FieldKind::Line: {
        if (f.name == "VOLUME_VALUE"_L1) return store_.barSeries(tf, BarField::Volume);
        if (f.name == "VOLUME_MA"_L1) {
            const int n = ownPeriod("VOLUME").value_or(kDefaultVolumeMaPeriod);
            return singleSma(tf, n, u"close"_s, InputForm::VolumeAsClose);
        }
        if (f.name == "LAGGING_SPAN"_L1) return store_.barSeries(tf, BarField::Close);
        const LineSpec* spec = lineSpec(f.name);
        if (!spec) return nullptr;
        const QString type = QString::fromLatin1(spec->type);
        QJsonObject changes;
        std::optional<int> period = f.period ? f.period : ownPeriod(spec->key);
        if (type == "BBBandWidth"_L1 && !period) period = def_.bwiPeriod;
        if (period) changes.insert(QString::fromLatin1(spec->periodParam), *period);
        if (type == "BollingerBands"_L1) {
            // Bands are judged where they are computed: a drawing offset would shift them into
            // other bars (a negative one into the future) and another market's candles are not
            // part of this evaluation.
            changes.insert(u"offset"_s, 0);
            changes.insert(u"symbolMode"_s, u"main"_s);
        }
        return store_.indicatorPlot(tf, type, changes, spec->plot);
    }
    case FieldKind::Disparity: {
        static const QStringList keys = {u"ultraLength"_s, u"shortLength"_s, u"midLength"_s, u"longLength"_s};
        const int slot = slotWithPeriod(store_.effectiveParams(u"Disparity"_s), keys, *f.period);
        if (slot >= 0) return store_.indicatorPlot(tf, u"Disparity"_s, {}, slot);
        return store_.indicatorPlot(tf, u"Disparity"_s, {{u"ultraLength"_s, *f.period}}, 0);
    }
    case FieldKind::Ma: {
        if (*f.period <= kx::indicators::SMA_MA_COUNT)
            return store_.indicatorPlot(tf, u"SMA"_s, {}, *f.period - 1);
        QStringList keys;
        for (int i = 1; i <= kx::indicators::SMA_MA_COUNT; ++i)
            keys.push_back(u"period"_s + QString::number(i));
        const QJsonObject sma = store_.effectiveParams(u"SMA"_s);
        const int slot = slotWithPeriod(sma, keys, *f.period);
        if (slot >= 0) return store_.indicatorPlot(tf, u"SMA"_s, {}, slot);
        return singleSma(tf, *f.period, kx::indicators::resolveSmaSource(sma), InputForm::Bars);
    }
    case FieldKind::Ema: {
        const int p = resolveMaDslFieldPeriod(field, def_).value_or(*f.period);
        return store_.indicatorPlot(tf, u"EMA"_s, {{u"length"_s, p}}, 0);
    }
    case FieldKind::DcUpper:
    case FieldKind::PriorHigh:
        return store_.indicatorPlot(tf, u"DonchianChannels"_s, {{u"length"_s, *f.period}}, 0, InputForm::Bars,
                                    1);
    case FieldKind::DcMiddle:
        return store_.indicatorPlot(tf, u"DonchianChannels"_s, {{u"length"_s, *f.period}}, 1, InputForm::Bars,
                                    1);
    case FieldKind::DcLower:
    case FieldKind::PriorLow:
        return store_.indicatorPlot(tf, u"DonchianChannels"_s, {{u"length"_s, *f.period}}, 2, InputForm::Bars,
                                    1);
    case FieldKind::CloseMax:
        return store_.indicatorPlot(tf, u"DonchianChannels"_s, {{u"length"_s, *f.period}}, 0,
                                    InputForm::CloseOnly, 1);
    case FieldKind::CloseMin:
        return store_.indicatorPlot(tf, u"DonchianChannels"_s, {{u"length"_s, *f.period}}, 2,
                                    InputForm::CloseOnly, 1);
    default:
        return nullptr;
    }
}

LeafEvaluator::Operand LeafEvaluator::resolve(const ConditionDSL& c, const QString& field, const QString& tf,
                                              const QString& operandTf) {
    Operand op;
    const ParsedField f = parseConditionField(field);
    switch (f.kind) {
    case FieldKind::None:
        op.kind = Operand::Kind::Missing;
        return op;
    case FieldKind::Unknown:
        op.kind = Operand::Kind::Invalid;
        return op;
    case FieldKind::Role:
        op.kind = Operand::Kind::Constant;
        op.constant = c.isThresholdOverridden() && c.targetValue && std::isfinite(*c.targetValue)
                          ? *c.targetValue
                          : resolveRoleThreshold(c.indicatorType, f.name, def_);
        return op;
    case FieldKind::Number:
        op.kind = Operand::Kind::Constant;
        op.constant = f.number;
        return op;
    default:
        break;
    }
    op.kind = Operand::Kind::Line;
    op.channel = isChannel(f.kind);
    op.series = store_.mapSeries(fieldSeries(c, field, operandTf), operandTf, tf);
    if (!op.series) op.kind = Operand::Kind::Invalid;
    return op;
}

LeafResult LeafEvaluator::evaluate(const ConditionDSL& c, const QString& tf) {
    const std::size_t n = std::size_t(store_.barCount(tf));
    LeafResult r;
    r.verdicts.assign(n, Verdict::Unknown);
    const QString& type = c.conditionType;
    if (!findStrategyIndicatorKey(c.indicatorType) || !isKnownConditionType(type) || isSiblingHold(c))
        return r;

    // Composite elements are judged on their own timeframes when the condition names two
    // different ones; otherwise both operands live on the section's timeframe.
    QString leftTf = tf, rightTf = tf;
    if (c.isComposite()) {
        const QString l = SeriesStore::canonicalTimeframe(c.leftCandleType.value_or(QString()));
        const QString rt = SeriesStore::canonicalTimeframe(c.rightCandleType.value_or(QString()));
        if (!l.isEmpty() && !rt.isEmpty() && l != rt) {
            leftTf = l;
            rightTf = rt;
        }
    }

    Operand L, R;
    const bool cloud = isCloudConditionType(type);
    const bool span = isSpanConditionType(type);
    const bool lagging = isLaggingConditionType(type);
    if (cloud) {
        const ParsedField lf = parseConditionField(c.left());
        L = resolve(c, lf.kind == FieldKind::Price ? c.left() : u"CLOSE_PRICE"_s, tf, tf);
    } else if (span) {
        L = resolve(c, u"LEADING_SPAN1"_s, tf, tf);
        R = resolve(c, u"LEADING_SPAN2"_s, tf, tf);
    } else if (lagging) {
        L = resolve(c, u"CLOSE_PRICE"_s, tf, tf);
        // The lagging span drawn chikou − 1 bars back is today's close: it is compared with
        // the close of that earlier bar, never with a later one.
        const auto disp =
            kx::indicators::resolveIchimokuDisplacements(store_.effectiveParams(u"IchimokuCloud"_s));
        const std::size_t back = std::size_t(std::max(0, disp.chikou - 1));
        const SeriesPtr close = store_.barSeries(tf, BarField::Close);
        auto earlier = std::make_shared<Series>(n, kNaN);
        for (std::size_t t = back; t < n; ++t)
            (*earlier)[t] = (*close)[t - back];
        R.kind = Operand::Kind::Line;
        R.series = earlier;
    } else {
        L = resolve(c, c.left(), tf, leftTf);
        R = resolve(c, c.right(), tf, rightTf);
    }

    Operand top, bottom;
    SeriesPtr topSeries, bottomSeries;
    if (cloud) {
        const Operand s1 = resolve(c, u"LEADING_SPAN1"_s, tf, tf);
        const Operand s2 = resolve(c, u"LEADING_SPAN2"_s, tf, tf);
        auto t = std::make_shared<Series>(n, kNaN), b = std::make_shared<Series>(n, kNaN);
        for (std::size_t i = 0; i < n; ++i) {
            const double a = s1.at(std::ptrdiff_t(i)), z = s2.at(std::ptrdiff_t(i));
            if (defined(a) && defined(z)) {
                (*t)[i] = std::max(a, z);
                (*b)[i] = std::min(a, z);
            }
        }
        top = {Operand::Kind::Line, t};
        bottom = {Operand::Kind::Line, b};
    }

    auto at = [](const Operand& o, std::ptrdiff_t t) { return o.at(t); };
    auto fill = [&](const Operand& left, const Operand& right) {
        r.left = left.values();
        r.right = right.values();
    };
    enum class Cmp { Gt, Lt, Gte, Lte, Eq, Neq };
    const Cmp cmp = type == "GT"_L1    ? Cmp::Gt
                    : type == "LT"_L1  ? Cmp::Lt
                    : type == "GTE"_L1 ? Cmp::Gte
                    : type == "LTE"_L1 ? Cmp::Lte
                    : type == "EQ"_L1  ? Cmp::Eq
                                       : Cmp::Neq;
    auto compare = [cmp](double a, double b) {
        switch (cmp) {
        case Cmp::Gt:
            return a > b;
        case Cmp::Lt:
            return a < b;
        case Cmp::Gte:
            return a >= b;
        case Cmp::Lte:
            return a <= b;
        case Cmp::Eq:
            return approxEqual(a, b);
        case Cmp::Neq:
            break;
        }
        return !approxEqual(a, b);
    };
    // Crossing on bar t: the relation holds now and did not on the bar before. A channel
    // line (prior n bars) that was not yet defined on the bar before counts as not crossed
    // there, so the first bar it exists can be the breakout.
    auto cross = [&](const Operand& a, const Operand& b, std::ptrdiff_t t, bool up) {
        const double x = at(a, t), y = at(b, t);
        if (!defined(x) || !defined(y)) return Verdict::Unknown;
        if (!(up ? x > y : x < y)) return Verdict::False;
        const double px = at(a, t - 1), py = at(b, t - 1);
        if (defined(px) && defined(py)) return vOf(up ? px <= py : px >= py);
        if (t >= 1 &&
            ((!defined(py) && b.channel && defined(px)) || (!defined(px) && a.channel && defined(py))))
            return Verdict::True;
        return Verdict::Unknown;
    };

    Verdicts& v = r.verdicts;
    const bool needsBoth = !cloud && !span && !lagging && !type.startsWith("SLOPE_"_L1);
    if (!L.usable() || (needsBoth && !R.usable())) {
        if (L.usable() || R.usable()) fill(L, R);
        return r;
    }

    if (type == "GT"_L1 || type == "LT"_L1 || type == "GTE"_L1 || type == "LTE"_L1 || type == "EQ"_L1 ||
        type == "NEQ"_L1) {
        fill(L, R);
        for (std::size_t t = 0; t < n; ++t) {
            const double a = L.at(std::ptrdiff_t(t)), b = R.at(std::ptrdiff_t(t));
            if (defined(a) && defined(b)) v[t] = vOf(compare(a, b));
        }
    } else if (type == "CROSS_UP"_L1 || type == "CROSS_DOWN"_L1) {
        fill(L, R);
        const bool up = type == "CROSS_UP"_L1;
        for (std::size_t t = 0; t < n; ++t)
            v[t] = cross(L, R, std::ptrdiff_t(t), up);
    } else if (type == "SLOPE_UP"_L1 || type == "SLOPE_DOWN"_L1) {
        const bool up = type == "SLOPE_UP"_L1;
        r.left = L.values();
        Verdicts step(n, Verdict::Unknown);
        for (std::size_t t = 1; t < n; ++t) {
            const double x = L.at(std::ptrdiff_t(t)), prev = L.at(std::ptrdiff_t(t) - 1);
            if (defined(x) && defined(prev)) step[t] = vOf(up ? x > prev : x < prev);
        }
        v = windowAll(
            step, normalizeSlopePeriod(c.slopePeriod ? std::optional<double>(*c.slopePeriod) : std::nullopt));
    } else if (type == "DIFF_GT"_L1 || type == "DIFF_LT"_L1) {
        fill(L, R);
        // Differences of prices are read in percent of the close, so one bound serves every
        // market whatever its price; oscillators are compared in their own units.
        const bool percent = isPriceScaledField(c.left()) || isPriceScaledField(c.right());
        const SeriesPtr close = store_.barSeries(tf, BarField::Close);
        const double bound = c.compareValue.value_or(0);
        const bool greater = type == "DIFF_GT"_L1;
        for (std::size_t t = 0; t < n; ++t) {
            const double a = L.at(std::ptrdiff_t(t)), b = R.at(std::ptrdiff_t(t));
            if (!defined(a) || !defined(b)) continue;
            double d = std::fabs(a - b);
            if (percent) {
                const double px = (*close)[t];
                if (!defined(px) || px == 0) continue;
                d = d / std::fabs(px) * 100;
            }
            v[t] = vOf(greater ? d > bound : d < bound);
        }
    } else if (type == "HOLD_N_DAYS"_L1) {
        fill(L, R);
        Verdicts held(n, Verdict::Unknown);
        for (std::size_t t = 0; t < n; ++t) {
            const double a = L.at(std::ptrdiff_t(t)), b = R.at(std::ptrdiff_t(t));
            if (defined(a) && defined(b)) held[t] = vOf(a > b);
        }
        v = windowAll(held, holdBars(c));
    } else if (isLookbackConditionType(type)) {
        const int window = normalizeLookbackPeriod(c.lookbackPeriod ? std::optional<double>(*c.lookbackPeriod)
                                                                    : std::nullopt);
        const bool lte = type == "LOWEST_LTE"_L1;
        std::deque<std::size_t> mins; // indices of defined values, increasing values
        std::size_t undefinedInWindow = 0;
        std::vector<char> undef(n, 0);
        auto lowest = std::make_shared<Series>(n, kNaN);
        r.left = {lowest, kNaN, false};
        r.right = R.values();
        for (std::size_t t = 0; t < n; ++t) {
            const double x = at(L, std::ptrdiff_t(t));
            if (defined(x)) {
                while (!mins.empty() && at(L, std::ptrdiff_t(mins.back())) >= x)
                    mins.pop_back();
                mins.push_back(t);
            } else {
                undef[t] = 1;
                ++undefinedInWindow;
            }
            if (t >= std::size_t(window)) undefinedInWindow -= undef[t - std::size_t(window)];
            while (!mins.empty() && mins.front() + std::size_t(window) <= t)
                mins.pop_front();
            const std::size_t beforeStart = t + 1 < std::size_t(window) ? std::size_t(window) - t - 1 : 0;
            const bool gaps = undefinedInWindow + beforeStart > 0;
            const double rv = at(R, std::ptrdiff_t(t));
            const bool haveMin = !mins.empty();
            const double low = haveMin ? at(L, std::ptrdiff_t(mins.front())) : kNaN;
            (*lowest)[t] = low;
            if (!defined(rv)) continue;
            if (lte)
                v[t] = haveMin && low <= rv ? Verdict::True : gaps ? Verdict::Unknown : Verdict::False;
            else
                v[t] = haveMin && low < rv ? Verdict::False : gaps ? Verdict::Unknown : Verdict::True;
        }
        return r; // look-back conditions carry their own window instead of a candle range
    } else if (cloud) {
        const bool useBottom = type == "BELOW_CLOUD"_L1 || type == "CLOUD_BREAK_DOWN"_L1;
        const int kind = type == "ABOVE_CLOUD"_L1   ? 0
                         : type == "BELOW_CLOUD"_L1 ? 1
                         : type == "IN_CLOUD"_L1    ? 2
                                                    : 3;
        const bool breakUp = type == "CLOUD_BREAK_UP"_L1;
        fill(L, useBottom ? bottom : top);
        for (std::size_t t = 0; t < n; ++t) {
            const auto i = std::ptrdiff_t(t);
            const double p = at(L, i), hi = at(top, i), lo = at(bottom, i);
            if (!defined(p) || !defined(hi)) continue;
            if (kind == 0)
                v[t] = vOf(p > hi);
            else if (kind == 1)
                v[t] = vOf(p < lo);
            else if (kind == 2)
                v[t] = vOf(p >= lo && p <= hi);
            else
                v[t] = cross(L, breakUp ? top : bottom, i, breakUp);
        }
    } else if (span) {
        fill(L, R);
        const bool crossing = type == "SPAN1_CROSS_UP_SPAN2"_L1 || type == "SPAN1_CROSS_DOWN_SPAN2"_L1;
        const bool up = type == "SPAN1_CROSS_UP_SPAN2"_L1 || type == "SPAN1_GT_SPAN2"_L1;
        for (std::size_t t = 0; t < n; ++t) {
            const auto i = std::ptrdiff_t(t);
            if (crossing) {
                v[t] = cross(L, R, i, up);
            } else if (defined(L.at(i)) && defined(R.at(i))) {
                v[t] = vOf(up ? L.at(i) > R.at(i) : L.at(i) < R.at(i));
            }
        }
    } else if (lagging) {
        fill(L, R);
        const bool above = type == "LAGGING_GT_PRICE"_L1;
        for (std::size_t t = 0; t < n; ++t) {
            const double a = L.at(std::ptrdiff_t(t)), b = R.at(std::ptrdiff_t(t));
            if (defined(a) && defined(b)) v[t] = vOf(above ? a > b : a < b);
        }
    }

    switch (resolveCandleRangeMode(c)) {
    case CandleRangeMode::ExistsIn:
        v = windowAny(v, candleRangeWindowBars(c));
        break;
    case CandleRangeMode::NotExistsIn: {
        v = windowAny(v, candleRangeWindowBars(c));
        for (Verdict& x : v)
            x = vNot(x);
        break;
    }
    case CandleRangeMode::Current:
        break;
    }
    return r;
}

Verdicts windowAny(const Verdicts& in, int n) {
    Verdicts out(in.size(), Verdict::Unknown);
    std::size_t trues = 0, unknowns = 0;
    const std::size_t w = std::size_t(std::max(1, n));
    for (std::size_t t = 0; t < in.size(); ++t) {
        trues += in[t] == Verdict::True;
        unknowns += in[t] == Verdict::Unknown;
        if (t >= w) {
            trues -= in[t - w] == Verdict::True;
            unknowns -= in[t - w] == Verdict::Unknown;
        }
        const bool missing = t + 1 < w;
        out[t] = trues > 0 ? Verdict::True : (unknowns > 0 || missing) ? Verdict::Unknown : Verdict::False;
    }
    return out;
}

Verdicts windowAll(const Verdicts& in, int n) {
    Verdicts out(in.size(), Verdict::Unknown);
    std::size_t falses = 0, unknowns = 0;
    const std::size_t w = std::size_t(std::max(1, n));
    for (std::size_t t = 0; t < in.size(); ++t) {
        falses += in[t] == Verdict::False;
        unknowns += in[t] == Verdict::Unknown;
        if (t >= w) {
            falses -= in[t - w] == Verdict::False;
            unknowns -= in[t - w] == Verdict::Unknown;
        }
        const bool missing = t + 1 < w;
        out[t] = falses > 0 ? Verdict::False : (unknowns > 0 || missing) ? Verdict::Unknown : Verdict::True;
    }
    return out;
}

} // namespace kx::strategy::eval_detail
