#include "core/market/MarketCodes.h"

namespace kx {

namespace {

bool isWordChar(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'_';
}

} // namespace

bool isUpbitMarket(QStringView symbol) {
    const QString s = symbol.toString().toUpper();
    qsizetype rest = -1;
    for (const QLatin1String quote : {QLatin1String("KRW-"), QLatin1String("BTC-"), QLatin1String("USDT-")}) {
        if (s.startsWith(quote)) {
            rest = quote.size();
            break;
        }
    }
    if (rest < 0 || rest >= s.size()) return false;
    for (qsizetype i = rest; i < s.size(); ++i)
        if (!isWordChar(s.at(i))) return false;
    return true;
}

QString normalizeMarketCode(QStringView code) {
    return code.trimmed().toString().toUpper();
}

const QHash<QString, QString>& builtinKoreanNames() {
    static const QHash<QString, QString> names{
        {QStringLiteral("KRW-BTC"), QStringLiteral("비트코인")},
        {QStringLiteral("KRW-ETH"), QStringLiteral("이더리움")},
        {QStringLiteral("KRW-XRP"), QStringLiteral("엑스알피(리플)")},
        {QStringLiteral("KRW-SOL"), QStringLiteral("솔라나")},
        {QStringLiteral("KRW-DOGE"), QStringLiteral("도지코인")},
        {QStringLiteral("KRW-ADA"), QStringLiteral("에이다")},
        {QStringLiteral("KRW-DOT"), QStringLiteral("폴카닷")},
        {QStringLiteral("KRW-AVAX"), QStringLiteral("아발란체")},
        {QStringLiteral("KRW-LINK"), QStringLiteral("체인링크")},
        {QStringLiteral("KRW-MATIC"), QStringLiteral("폴리곤")},
        {QStringLiteral("KRW-SHIB"), QStringLiteral("시바이누")},
        {QStringLiteral("KRW-UNI"), QStringLiteral("유니스왑")},
        {QStringLiteral("KRW-ATOM"), QStringLiteral("코스모스")},
        {QStringLiteral("KRW-LTC"), QStringLiteral("라이트코인")},
        {QStringLiteral("KRW-ETC"), QStringLiteral("이더리움클래식")},
        {QStringLiteral("KRW-USDT"), QStringLiteral("테더")},
    };
    return names;
}

QString getKoreanName(QStringView code, const QHash<QString, QString>& saved) {
    const QString key = code.toString();
    if (const auto it = saved.constFind(key); it != saved.cend() && !it->isEmpty()) return *it;
    if (const auto it = builtinKoreanNames().constFind(key); it != builtinKoreanNames().cend()) return *it;
    return key.startsWith(u"KRW-") ? key.mid(4) : key;
}

} // namespace kx
