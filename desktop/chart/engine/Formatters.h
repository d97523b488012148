#pragma once
// Number and time texts of the chart axes.

#include "desktop/chart/engine/ChartTypes.h"

#include <QString>
#include <QTimeZone>
#include <functional>

namespace kx::chart {

// Korean digit grouping ("1,234,567.89") with exactly `decimals` decimals.
QString formatGrouped(double v, int decimals);
// Volume with K/M/B abbreviations ("1.25M"); small numbers keep two decimals.
QString formatVolume(double v);
QString formatPercent(double v); // "12.34%"

using PriceFormatterFn = std::function<QString(double)>;

// Time texts in a display zone with a pattern of the tokens yyyy yy MM dd HH mm ss.
class TimeFormatter {
public:
    TimeFormatter();
    void setZone(const QTimeZone& zone);
    void setZoneName(const QString& ianaName); // empty or invalid → Asia/Seoul
    const QTimeZone& zone() const { return zone_; }
    void setPattern(const QString& pattern); // invalid → "MM-dd HH:mm"
    const QString& pattern() const { return pattern_; }

    // Fixed offset lookups are cached; zones with transitions are asked per instant.
    int offsetAt(UnixTime t) const;
    QString format(UnixTime t, const QString& pattern) const; // 0 → ""
    QString crosshairLabel(UnixTime t) const { return format(t, pattern_); }
    QString tickLabel(UnixTime t, TickMarkKind kind) const;

    static QString defaultPattern() { return QStringLiteral("MM-dd HH:mm"); }
    static bool isValidPattern(const QString& p);

private:
    QTimeZone zone_;
    QString pattern_;
    QString datePart_, timePart_;
    bool fixedOffset_ = true;
    UnixTime fixedFrom_ = 0;
    int offset_ = 9 * 3600;
};

} // namespace kx::chart
