#include "core/strategy/StrategyNormalize.h"

#include <cmath>

namespace kx::strategy {

using namespace Qt::StringLiterals;

namespace {

struct ValueLine {
    const char* key;
    const char* field;
};

constexpr ValueLine kValueLines[] = {
    {"RSI", "RSI_VALUE"},
    {"CCI", "CCI_VALUE"},
    {"ADX", "ADX_VALUE"},
    {"WILLIAMS_R", "WILLIAMS_R_VALUE"},
    {"TRIX", "TRIX_VALUE"},
    {"VR", "VR_VALUE"},
    {"PSYCHOLOGICAL", "PSY_VALUE"},
    {"NEW_PSYCHOLOGICAL", "NEW_PSY_VALUE"},
    {"INVEST_PSYCHOLOGICAL", "INVEST_PSY_VALUE"},
};

bool allDigits(QStringView s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (!c.isDigit()) return false;
    return true;
}

QString inheritedRole(const QString& indicatorKey) {
    if (indicatorKey == "DISPARITY"_L1 || indicatorKey == "VOLUME_OSC"_L1 || indicatorKey == "TRIX"_L1)
        return u"HL_MID"_s;
    return u"HL_OVER"_s;
}

bool isRole(const QString& field) {
    return field == "HL_OVER"_L1 || field == "HL_MID"_L1 || field == "HL_UNDER"_L1;
}

// "K_" + a finite number.
std::optional<double> kFieldNumber(const QString& field) {
    if (!field.startsWith("K_"_L1)) return std::nullopt;
    bool ok = false;
    const double v = QStringView(field).mid(2).toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

QString valueLineOf(const QString& indicatorKey) {
    for (const auto& v : kValueLines)
        if (indicatorKey == QLatin1StringView(v.key)) return QString::fromLatin1(v.field);
    return {};
}

// `line` itself or `line` + "_" + digits.
bool isValueLineField(const QString& field, const QString& line) {
    if (line.isEmpty() || !field.startsWith(line)) return false;
    if (field.size() == line.size()) return true;
    return field.at(line.size()) == u'_' && allDigits(QStringView(field).mid(line.size() + 1));
}

} // namespace

ConditionDSL normalizeConditionForPersistence(const ConditionDSL& in) {
    ConditionDSL c = in;
    if (!c.isThresholdOverridden()) {
        const QString role = inheritedRole(c.indicatorType);
        const QString right = c.right();
        if (kFieldNumber(right) || (!isRole(right) && right.isEmpty())) c.rightField = role;
        c.targetValue.reset();
        c.thresholdOverride = false;
    }
    if (!c.isValuePeriodOverridden()) {
        const QString line = valueLineOf(c.indicatorType);
        if (!line.isEmpty() && isValueLineField(c.left(), line)) c.leftField = line;
        c.period.reset();
    }
    return c;
}

LogicNode normalizeLogicRootForPersistence(const LogicNode& root) {
    LogicNode out = root;
    forEachConditionMutable(out, [](ConditionDSL& c) { c = normalizeConditionForPersistence(c); });
    return out;
}

QString normalizeMarketCode(const QString& code) {
    const QString c = code.trimmed().toUpper();
    if (c.isEmpty()) return u"KRW-BTC"_s;
    if (!c.contains(u'-')) return "KRW-"_L1 + c;
    return c;
}

} // namespace kx::strategy
