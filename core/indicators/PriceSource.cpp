#include "core/indicators/PriceSource.h"

#include <array>

namespace kx::indicators {

namespace {
struct Name {
    PriceSource src;
    const char* key;
};
constexpr std::array<Name, 7> kNames = {{
    {PriceSource::Close, "close"},
    {PriceSource::Open, "open"},
    {PriceSource::High, "high"},
    {PriceSource::Low, "low"},
    {PriceSource::HL2, "hl2"},
    {PriceSource::HLC3, "hlc3"},
    {PriceSource::OHLC4, "ohlc4"},
}};
} // namespace

PriceSource priceSourceFromString(const QString& src) {
    for (const auto& n : kNames)
        if (src == QLatin1StringView(n.key)) return n.src;
    return PriceSource::Close;
}

QString priceSourceKey(PriceSource src) {
    for (const auto& n : kNames)
        if (n.src == src) return QString::fromLatin1(n.key);
    return QStringLiteral("close");
}

} // namespace kx::indicators
