#pragma once
// The three display globals of a window that come from the settings record: the display
// time zone, the chart time pattern and the signal pop-up time pattern. One per window
// (ctx.service<kx::DisplayFormats>()); the settings cache applies the record's values on
// every load and the changed ones on every save. Charts, legends and pop-ups read them
// here and follow changed(). GUI thread only.

#include <QObject>
#include <QString>
#include <QTimeZone>

namespace kx {

class WindowContext;

inline constexpr auto DEFAULT_DISPLAY_TIMEZONE = "Asia/Seoul";
inline constexpr auto DEFAULT_TIME_FORMAT = "MM-dd HH:mm";

// An IANA zone name this machine knows; an empty or unknown one gives "Asia/Seoul".
QString normalizeDisplayTimezone(const QString& zone);
// A pattern of yyyy, yy, MM, dd, HH, mm, ss and literal characters, at most 64 characters
// and holding at least one of y, M, d, H, m, s; anything else gives "MM-dd HH:mm".
QString normalizeTimeFormat(const QString& pattern);

class DisplayFormats : public QObject {
    Q_OBJECT
public:
    explicit DisplayFormats(WindowContext& ctx);

    QString displayTimezone() const { return m_zoneName; }
    const QTimeZone& zone() const { return m_zone; }
    QString chartTimeFormat() const { return m_chartFormat; }
    QString tradeAlertTimeFormat() const { return m_alertFormat; }

    // Each normalises its input; changed() fires once per call that changed something.
    void setDisplayTimezone(const QString& zone);
    void setChartTimeFormat(const QString& pattern);
    void setTradeAlertTimeFormat(const QString& pattern);

signals:
    void changed();

private:
    QString m_zoneName;
    QTimeZone m_zone;
    QString m_chartFormat;
    QString m_alertFormat;
};

} // namespace kx
