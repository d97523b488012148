/*
 * Reads typed members out of the raw JSON object without changing it. The numeric accessors share
 * readNumber, so they agree on what counts as a number, while text and flags accept their own JSON
 * type only.
 */
#include "desktop/backend/JsonRecord.h"

#include <cmath>

namespace kx {

namespace {

std::optional<double> readNumber(const QJsonValue& v) {
    if (v.isDouble()) {
        const double d = v.toDouble();
        return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
    }
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d)) return d;
    }
    return std::nullopt;
}

} // namespace

bool JsonRecord::has(QStringView key) const {
    const QJsonValue v = m_raw.value(key);
    return !v.isUndefined() && !v.isNull();
}

QString JsonRecord::text(QStringView key, const QString& fallback) const {
    // An empty string counts as present, so the fallback isn't used for it.
    return optionalText(key).value_or(fallback);
}

std::optional<QString> JsonRecord::optionalText(QStringView key) const {
    const QJsonValue v = m_raw.value(key);
    if (v.isString()) return v.toString();
    return std::nullopt;
}

double JsonRecord::number(QStringView key, double fallback) const {
    return readNumber(m_raw.value(key)).value_or(fallback);
}

std::optional<double> JsonRecord::optionalNumber(QStringView key) const {
    return readNumber(m_raw.value(key));
}

std::optional<qint64> JsonRecord::optionalInteger(QStringView key) const {
    const auto d = readNumber(m_raw.value(key));
    // Beyond 2^53 a double no longer holds every integer; such ids are not ours.
    if (!d || std::trunc(*d) != *d || std::fabs(*d) > 9007199254740992.0) return std::nullopt;
    // The range check comes first because converting an out-of-range double is undefined. "42.0"
    // gives 42, 42.5 gives nothing.
    return qint64(*d);
}

bool JsonRecord::flag(QStringView key, bool fallback) const {
    const QJsonValue v = m_raw.value(key);
    // 1 and "true" aren't booleans and give the fallback.
    return v.isBool() ? v.toBool() : fallback;
}

} // namespace kx
