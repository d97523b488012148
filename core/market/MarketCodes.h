#pragma once
// Market codes of the exchange ("KRW-BTC": quote currency, hyphen, base asset), the built-in
// market list, and Korean market names.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace kx {

// The markets shown where no saved list exists, in this order.
inline const QStringList UPBIT_MARKETS{
    QStringLiteral("KRW-BTC"),   QStringLiteral("KRW-ETH"),  QStringLiteral("KRW-XRP"),
    QStringLiteral("KRW-SOL"),   QStringLiteral("KRW-DOGE"), QStringLiteral("KRW-ADA"),
    QStringLiteral("KRW-DOT"),   QStringLiteral("KRW-AVAX"), QStringLiteral("KRW-LINK"),
    QStringLiteral("KRW-MATIC"), QStringLiteral("KRW-SHIB"), QStringLiteral("KRW-UNI"),
    QStringLiteral("KRW-ATOM"),  QStringLiteral("KRW-LTC"),  QStringLiteral("KRW-ETC"),
};

// Whether the upper-cased symbol is an exchange market: "KRW-", "BTC-" or "USDT-" followed by
// one or more ASCII letters, digits or underscores. Every other symbol is a demonstration
// symbol whose bars are generated locally.
bool isUpbitMarket(QStringView symbol);

// Trimmed and upper-cased, the form every cache key and request uses.
QString normalizeMarketCode(QStringView code);

// Code -> Korean name of the markets known before any market list was fetched.
const QHash<QString, QString>& builtinKoreanNames();

// The Korean name of `code`: from `saved`, else from the built-in names, else the code with
// a leading "KRW-" removed ("KRW-XYZ" -> "XYZ").
QString getKoreanName(QStringView code, const QHash<QString, QString>& saved);

} // namespace kx
