#include "core/strategy/conditions/ConditionFields.h"

#include "core/strategy/conditions/StrategyEditorDef.h"

#include <cmath>

namespace kx::strategy {

namespace {

using namespace Qt::StringLiterals;

// A whole positive number made only of digits ("20"; not "+20", "2.0", "").
std::optional<int> digitsNumber(QStringView text) {
    if (text.isEmpty() || text.size() > 9) return std::nullopt;
    for (QChar c : text)
        if (!c.isDigit() || c.unicode() > 127) return std::nullopt;
    const int n = text.toInt();
    if (n < 1) return std::nullopt;
    return n;
}

std::optional<double> finiteNumber(QStringView text) {
    if (text.isEmpty()) return std::nullopt;
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

const QStringList& namedLines() {
    static const QStringList lines = {
        u"STOCH_K"_s,    u"STOCH_D"_s,       u"MACD_LINE"_s,     u"SIGNAL_LINE"_s,
        u"HISTOGRAM"_s,  u"PDI"_s,           u"MDI"_s,           u"OBV_LINE"_s,
        u"OBV_SIGNAL"_s, u"TRIX_SIGNAL"_s,   u"VOLUME_VALUE"_s,  u"VOLUME_MA"_s,
        u"UPPER_BAND"_s, u"MIDDLE_BAND"_s,   u"LOWER_BAND"_s,    u"CONVERSION_LINE"_s,
        u"BASE_LINE"_s,  u"LEADING_SPAN1"_s, u"LEADING_SPAN2"_s, u"LAGGING_SPAN"_s,
    };
    return lines;
}

// Value lines the evaluator can compute, longest first so "NEW_PSY_VALUE" is not read as
// "PSY_VALUE".
const QStringList& valueLines() {
    static const QStringList lines = {u"INVEST_PSY_VALUE"_s, u"WILLIAMS_R_VALUE"_s, u"VOLUME_OSC_VALUE"_s,
                                      u"NEW_PSY_VALUE"_s,    u"TRIX_VALUE"_s,       u"RSI_VALUE"_s,
                                      u"CCI_VALUE"_s,        u"ADX_VALUE"_s,        u"PSY_VALUE"_s,
                                      u"BWI_VALUE"_s,        u"VR_VALUE"_s};
    return lines;
}

struct Channel {
    const char* prefix;
    FieldKind kind;
};
const Channel kChannels[] = {
    {"DC_UPPER_", FieldKind::DcUpper},   {"DC_LOWER_", FieldKind::DcLower},
    {"DC_MIDDLE_", FieldKind::DcMiddle}, {"NH_PRIOR_", FieldKind::PriorHigh},
    {"NL_PRIOR_", FieldKind::PriorLow},  {"CLOSE_MAX_", FieldKind::CloseMax},
    {"CLOSE_MIN_", FieldKind::CloseMin},
};

} // namespace

const QList<std::pair<QString, double>>& NAMED_THRESHOLD_CONSTANTS() {
    static const QList<std::pair<QString, double>> constants = {
        {u"OVERBOUGHT_70"_s, 70},
        {u"NEUTRAL_50"_s, 50},
        {u"OVERSOLD_30"_s, 30},
        {u"OVERBOUGHT_80"_s, 80},
        {u"OVERSOLD_20"_s, 20},
        {u"OVERBOUGHT_100"_s, 100},
        {u"NEUTRAL_0"_s, 0},
        {u"OVERSOLD_NEG100"_s, -100},
        {u"ADX_25"_s, 25},
        {u"ADX_50"_s, 50},
        {u"OVERBOUGHT_75"_s, 75},
        {u"OVERSOLD_25"_s, 25},
        {u"OVERBOUGHT_NEG20"_s, -20},
        {u"NEUTRAL_NEG50"_s, -50},
        {u"OVERSOLD_NEG80"_s, -80},
        {u"OVERBOUGHT_200"_s, 200},
        {u"NEUTRAL_100"_s, 100},
        {u"OVERSOLD_50"_s, 50},
        {u"ZERO_LINE"_s, 0},
    };
    return constants;
}

ParsedField parseConditionField(const QString& raw) {
    ParsedField f;
    const QString field = raw.trimmed();
    if (field.isEmpty() || field == "NONE"_L1) {
        f.kind = FieldKind::None;
        return f;
    }
    if (field == "CLOSE_PRICE"_L1 || field == "OPEN_PRICE"_L1 || field == "HIGH_PRICE"_L1 ||
        field == "LOW_PRICE"_L1) {
        f.kind = FieldKind::Price;
        f.name = field;
        return f;
    }
    if (isThresholdRole(field)) {
        f.kind = FieldKind::Role;
        f.name = field;
        return f;
    }
    if (const auto n = thresholdFieldNumber(field)) {
        f.kind = FieldKind::Number;
        f.number = *n;
        return f;
    }
    if (namedLines().contains(field)) {
        f.kind = FieldKind::Line;
        f.name = field;
        return f;
    }
    for (const QString& line : valueLines()) {
        if (!field.startsWith(line)) continue;
        if (field.size() == line.size()) {
            f.kind = FieldKind::ValueLine;
            f.name = line;
            return f;
        }
        if (field.at(line.size()) == u'_') {
            if (const auto n = digitsNumber(QStringView(field).mid(line.size() + 1))) {
                f.kind = FieldKind::ValueLine;
                f.name = line;
                f.period = n;
                return f;
            }
        }
    }
    for (const auto& ch : kChannels) {
        const auto prefix = QLatin1StringView(ch.prefix);
        if (!field.startsWith(prefix)) continue;
        if (const auto n = digitsNumber(QStringView(field).mid(prefix.size()))) {
            f.kind = ch.kind;
            f.period = n;
        }
        return f;
    }
    auto numbered = [&](QLatin1StringView prefix, FieldKind kind) {
        if (!field.startsWith(prefix)) return false;
        if (const auto n = digitsNumber(QStringView(field).mid(prefix.size()))) {
            f.kind = kind;
            f.period = n;
            return true;
        }
        return false;
    };
    if (numbered("DISPARITY"_L1, FieldKind::Disparity) || numbered("EMA"_L1, FieldKind::Ema) ||
        numbered("MA"_L1, FieldKind::Ma))
        return f;
    return f;
}

bool isThresholdRole(const QString& field) {
    return field == "HL_OVER"_L1 || field == "HL_MID"_L1 || field == "HL_UNDER"_L1;
}

std::optional<double> thresholdFieldNumber(const QString& field) {
    if (field.startsWith("K_"_L1)) return finiteNumber(QStringView(field).mid(2));
    for (const auto& [name, value] : NAMED_THRESHOLD_CONSTANTS())
        if (field == name) return value;
    if (field.startsWith("ADX_"_L1)) return finiteNumber(QStringView(field).mid(4));
    return std::nullopt;
}

bool isThresholdField(const QString& field) {
    return isThresholdRole(field) || thresholdFieldNumber(field).has_value();
}

QString thresholdNumberField(double value) {
    return u"K_"_s + formatConditionNumber(value);
}

const QStringList& VALUE_LINE_KEYS() {
    static const QStringList keys = {u"RSI"_s,
                                     u"CCI"_s,
                                     u"ADX"_s,
                                     u"WILLIAMS_R"_s,
                                     u"TRIX"_s,
                                     u"VR"_s,
                                     u"PSYCHOLOGICAL"_s,
                                     u"NEW_PSYCHOLOGICAL"_s,
                                     u"INVEST_PSYCHOLOGICAL"_s};
    return keys;
}

QString valueLineField(const QString& key) {
    if (!VALUE_LINE_KEYS().contains(key)) return {};
    if (key == "PSYCHOLOGICAL"_L1) return u"PSY_VALUE"_s;
    if (key == "NEW_PSYCHOLOGICAL"_L1) return u"NEW_PSY_VALUE"_s;
    if (key == "INVEST_PSYCHOLOGICAL"_L1) return u"INVEST_PSY_VALUE"_s;
    return key + u"_VALUE"_s;
}

std::optional<int> fieldPeriod(const QString& field) {
    if (isThresholdField(field)) return std::nullopt;
    const ParsedField f = parseConditionField(field);
    if (f.period) return f.period;
    if (f.kind != FieldKind::Unknown) return std::nullopt;
    // Forms this version does not compute ("MACD_VALUE_9") still name their period.
    const qsizetype us = field.lastIndexOf(u'_');
    if (us < 0) return std::nullopt;
    return digitsNumber(QStringView(field).mid(us + 1));
}

bool isPriceScaledField(const QString& field) {
    const ParsedField f = parseConditionField(field);
    switch (f.kind) {
    case FieldKind::Price:
    case FieldKind::Ma:
    case FieldKind::Ema:
    case FieldKind::DcUpper:
    case FieldKind::DcLower:
    case FieldKind::DcMiddle:
    case FieldKind::PriorHigh:
    case FieldKind::PriorLow:
    case FieldKind::CloseMax:
    case FieldKind::CloseMin:
        return true;
    case FieldKind::Line:
        return f.name == "UPPER_BAND"_L1 || f.name == "MIDDLE_BAND"_L1 || f.name == "LOWER_BAND"_L1 ||
               f.name == "CONVERSION_LINE"_L1 || f.name == "BASE_LINE"_L1 || f.name == "LEADING_SPAN1"_L1 ||
               f.name == "LEADING_SPAN2"_L1 || f.name == "LAGGING_SPAN"_L1;
    default:
        return false;
    }
}

} // namespace kx::strategy
