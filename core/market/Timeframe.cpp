#include "core/market/Timeframe.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <array>

namespace kx {

namespace {
struct TfInfo {
    Timeframe tf;
    const char* code;
    std::int64_t seconds;
    const char* path;
};
constexpr std::array<TfInfo, 11> kTable{{
    {Timeframe::M1, "1m", 60, "/candles/minutes/1"},
    {Timeframe::M3, "3m", 180, "/candles/minutes/3"},
    {Timeframe::M5, "5m", 300, "/candles/minutes/5"},
    {Timeframe::M10, "10m", 600, "/candles/minutes/10"},
    {Timeframe::M15, "15m", 900, "/candles/minutes/15"},
    {Timeframe::M30, "30m", 1800, "/candles/minutes/30"},
    {Timeframe::H1, "1h", 3600, "/candles/minutes/60"},
    {Timeframe::H4, "4h", 14400, "/candles/minutes/240"},
    {Timeframe::D1, "1D", 86400, "/candles/days"},
    {Timeframe::W1, "1W", 604800, "/candles/weeks"},
    {Timeframe::Mo1, "1M", 2592000, "/candles/months"},
}};

const TfInfo& info(Timeframe tf) { return kTable[std::size_t(tf)]; }

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}
} // namespace

const QStringList& chartTimeframeCodes()
{
    static const QStringList codes = [] {
        QStringList l;
        for (const auto& t : kTable)
            l << QString::fromLatin1(t.code);
        return l;
    }();
    return codes;
}

std::optional<Timeframe> timeframeFromCode(QStringView code)
{
    for (const auto& t : kTable)
        if (code == QLatin1String(t.code))
            return t.tf;
    return std::nullopt;
}

QString timeframeCode(Timeframe tf) { return QString::fromLatin1(info(tf).code); }
std::int64_t tfSeconds(Timeframe tf) { return info(tf).seconds; }

std::int64_t TF_SECONDS(QStringView code)
{
    const auto tf = timeframeFromCode(code);
    return tf ? tfSeconds(*tf) : 60;
}

QString exchangeCandlePath(QStringView code)
{
    const auto tf = timeframeFromCode(code);
    return QString::fromLatin1(info(tf.value_or(Timeframe::M1)).path);
}

std::int64_t getCandleStart(std::int64_t ms, Timeframe tf)
{
    const std::int64_t sec = floorDiv(ms, 1000);
    if (tf == Timeframe::W1) {
        // 1970-01-01 was a Thursday; Monday 1970-01-05 00:00 UTC is 4 days later.
        constexpr std::int64_t kMonday = 4 * 86400;
        return floorDiv(sec - kMonday, 604800) * 604800 + kMonday;
    }
    if (tf == Timeframe::Mo1) {
        const QDate d = QDateTime::fromSecsSinceEpoch(sec, QTimeZone::utc()).date();
        return QDateTime(QDate(d.year(), d.month(), 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    }
    const std::int64_t len = tfSeconds(tf);
    return floorDiv(sec, len) * len;
}

std::int64_t getCandleStart(std::int64_t ms, QStringView code)
{
    return getCandleStart(ms, timeframeFromCode(code).value_or(Timeframe::M1));
}

std::int64_t nextCandleStart(std::int64_t bucketStartSec, Timeframe tf)
{
    if (tf == Timeframe::Mo1) {
        const QDate d = QDateTime::fromSecsSinceEpoch(bucketStartSec, QTimeZone::utc()).date().addMonths(1);
        return QDateTime(QDate(d.year(), d.month(), 1), QTime(0, 0), QTimeZone::utc()).toSecsSinceEpoch();
    }
    return bucketStartSec + tfSeconds(tf);
}

} // namespace kx
