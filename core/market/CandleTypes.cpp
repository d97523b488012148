#include "core/market/CandleTypes.h"

#include "core/market/PriceFormat.h"

#include <QDate>
#include <array>

namespace kx {

namespace {

struct TypeRow {
    const char* type;
    Timeframe tf;
};
constexpr std::array<TypeRow, 11> kTypes{{
    {"1m", Timeframe::M1},
    {"3m", Timeframe::M3},
    {"5m", Timeframe::M5},
    {"10m", Timeframe::M10},
    {"15m", Timeframe::M15},
    {"30m", Timeframe::M30},
    {"1h", Timeframe::H1},
    {"4h", Timeframe::H4},
    {"1d", Timeframe::D1},
    {"1w", Timeframe::W1},
    {"1M", Timeframe::Mo1},
}};

constexpr std::int64_t kJulianDayOfEpoch = 2440588; // 1970-01-01

// Reads exactly `n` ASCII digits at `pos`; -1 when any is not a digit.
int digits(QStringView s, qsizetype pos, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i) {
        const char16_t c = s.at(pos + i).unicode();
        if (c < u'0' || c > u'9') return -1;
        v = v * 10 + (c - u'0');
    }
    return v;
}

} // namespace

QString timeframeToCandleType(QStringView timeframe) {
    const auto tf = timeframeFromCode(timeframe);
    if (!tf) return QStringLiteral("1m");
    return QString::fromLatin1(kTypes[std::size_t(*tf)].type);
}

const QStringList& candleTypes() {
    static const QStringList types = [] {
        QStringList l;
        for (const TypeRow& r : kTypes)
            l << QString::fromLatin1(r.type);
        return l;
    }();
    return types;
}

std::optional<Timeframe> candleTypeToTimeframe(QStringView type) {
    for (const TypeRow& r : kTypes)
        if (type == QLatin1String(r.type)) return r.tf;
    return std::nullopt;
}

std::optional<std::int64_t> parseUtcDateTime(QStringView s) {
    if (s.size() < 19) return std::nullopt;
    const char16_t sep = s.at(10).unicode();
    if (s.at(4) != u'-' || s.at(7) != u'-' || (sep != u'T' && sep != u' ') || s.at(13) != u':' ||
        s.at(16) != u':')
        return std::nullopt;
    const int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
    const int h = digits(s, 11, 2), mi = digits(s, 14, 2), sec = digits(s, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || sec < 0) return std::nullopt;
    if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
    qsizetype i = 19;
    if (i < s.size() && s.at(i) == u'.') {
        ++i;
        const qsizetype fracStart = i;
        while (i < s.size() && s.at(i).isDigit())
            ++i;
        if (i == fracStart) return std::nullopt;
    }
    if (i < s.size() && s.at(i) == u'Z') ++i;
    if (i != s.size()) return std::nullopt;
    const QDate date(y, mo, d);
    if (!date.isValid()) return std::nullopt;
    const std::int64_t days = date.toJulianDay() - kJulianDayOfEpoch;
    return days * 86400 + h * 3600 + mi * 60 + sec;
}

QString formatUtcDateTime(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const QDate date = QDate::fromJulianDay(days + kJulianDayOfEpoch);
    return QStringLiteral("%1-%2-%3T%4:%5:%6")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(int(rest / 3600), 2, 10, QLatin1Char('0'))
        .arg(int(rest / 60 % 60), 2, 10, QLatin1Char('0'))
        .arg(int(rest % 60), 2, 10, QLatin1Char('0'));
}

std::optional<OHLCVBar> candleToBar(const QJsonObject& candle) {
    const auto time = parseUtcDateTime(candle.value(QLatin1String("candle_date_time_utc")).toString());
    if (!time) return std::nullopt;
    const auto open = coerceFiniteNumber(candle.value(QLatin1String("opening_price")));
    const auto high = coerceFiniteNumber(candle.value(QLatin1String("high_price")));
    const auto low = coerceFiniteNumber(candle.value(QLatin1String("low_price")));
    const auto close = coerceFiniteNumber(candle.value(QLatin1String("trade_price")));
    if (!open || !high || !low || !close) return std::nullopt;
    const auto volume = coerceFiniteNumber(candle.value(QLatin1String("candle_acc_trade_volume")));
    return OHLCVBar{*time, *open, *high, *low, *close, volume.value_or(0)};
}

QJsonArray barsToJson(const BarList& bars) {
    QJsonArray out;
    for (const OHLCVBar& b : bars)
        out.append(QJsonObject{{QStringLiteral("time"), qint64(b.time)},
                               {QStringLiteral("open"), b.open},
                               {QStringLiteral("high"), b.high},
                               {QStringLiteral("low"), b.low},
                               {QStringLiteral("close"), b.close},
                               {QStringLiteral("volume"), b.volume}});
    return out;
}

} // namespace kx
