#pragma once
// The rules of PUT /app-settings, apart from storage: which members of a patch are checked
// (the ones this service itself acts on: paper trading, live checks, live orders, virtual
// targets), how they are clamped, which are object members, and how the exchange keys are
// taken out of the record.
//
// Merge: top level only. A member present in the patch replaces the stored one (JSON null
// is stored as null); absent members keep their stored value; object members
// (uiPreferences, syncOptions, mainChartStyle, chartLegendOptions, chartPaneSeparator,
// trendSearchSettings) are replaced whole, never merged inside. Members this version does
// not know are stored as sent.

#include "core/util/Result.h"

#include <QJsonObject>
#include <QString>
#include <optional>

namespace kx::server::settings {

inline constexpr auto kAccessKeyField = "upbitAccessKey";
inline constexpr auto kSecretKeyField = "upbitSecretKey";
inline constexpr auto kHasKeysField = "hasUpbitKeys";
inline constexpr auto kMaskedField = "upbitAccessKeyMasked";
inline constexpr int kMaxKeyLength = 512;

// What a patch asks of one stored exchange key.
struct KeyChange {
    enum class Kind { Keep, Set, Clear };
    Kind kind = Kind::Keep;
    QByteArray value; // Set: the trimmed key
};

struct CheckedPatch {
    QJsonObject fields; // to merge into the record (read-only and key members removed)
    KeyChange accessKey;
    KeyChange secretKey;
};

// Checks and clamps `patch`. Wrong types, unknown enum values and malformed keys answer
// 400 naming the member; numbers outside their range are clamped.
Result<CheckedPatch> checkPatch(const QJsonObject& patch);

// The stored record with the patch applied (top-level merge as above).
QJsonObject mergeRecord(QJsonObject stored, const QJsonObject& fields);

// "****" followed by the last four characters (only "****" for keys shorter than eight),
// so the screen can tell keys apart without showing them.
QString maskAccessKey(const QByteArray& key);

} // namespace kx::server::settings
