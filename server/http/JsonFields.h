#pragma once
// Reading request bodies field by field with type checks, and the back end's date-time
// form. A field of the wrong type is the caller's error (400), never silently coerced.

#include "core/util/Result.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace kx::server {

// Absent and null read as nothing; any other non-string is an error.
Result<std::optional<QString>> optionalString(const QJsonObject& object, const QString& key);
Result<std::optional<bool>> optionalBool(const QJsonObject& object, const QString& key);
// Numbers with a fraction are an error.
Result<std::optional<qint64>> optionalInteger(const QJsonObject& object, const QString& key);

// Date-times in answers are Seoul wall-clock time without a zone: "2024-05-01T09:30:00".
QString formatBackendDateTime(qint64 epochMs);

} // namespace kx::server
