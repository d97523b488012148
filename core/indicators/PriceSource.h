#pragma once
// Price sources of the `src` parameter. Any text that is not a known source means close.

#include "core/market/OHLCVBar.h"

#include <QString>

namespace kx::indicators {

enum class PriceSource { Close, Open, High, Low, HL2, HLC3, OHLC4 };

PriceSource priceSourceFromString(const QString& src);
QString priceSourceKey(PriceSource src); // "close", "open", "high", "low", "hl2", "hlc3", "ohlc4"

inline double priceAt(const OHLCVBar& b, PriceSource src) {
    switch (src) {
    case PriceSource::Open:
        return b.open;
    case PriceSource::High:
        return b.high;
    case PriceSource::Low:
        return b.low;
    case PriceSource::HL2:
        return (b.high + b.low) / 2;
    case PriceSource::HLC3:
        return (b.high + b.low + b.close) / 3;
    case PriceSource::OHLC4:
        return (b.open + b.high + b.low + b.close) / 4;
    case PriceSource::Close:
        break;
    }
    return b.close;
}

} // namespace kx::indicators
