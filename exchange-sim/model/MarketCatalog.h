#pragma once
// The markets the simulated exchange lists, with the character of each: price level,
// volatility, exposure to the common market swing, typical trade size and listing day.

#include "exchange-sim/model/Price.h"

#include <QString>
#include <cstdint>
#include <vector>

namespace kx::sim {

struct MarketSpec {
    QString code; // "KRW-BTC"
    QString koreanName;
    QString englishName;
    Quote quote = Quote::KRW;
    double basePrice = 1;    // price level on the model's anchor day
    double dailyVol = 0.04;  // own daily log-volatility
    double beta = 1;         // exposure to the common market factor
    double meanNotional = 1; // mean trade size in the quote currency
    double halfSpread = 0.0005;
    std::int64_t listedDay = 0; // first trading day, days since the epoch (UTC)
    bool warning = false;       // "유의 종목"
    bool cautionPriceFluctuations = false;
    bool cautionVolumeSoaring = false;
    std::uint64_t salt = 0; // derived from the code
};

// Every market in listing order: the fifteen base KRW markets first, then the other KRW
// markets, BTC- and USDT-quoted markets, then `synthetic` generated KRW markets
// ("KRW-SIM001" …) for load tests. Two markets are listed shortly before `startDay` so a
// short history can be exercised.
std::vector<MarketSpec> buildCatalog(int synthetic, std::int64_t startDay);

// Days since the epoch of a calendar date (UTC).
std::int64_t epochDay(int year, int month, int day);

} // namespace kx::sim
