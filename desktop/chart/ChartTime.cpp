#include "desktop/chart/ChartTime.h"

#include "desktop/chart/engine/Formatters.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace kx {

namespace {

// Building a formatter looks up the zone's transitions; clocks redraw every second, so the
// last zone is kept.
const chart::TimeFormatter& formatterFor(const QString& zone) {
    static thread_local QString lastName;
    static thread_local chart::TimeFormatter formatter;
    static thread_local bool initialised = false;
    if (!initialised || zone != lastName) {
        formatter.setZoneName(zone);
        lastName = zone;
        initialised = true;
    }
    return formatter;
}

} // namespace

const std::vector<DisplayZoneOption>& displayTimezoneOptions() {
    static const std::vector<DisplayZoneOption> zones{
        {QStringLiteral("Asia/Seoul"), QStringLiteral("Asia/Seoul (KST, UTC+9)"), QStringLiteral("KST")},
        {QStringLiteral("UTC"), QStringLiteral("UTC"), QStringLiteral("UTC")},
        {QStringLiteral("Asia/Tokyo"), QStringLiteral("Asia/Tokyo (JST, UTC+9)"), QStringLiteral("JST")},
        {QStringLiteral("Asia/Shanghai"), QStringLiteral("Asia/Shanghai (CST, UTC+8)"),
         QStringLiteral("CST")},
        {QStringLiteral("Asia/Hong_Kong"), QStringLiteral("Asia/Hong_Kong (HKT, UTC+8)"),
         QStringLiteral("HKT")},
        {QStringLiteral("Asia/Singapore"), QStringLiteral("Asia/Singapore (SGT, UTC+8)"),
         QStringLiteral("SGT")},
        {QStringLiteral("Europe/London"), QStringLiteral("Europe/London (GMT/BST)"), QStringLiteral("GMT")},
        {QStringLiteral("Europe/Berlin"), QStringLiteral("Europe/Berlin (CET)"), QStringLiteral("CET")},
        {QStringLiteral("America/New_York"), QStringLiteral("America/New_York (ET)"), QStringLiteral("ET")},
        {QStringLiteral("America/Chicago"), QStringLiteral("America/Chicago (CT)"), QStringLiteral("CT")},
        {QStringLiteral("America/Los_Angeles"), QStringLiteral("America/Los_Angeles (PT)"),
         QStringLiteral("PT")},
    };
    return zones;
}

const QStringList& chartTimeFormatPresets() {
    static const QStringList presets{
        QStringLiteral("yyyy-MM-dd HH:mm:ss"),
        QStringLiteral("yyyy-MM-dd HH:mm"),
        QStringLiteral("yyyy-MM-dd"),
        QStringLiteral("yyyy/MM/dd HH:mm:ss"),
        QStringLiteral("yyyy/MM/dd HH:mm"),
        QStringLiteral("MM-dd HH:mm:ss"),
        QStringLiteral("MM-dd HH:mm"),
        QStringLiteral("MM/dd/yyyy HH:mm:ss"),
        QStringLiteral("MM/dd/yyyy HH:mm"),
        QStringLiteral("dd/MM/yyyy HH:mm:ss"),
        QStringLiteral("dd/MM/yyyy HH:mm"),
        QStringLiteral("dd/MM HH:mm:ss"),
        QStringLiteral("dd/MM HH:mm"),
        QStringLiteral("dd-MM HH:mm:ss"),
        QStringLiteral("dd-MM HH:mm"),
        QStringLiteral("dd.MM.yyyy HH:mm:ss"),
        QStringLiteral("dd.MM.yyyy HH:mm"),
        QStringLiteral("HH:mm:ss"),
        QStringLiteral("HH:mm"),
    };
    return presets;
}

QString displayZoneAbbreviation(const QString& zone) {
    const QString name = formatterFor(zone).zone().id();
    for (const DisplayZoneOption& z : displayTimezoneOptions())
        if (z.id == name) return z.abbreviation;
    return name.section(QLatin1Char('/'), -1);
}

QString formatUnixClock(std::int64_t t, const QString& zone, bool withSeconds) {
    if (t == 0) return QStringLiteral("–");
    return formatterFor(zone).format(t, withSeconds ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
}

QString formatBottomBarTime(std::int64_t t, const QString& zone) {
    return formatUnixClock(t, zone) + QLatin1Char(' ') + displayZoneAbbreviation(zone);
}

QString formatUnixDateTime(std::int64_t t, const QString& zone) {
    if (t == 0) return QStringLiteral("—");
    return formatterFor(zone).format(t, QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

int getTimezoneOffsetSec(std::int64_t t, const QString& zone) {
    return formatterFor(zone).offsetAt(t);
}

std::optional<QDateTime> parseBackendNaiveDateTime(const QString& text) {
    static const QRegularExpression re(
        QStringLiteral(
            R"(^(\d{4})-(\d{2})-(\d{2})[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,9}))?)?(Z|[+-]\d{2}:?\d{2})?$)"),
        QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const int ms =
        m.captured(7).isEmpty() ? 0 : m.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
    if (!date.isValid() || !time.isValid()) return std::nullopt;

    int offsetSec = 9 * 3600; // the back end's wall clock is Seoul's, which has no DST
    if (const QString zone = m.captured(8); !zone.isEmpty()) {
        if (zone.compare(u"Z", Qt::CaseInsensitive) == 0) {
            offsetSec = 0;
        } else {
            const QString digits = zone.mid(1).remove(QLatin1Char(':'));
            const int hours = digits.left(2).toInt(), minutes = digits.mid(2, 2).toInt();
            if (hours > 18 || minutes > 59) return std::nullopt;
            offsetSec = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
        }
    }
    return QDateTime(date, time, QTimeZone(offsetSec)).toUTC();
}

QString formatIsoDateTime(const QString& text, const QString& zone, IsoDateStyle style) {
    if (text.trimmed().isEmpty()) return style == IsoDateStyle::Full ? QStringLiteral("—") : QString();
    const auto instant = parseBackendNaiveDateTime(text);
    if (!instant) return text;
    const std::int64_t t = instant->toSecsSinceEpoch();
    return formatterFor(zone).format(t, style == IsoDateStyle::Full ? QStringLiteral("yyyy. MM. dd. HH:mm:ss")
                                                                    : QStringLiteral("MM. dd. HH:mm"));
}

} // namespace kx
