#include "server/http/JsonFields.h"

#include "server/http/ApiMessages.h"

#include <QDateTime>
#include <QTimeZone>
#include <cmath>

namespace kx::server {

namespace {

Error typeError(const QString& key) {
    return Error{400, msg::invalidBody() + QStringLiteral(" (") + key + QLatin1Char(')')};
}

} // namespace

Result<std::optional<QString>> optionalString(const QJsonObject& object, const QString& key) {
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull()) return std::optional<QString>();
    if (!v.isString()) return typeError(key);
    return std::optional<QString>(v.toString());
}

Result<std::optional<bool>> optionalBool(const QJsonObject& object, const QString& key) {
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull()) return std::optional<bool>();
    if (!v.isBool()) return typeError(key);
    return std::optional<bool>(v.toBool());
}

Result<std::optional<qint64>> optionalInteger(const QJsonObject& object, const QString& key) {
    const QJsonValue v = object.value(key);
    if (v.isUndefined() || v.isNull()) return std::optional<qint64>();
    const double d = v.toDouble(std::nan(""));
    if (!v.isDouble() || !std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9007199254740991.0)
        return typeError(key);
    return std::optional<qint64>(qint64(d));
}

QString formatBackendDateTime(qint64 epochMs) {
    // Seoul has kept UTC+9 without daylight saving since 1988; a fixed offset needs no
    // time-zone database.
    static const QTimeZone seoul(9 * 3600);
    return QDateTime::fromMSecsSinceEpoch(epochMs, seoul).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

} // namespace kx::server
