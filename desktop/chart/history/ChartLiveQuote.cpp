#include "desktop/chart/history/ChartLiveQuote.h"

#include "core/market/PriceFormat.h"
#include "desktop/market/realtime/UpbitMarketFeeds.h"

#include <cmath>

namespace kx {

ChartLiveQuote resolveChartLiveQuote(const TickerData* ticker, const std::optional<OHLCVBar>& lastBar,
                                     const BarList& bars) {
    ChartLiveQuote q;
    std::optional<OHLCVBar> last = lastBar;
    if (!last && !bars.empty()) last = bars.back();

    if (last && std::isfinite(last->close))
        q.price = last->close;
    else if (ticker && std::isfinite(ticker->tradePrice))
        q.price = ticker->tradePrice;

    if (ticker && std::isfinite(ticker->changeRate)) {
        q.changePct = ticker->changeRate * 100;
        q.rising = ticker->changeRate >= 0;
        return q;
    }
    if (last && std::isfinite(last->close)) {
        // The bar before the last one; the feed's latest bar may be newer than `bars`.
        const OHLCVBar* previous = nullptr;
        for (auto it = bars.rbegin(); it != bars.rend(); ++it)
            if (it->time < last->time) {
                previous = &*it;
                break;
            }
        if (previous && previous->close > 0) {
            const double diff = last->close - previous->close;
            q.changePct = diff / previous->close * 100;
            q.rising = diff >= 0;
            return q;
        }
    }
    q.rising = !last || last->close >= last->open;
    return q;
}

QString formatChartLivePrice(std::optional<double> price) {
    if (!price) return QStringLiteral("—");
    return formatUpbitKrwPrice(*price) + QStringLiteral(" KRW");
}

QString formatChartLiveChangePct(std::optional<double> pct) {
    if (!pct || !std::isfinite(*pct)) return {};
    return (*pct >= 0 ? QStringLiteral("▲ ") : QStringLiteral("▼ ")) +
           QString::number(std::abs(*pct), 'f', 2) + QLatin1Char('%');
}

} // namespace kx
