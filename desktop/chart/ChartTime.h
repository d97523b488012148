#pragma once
// Time texts of charts, legends and lists in the display zone, the offered zones and chart
// time patterns, and the reading of back-end date-times (which carry no zone and are Seoul
// wall-clock time). Zone names that are empty or unknown mean Asia/Seoul. Times are seconds
// since the epoch, UTC.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <vector>

namespace kx {

struct DisplayZoneOption {
    QString id;           // IANA name
    QString label;        // as offered, "Asia/Seoul (KST, UTC+9)"
    QString abbreviation; // "KST"
};

// The zones offered in settings, in order.
const std::vector<DisplayZoneOption>& displayTimezoneOptions();
// The chart time patterns offered in settings, in order.
const QStringList& chartTimeFormatPresets();
// The offered abbreviation of a zone, else the last path segment of its name
// ("America/Sao_Paulo" → "Sao_Paulo").
QString displayZoneAbbreviation(const QString& zone);

// "HH:mm:ss" (or "HH:mm") in the zone; "–" for 0.
QString formatUnixClock(std::int64_t t, const QString& zone, bool withSeconds = true);
// The clock with seconds, a blank and the zone's abbreviation: "09:30:15 KST".
QString formatBottomBarTime(std::int64_t t, const QString& zone);
// "DD/MM/YYYY HH:mm:ss" in the zone; "—" for 0.
QString formatUnixDateTime(std::int64_t t, const QString& zone);
// Seconds the zone is ahead of UTC at that instant.
int getTimezoneOffsetSec(std::int64_t t, const QString& zone);

// A back-end date-time "YYYY-MM-DD[T| ]HH:MM[:SS[.fff]]" with an optional zone ("Z" or
// ±hh:mm). With a zone it is read as written; without one it is Asia/Seoul wall-clock time.
// Nothing for anything else. The answer is in UTC.
std::optional<QDateTime> parseBackendNaiveDateTime(const QString& text);

enum class IsoDateStyle { Full, Short };
// A back-end date-time in the display zone, Korean style, 24-hour clock:
// full "2024. 05. 20. 09:30:15", short "05. 20. 09:30". No text: "—" (full) or empty
// (short); an unreadable text is returned as it is.
QString formatIsoDateTime(const QString& text, const QString& zone, IsoDateStyle style = IsoDateStyle::Full);

} // namespace kx
