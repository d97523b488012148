/*
 * Turns numbers into the texts of the market lists and dashboards. Each won or dollar formatter
 * picks a unit or a number of decimals from the size of the value, has roundedUnits count whole
 * steps of the last visible digit, and then scales that count back for printing. Rounding is thus
 * decided in one place, and the number formatting only prints the result. Won prices of the market
 * panel are the exception and go to formatUpbitKrwPrice.
 */
#include "desktop/discovery/DiscoveryFormat.h"

#include "core/market/PriceFormat.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kx::discovery {

namespace {

QString grouped(double wholeValue) {
    const QString digits = QString::number(std::abs(wholeValue), 'f', 0);
    QString out;
    out.reserve(digits.size() + digits.size() / 3 + 1);
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        // A comma goes in wherever a multiple of three digits remains: for "1234567" before index
        // 1 and index 4, giving "1,234,567".
        if (i > 0 && (n - i) % 3 == 0) out.append(QLatin1Char(','));
        out.append(digits.at(i));
    }
    // Negative zero is not below zero, so -0.3 rounded to a whole number prints "0", not "-0".
    if (wholeValue < 0) out.prepend(QLatin1Char('-'));
    return out;
}

// The scaled quotient rounded half away from zero. Dividing by the unit one place below
// keeps decimal ties exact: 1,150,000,000,000 / 10^11 is exactly 11.5, while
// 1,150,000,000,000 / 10^12 is a hair below 1.15.
double roundedUnits(double value, double unitBelow) {
    const double q = value / unitBelow;
    const double a = std::abs(q);
    double down = std::floor(a);
    // A few units in the last place: binary noise, not a value the user could have meant.
    const double noise = 8 * std::numeric_limits<double>::epsilon() * std::max(a, 1.0);
    if (a - down >= 0.5 - noise) down += 1;
    return std::copysign(down, q);
}

} // namespace

QString formatTradedValue(std::optional<double> krw) {
    const double v = krw && std::isfinite(*krw) ? *krw : 0.0;
    const double a = std::abs(v);
    if (a >= 1e12) {
        // Counted in tenths of 조: 1,150,000,000,000 gives 11.5, rounded to 12 and printed as
        // "1.2조".
        const double tenths = roundedUnits(v, 1e11);
        return QString::number(tenths / 10, 'f', 1) + u"조";
    }
    if (a >= 1e8) return QString::number(roundedUnits(v, 1e8), 'f', 0) + u"억";
    if (a >= 1e4) return QString::number(roundedUnits(v, 1e4), 'f', 0) + u"만";
    return grouped(roundedUnits(v, 1));
}

QString formatKrwAmount(double krw) {
    if (!std::isfinite(krw)) return QStringLiteral("-");
    const double a = std::abs(krw);
    // Steps of 0.01억: 112,500,000 / 10^6 is 112.5, rounded to 113 and printed as "1.13억".
    if (a >= 1e8) return QString::number(roundedUnits(krw, 1e6) / 100, 'f', 2) + u"억";
    if (a >= 1e4) return QString::number(roundedUnits(krw, 1e4), 'f', 0) + u"만";
    return grouped(roundedUnits(krw, 1));
}

QString formatKrwShort(std::optional<double> krw) {
    if (!krw || !std::isfinite(*krw)) return QStringLiteral("-");
    const double a = std::abs(*krw);
    if (a >= 1e8) return QString::number(roundedUnits(*krw, 1e7) / 10, 'f', 1) + u"억";
    // 12,345,678 is 1234.5678 만 and prints as "1,235만".
    if (a >= 1e4) return grouped(roundedUnits(*krw, 1e4)) + u"만";
    return grouped(roundedUnits(*krw, 1));
}

QString formatUsdPrice(double usd) {
    const double a = std::abs(usd);
    // The same count of decimals sets the rounding step and the printed width: 12.345 uses two,
    // becomes 1235 steps of 0.01 and prints "$12.35".
    const int decimals = a >= 10000 ? 0 : a >= 1 ? 2 : a >= 0.001 ? 4 : 6;
    const double r = roundedUnits(usd, std::pow(10.0, -decimals));
    return QStringLiteral("$") + QString::number(r * std::pow(10.0, -decimals), 'f', decimals);
}

QString formatMarketPanelPrice(std::optional<double> krw, bool usd, double usdRate) {
    if (!krw || !std::isfinite(*krw)) return QStringLiteral("-");
    if (!usd) return formatUpbitKrwPrice(*krw, u"-");
    // Written as !(usdRate > 0) so that NaN is refused along with zero and negative rates before
    // the division.
    if (!(usdRate > 0) || !std::isfinite(usdRate)) return QStringLiteral("-");
    return formatUsdPrice(*krw / usdRate);
}

QString formatChangePercent(std::optional<double> fraction) {
    if (!fraction || !std::isfinite(*fraction)) return QStringLiteral("-");
    const double hundredths = roundedUnits(*fraction, 1e-4);
    const QString text = QString::number(std::abs(hundredths) / 100, 'f', 2) + u'%';
    // The sign comes from the rounded value, so 0.00004 (0.4 hundredths of a percent) shows as
    // "0.00%" without a plus.
    if (hundredths > 0) return u'+' + text;
    if (hundredths < 0) return u'-' + text;
    return text;
}

} // namespace kx::discovery
