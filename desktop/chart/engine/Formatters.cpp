#include "desktop/chart/engine/Formatters.h"

#include <QDateTime>
#include <cmath>

namespace kx::chart {

QString formatGrouped(double v, int decimals) {
    if (!isNum(v)) return {};
    const bool neg = v < 0 && std::abs(v) >= 0.5 * std::pow(10.0, -decimals);
    QString digits = QString::number(std::abs(v), 'f', decimals);
    const qsizetype dot = digits.indexOf(u'.');
    qsizetype intEnd = dot < 0 ? digits.size() : dot;
    for (qsizetype i = intEnd - 3; i > 0; i -= 3)
        digits.insert(i, u',');
    return neg ? u'-' + digits : digits;
}

QString formatVolume(double v) {
    if (!isNum(v)) return {};
    const double a = std::abs(v);
    if (a >= 1e9) return QString::number(v / 1e9, 'f', 2) + u'B';
    if (a >= 1e6) return QString::number(v / 1e6, 'f', 2) + u'M';
    if (a >= 1e3) return QString::number(v / 1e3, 'f', 2) + u'K';
    return QString::number(v, 'f', a >= 100 ? 0 : 2);
}

QString formatPercent(double v) {
    if (!isNum(v)) return {};
    return QString::number(v, 'f', 2) + u'%';
}

TimeFormatter::TimeFormatter() {
    setZoneName(QStringLiteral("Asia/Seoul"));
    setPattern(defaultPattern());
}

void TimeFormatter::setZone(const QTimeZone& zone) {
    zone_ = zone.isValid() ? zone : QTimeZone("Asia/Seoul");
    // Market data starts long after 1990; a zone without transitions since then (Seoul,
    // Tokyo, UTC) keeps one offset and needs no per-tick lookups.
    const auto from = QDateTime(QDate(1990, 1, 1), QTime(0, 0), QTimeZone::utc());
    const auto now = QDateTime::currentDateTimeUtc();
    fixedFrom_ = from.toSecsSinceEpoch();
    fixedOffset_ = !zone_.hasTransitions() || zone_.transitions(from, now.addYears(10)).isEmpty();
    offset_ = zone_.offsetFromUtc(now);
}

void TimeFormatter::setZoneName(const QString& ianaName) {
    // isValid() alone also accepts POSIX TZ texts ("nonsense" reads as UTC).
    const QByteArray id = ianaName.toUtf8();
    QTimeZone z = QTimeZone::isTimeZoneIdAvailable(id) ? QTimeZone(id) : QTimeZone("Asia/Seoul");
    setZone(z);
}

bool TimeFormatter::isValidPattern(const QString& p) {
    if (p.isEmpty() || p.size() > 64) return false;
    for (QChar c : p)
        if (c == u'y' || c == u'M' || c == u'd' || c == u'H' || c == u'm' || c == u's') return true;
    return false;
}

namespace {
// The date part is what precedes the first time token; the time part starts there.
qsizetype firstTimeToken(const QString& p) {
    qsizetype best = -1;
    for (const char* tok : {"HH", "mm", "ss"}) {
        const auto i = p.indexOf(QLatin1String(tok));
        if (i >= 0 && (best < 0 || i < best)) best = i;
    }
    return best;
}

QString stripSeconds(QString time) {
    const auto i = time.indexOf(QLatin1String("ss"));
    if (i < 0) return time;
    qsizetype start = i;
    while (start > 0 && !time.at(start - 1).isLetter())
        --start; // the separator before the seconds goes too
    time.remove(start, i + 2 - start);
    return time.trimmed();
}
} // namespace

void TimeFormatter::setPattern(const QString& pattern) {
    pattern_ = isValidPattern(pattern) ? pattern : defaultPattern();
    const auto t = firstTimeToken(pattern_);
    datePart_ = (t < 0 ? pattern_ : pattern_.left(t)).trimmed();
    timePart_ = t < 0 ? QString() : pattern_.mid(t).trimmed();
}

int TimeFormatter::offsetAt(UnixTime t) const {
    if (fixedOffset_ && t >= fixedFrom_) return offset_;
    return zone_.offsetFromUtc(QDateTime::fromSecsSinceEpoch(t, QTimeZone::utc()));
}

QString TimeFormatter::format(UnixTime t, const QString& pattern) const {
    if (t == 0) return {};
    const QDateTime dt = QDateTime::fromSecsSinceEpoch(t + offsetAt(t), QTimeZone::utc());
    const QDate d = dt.date();
    const QTime tm = dt.time();
    auto two = [](int v) { return QString::number(v).rightJustified(2, u'0'); };
    QString out;
    out.reserve(pattern.size() + 4);
    for (qsizetype i = 0; i < pattern.size();) {
        const QStringView rest = QStringView(pattern).mid(i);
        if (rest.startsWith(u"yyyy")) {
            out += QString::number(d.year()).rightJustified(4, u'0');
            i += 4;
        } else if (rest.startsWith(u"yy")) {
            out += two(d.year() % 100);
            i += 2;
        } else if (rest.startsWith(u"MM")) {
            out += two(d.month());
            i += 2;
        } else if (rest.startsWith(u"dd")) {
            out += two(d.day());
            i += 2;
        } else if (rest.startsWith(u"HH")) {
            out += two(tm.hour());
            i += 2;
        } else if (rest.startsWith(u"mm")) {
            out += two(tm.minute());
            i += 2;
        } else if (rest.startsWith(u"ss")) {
            out += two(tm.second());
            i += 2;
        } else {
            out += pattern.at(i);
            ++i;
        }
    }
    return out;
}

QString TimeFormatter::tickLabel(UnixTime t, TickMarkKind kind) const {
    switch (kind) {
    case TickMarkKind::Year:
        return format(t, QStringLiteral("yyyy"));
    case TickMarkKind::Month: {
        if (pattern_.contains(QLatin1String("yyyy"))) return format(t, QStringLiteral("yyyy-MM"));
        if (pattern_.contains(QLatin1String("MM"))) return format(t, QStringLiteral("MM"));
        static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        const auto m = QDateTime::fromSecsSinceEpoch(t + offsetAt(t), QTimeZone::utc()).date().month();
        return QString::fromLatin1(names[(m - 1) % 12]);
    }
    case TickMarkKind::Day:
        return datePart_.isEmpty() ? format(t, QStringLiteral("dd")) : format(t, datePart_);
    case TickMarkKind::Time:
        return timePart_.isEmpty() ? format(t, QStringLiteral("HH:mm")) : format(t, stripSeconds(timePart_));
    case TickMarkKind::TimeWithSeconds:
        return timePart_.isEmpty() ? format(t, QStringLiteral("HH:mm:ss")) : format(t, timePart_);
    }
    return {};
}

} // namespace kx::chart
