#pragma once
// The KRW price display rule used on every price axis, order form and quote, the price
// step that goes with it, and the tolerant number reading applied to exchange answers.

#include <QJsonValue>
#include <QString>
#include <QStringView>
#include <QVariant>
#include <optional>

namespace kx {

// Price step of a KRW price by its magnitude (absolute value): 1000 from 2,000,000, 100 from
// 200,000, 10 from 10,000, 1 from 100, 0.1 from 10, 0.01 from 1, 0.001 from 0.1, else 0.0001
// (zero and non-finite prices included).
double upbitKrwTickSize(double price);

// The price rounded to its step and written with "," thousands grouping: no decimals from
// 100 up, exactly 1, 2, 3 or 4 decimals below (92,133,456 -> "92,133,000", 45.27 -> "45.3",
// 0.04567 -> "0.0457"). Exactly 0 is "0"; a missing or non-finite price gives `fallback`.
QString formatUpbitKrwPrice(double price, QStringView fallback = u"—");
QString formatUpbitKrwPrice(std::optional<double> price, QStringView fallback = u"—");

// A finite number from a number or a numeric text (blanks trimmed, "," removed); nothing for
// empty, missing, non-numeric or non-finite input. Booleans are not numbers here.
std::optional<double> coerceFiniteNumber(double value);
std::optional<double> coerceFiniteNumber(QStringView text);
std::optional<double> coerceFiniteNumber(const QString& text);
std::optional<double> coerceFiniteNumber(const QJsonValue& value);
std::optional<double> coerceFiniteNumber(const QVariant& value);

} // namespace kx
