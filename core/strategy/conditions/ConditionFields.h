#pragma once
// The grammar of condition operands. Every operand is a text: "NONE", a bar price, a
// threshold role ("HL_OVER"), a threshold number ("K_70", named constants, "ADX_25"), an
// indicator line with an optional own period ("RSI_VALUE_9"), a disparity line
// ("DISPARITY20"), a moving-average slot or period ("MA3", "EMA60"), or a channel of n
// bars ("DC_UPPER_20", "NH_PRIOR_9", "CLOSE_MAX_33"). Editors, labels and the evaluator
// all read operands through parseConditionField so that they agree on what a text means.

#include <QString>
#include <QStringList>
#include <optional>

namespace kx::strategy {

enum class FieldKind {
    None,      // "NONE" or empty
    Price,     // name: "CLOSE_PRICE" | "OPEN_PRICE" | "HIGH_PRICE" | "LOW_PRICE"
    Role,      // name: "HL_OVER" | "HL_MID" | "HL_UNDER"
    Number,    // number: "K_{n}", a named constant, "ADX_{n}"
    ValueLine, // name: the bare line ("RSI_VALUE"); period: its own period when suffixed
    Disparity, // period: n of "DISPARITY{n}"
    Ma,        // period: n of "MA{n}" (1 … 11 a slot, above 11 the period itself)
    Ema,       // period: n of "EMA{n}"
    DcUpper,   // period: n; highest high of the n bars before the current one
    DcLower,   // lowest low of the n bars before the current one
    DcMiddle,  // mean of the two
    PriorHigh, // "NH_PRIOR_{n}"
    PriorLow,  // "NL_PRIOR_{n}"
    CloseMax,  // "CLOSE_MAX_{n}": highest close of the n bars before the current one
    CloseMin,  // "CLOSE_MIN_{n}"
    Line,      // name: a named indicator line ("STOCH_K", "MACD_LINE", "UPPER_BAND", …)
    Unknown,
};

struct ParsedField {
    FieldKind kind = FieldKind::Unknown;
    QString name;              // Price, Role, ValueLine (bare), Line
    std::optional<int> period; // see FieldKind
    double number = 0;         // Number
};

ParsedField parseConditionField(const QString& field);

// The threshold roles "HL_OVER", "HL_MID", "HL_UNDER".
bool isThresholdRole(const QString& field);
// Roles, "K_" numbers, named constants and "ADX_{n}".
bool isThresholdField(const QString& field);
// The number of a "K_" field, a named constant or "ADX_{n}".
std::optional<double> thresholdFieldNumber(const QString& field);
// "K_{number}" with the number written as formatConditionNumber writes it.
QString thresholdNumberField(double value);

// Named constants and their numbers ("OVERBOUGHT_70" → 70, …, "ZERO_LINE" → 0).
const QList<std::pair<QString, double>>& NAMED_THRESHOLD_CONSTANTS();

// The value line of a key (`VALUE_FIELD_PREFIX`): "RSI" → "RSI_VALUE", …,
// "INVEST_PSYCHOLOGICAL" → "INVEST_PSY_VALUE"; empty for keys without one.
QString valueLineField(const QString& key);
// The nine keys with a value line, in table order.
const QStringList& VALUE_LINE_KEYS();

// The period a field names: the number after the last "_" ("RSI_VALUE_9", "DC_UPPER_20",
// "NH_PRIOR_9") or after "DISPARITY", "MA", "EMA". Threshold fields never yield a period.
std::optional<int> fieldPeriod(const QString& field);

// True for fields whose values are prices (bar prices, moving averages, bands, channels,
// Ichimoku lines, new-high and new-low lines): their differences are read as a percentage
// of the close.
bool isPriceScaledField(const QString& field);

} // namespace kx::strategy
