#pragma once
// Market data records of the desktop client.

#include "core/market/OHLCVBar.h"
#include "core/util/Result.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace kx {

// One Korean-won market.
struct MarketInfo {
    QString market;
    QString koreanName;
    QString englishName;
    friend bool operator==(const MarketInfo&, const MarketInfo&) = default;
};

// One 24-hour ticker as the back end relays it in the exchange's shape. Numbers went
// through coerceFiniteNumber; `raw` keeps the object as it came.
struct UpbitTickerRaw {
    QString market; // `market`, else `code`
    std::optional<double> tradePrice;
    std::optional<double> signedChangeRate; // fraction: 0.0123 = +1.23 %
    std::optional<double> signedChangePrice;
    std::optional<double> accTradePrice24h;
    std::optional<double> accTradeVolume24h;
    std::optional<double> openingPrice;
    std::optional<double> highPrice;
    std::optional<double> lowPrice;
    QString change; // "RISE", "FALL", "EVEN" or empty
    QJsonObject raw;

    static UpbitTickerRaw fromJson(const QJsonObject& o);
};

using CandleResult = Result<BarList>;
using CandleCallback = std::function<void(CandleResult)>;
using TickerCallback = std::function<void(QList<UpbitTickerRaw>)>;
using MarketListCallback = std::function<void(Result<QList<MarketInfo>>)>;

} // namespace kx
