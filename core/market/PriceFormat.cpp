#include "core/market/PriceFormat.h"

#include <cmath>

namespace kx {

namespace {

struct Band {
    double from;
    double step;
    int decimals;
};

constexpr Band kBands[] = {
    {2'000'000, 1000, 0}, {200'000, 100, 0}, {10'000, 10, 0}, {100, 1, 0},
    {10, 0.1, 1},         {1, 0.01, 2},      {0.1, 0.001, 3},
};
constexpr Band kSmallest{0, 0.0001, 4};

const Band& bandOf(double absPrice) {
    for (const Band& b : kBands)
        if (absPrice >= b.from) return b;
    return kSmallest;
}

// Rounds half away from zero, treating quotients within a hair of .5 as .5: 1.005 / 0.01 is
// 100.49999999999999 in binary, but a person reading "1.005" expects "1.01".
double roundSteps(double quotient) {
    const double down = std::floor(quotient);
    const double frac = quotient - down;
    return frac >= 0.5 - 1e-9 ? down + 1 : down;
}

QString groupThousands(const QString& digits) {
    QString out;
    out.reserve(digits.size() + digits.size() / 3);
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out.append(QLatin1Char(','));
        out.append(digits.at(i));
    }
    return out;
}

} // namespace

double upbitKrwTickSize(double price) {
    if (!std::isfinite(price)) return kSmallest.step;
    return bandOf(std::abs(price)).step;
}

QString formatUpbitKrwPrice(double price, QStringView fallback) {
    if (!std::isfinite(price)) return fallback.toString();
    if (price == 0) return QStringLiteral("0");
    const double a = std::abs(price);
    const Band& band = bandOf(a);
    const double steps = roundSteps(a / band.step);
    const double rounded = steps * band.step;
    QString text = QString::number(rounded, 'f', band.decimals);
    const qsizetype dot = text.indexOf(QLatin1Char('.'));
    const QString whole = dot < 0 ? text : text.left(dot);
    const QString fraction = dot < 0 ? QString() : text.mid(dot);
    text = groupThousands(whole) + fraction;
    // A tiny negative price that rounds to zero is shown without a sign.
    if (price < 0 && steps > 0) text.prepend(QLatin1Char('-'));
    return text;
}

QString formatUpbitKrwPrice(std::optional<double> price, QStringView fallback) {
    return price ? formatUpbitKrwPrice(*price, fallback) : fallback.toString();
}

std::optional<double> coerceFiniteNumber(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<double> coerceFiniteNumber(QStringView text) {
    QString s = text.trimmed().toString();
    s.remove(QLatin1Char(','));
    if (s.isEmpty()) return std::nullopt;
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok) return std::nullopt;
    return coerceFiniteNumber(v);
}

std::optional<double> coerceFiniteNumber(const QString& text) {
    return coerceFiniteNumber(QStringView(text));
}

std::optional<double> coerceFiniteNumber(const QJsonValue& value) {
    if (value.isDouble()) return coerceFiniteNumber(value.toDouble());
    if (value.isString()) return coerceFiniteNumber(value.toString());
    return std::nullopt;
}

std::optional<double> coerceFiniteNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return coerceFiniteNumber(value.toDouble());
    case QMetaType::QString:
        return coerceFiniteNumber(value.toString());
    case QMetaType::QJsonValue:
        return coerceFiniteNumber(value.toJsonValue());
    default:
        return std::nullopt;
    }
}

} // namespace kx
