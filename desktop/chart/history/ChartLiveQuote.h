#pragma once
// The live quote beside a chart's title: last price and change.

#include "core/market/OHLCVBar.h"

#include <QString>
#include <optional>

namespace kx {

struct TickerData;

struct ChartLiveQuote {
    std::optional<double> price;
    std::optional<double> changePct; // percent: 1.23 = +1.23 %
    bool rising = true;
    friend bool operator==(const ChartLiveQuote&, const ChartLiveQuote&) = default;
};

// Price: the last bar's close (the live feed moves it), else the ticker's trade price.
// Change: the ticker's change rate when there is a ticker; else the last close against the
// close of the bar before it; else none, rising when the last bar closed at or above its
// open. `lastBar` is the feed's latest bar (newer than bars.back() or equal to it); when it
// is missing the newest of `bars` is used. `ticker` may be null.
ChartLiveQuote resolveChartLiveQuote(const TickerData* ticker, const std::optional<OHLCVBar>& lastBar,
                                     const BarList& bars);

// "—" without a price, else the KRW price text followed by " KRW".
QString formatChartLivePrice(std::optional<double> price);
// Empty without a change, else "▲ 1.23%" / "▼ 0.50%" (sign by the value, two decimals).
QString formatChartLiveChangePct(std::optional<double> pct);

} // namespace kx
