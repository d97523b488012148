#include "desktop/app/settings/DisplayFormats.h"

#include "desktop/app/WindowContext.h"

namespace kx {

QString normalizeDisplayTimezone(const QString& zone) {
    const QString name = zone.trimmed();
    if (name.isEmpty() || !QTimeZone::isTimeZoneIdAvailable(name.toUtf8()))
        return QString::fromLatin1(DEFAULT_DISPLAY_TIMEZONE);
    return name;
}

QString normalizeTimeFormat(const QString& pattern) {
    if (pattern.isEmpty() || pattern.size() > 64) return QString::fromLatin1(DEFAULT_TIME_FORMAT);
    for (const QChar c : pattern)
        if (c == u'y' || c == u'M' || c == u'd' || c == u'H' || c == u'm' || c == u's') return pattern;
    return QString::fromLatin1(DEFAULT_TIME_FORMAT);
}

DisplayFormats::DisplayFormats(WindowContext& ctx)
    : QObject(&ctx)
    , m_zoneName(QString::fromLatin1(DEFAULT_DISPLAY_TIMEZONE))
    , m_zone(QByteArray(DEFAULT_DISPLAY_TIMEZONE))
    , m_chartFormat(QString::fromLatin1(DEFAULT_TIME_FORMAT))
    , m_alertFormat(QString::fromLatin1(DEFAULT_TIME_FORMAT)) {}

void DisplayFormats::setDisplayTimezone(const QString& zone) {
    const QString name = normalizeDisplayTimezone(zone);
    if (name == m_zoneName) return;
    m_zoneName = name;
    m_zone = QTimeZone(name.toUtf8());
    emit changed();
}

void DisplayFormats::setChartTimeFormat(const QString& pattern) {
    const QString p = normalizeTimeFormat(pattern);
    if (p == m_chartFormat) return;
    m_chartFormat = p;
    emit changed();
}

void DisplayFormats::setTradeAlertTimeFormat(const QString& pattern) {
    const QString p = normalizeTimeFormat(pattern);
    if (p == m_alertFormat) return;
    m_alertFormat = p;
    emit changed();
}

} // namespace kx
