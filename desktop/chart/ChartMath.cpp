#include "desktop/chart/ChartMath.h"

#include "desktop/chart/ChartTheme.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace kx {

using chart::UnixTime;

std::int64_t barIntervalSeconds(const BarList& bars) {
    if (bars.size() < 2) return 60;
    std::vector<std::int64_t> gaps;
    const std::size_t n = bars.size();
    for (std::size_t i = n - 1; i >= 1 && gaps.size() < 19; --i)
        gaps.push_back(bars[i].time - bars[i - 1].time);
    std::sort(gaps.begin(), gaps.end());
    const std::int64_t m = gaps[gaps.size() / 2];
    return m > 0 ? m : 60;
}

std::int64_t lastBarInterval(const BarList& bars) {
    if (bars.size() < 2) return 60;
    const auto d = bars.back().time - bars[bars.size() - 2].time;
    return d > 0 ? d : 60;
}

TickMerge mergeTick(BarList& bars, const OHLCVBar& tick) {
    if (bars.empty() || tick.time > bars.back().time) {
        bars.push_back(tick);
        return TickMerge::Appended;
    }
    OHLCVBar& last = bars.back();
    if (tick.time == last.time) {
        last = tick;
        return TickMerge::Replaced;
    }
    // Feeds and history can disagree on the clock by a little; a tick from further back is
    // a late message of an older bar and must not overwrite the current one.
    if (last.time - tick.time <= barIntervalSeconds(bars)) {
        const UnixTime keep = last.time;
        last = tick;
        last.time = keep;
        return TickMerge::MergedIntoLast;
    }
    return TickMerge::Dropped;
}

DefaultRange defaultVisibleRange(int barCount, int displayCount, int extendFutureBars) {
    DefaultRange r;
    if (barCount < 2) return r;
    const double extend = std::max(0, extendFutureBars);
    if (barCount <= displayCount) {
        if (extend <= 0) {
            r.kind = DefaultRange::Kind::Fit;
            return r;
        }
        r.kind = DefaultRange::Kind::Range;
        r.range = {0, double(barCount - 1) + extend};
        return r;
    }
    r.kind = DefaultRange::Kind::Range;
    r.range = {double(barCount - displayCount), double(barCount - 1) + extend};
    return r;
}

UnixTime snapToBarTime(const BarList& bars, UnixTime t) {
    if (bars.empty()) return t;
    const auto it = std::lower_bound(bars.begin(), bars.end(), t,
                                     [](const OHLCVBar& b, UnixTime v) { return b.time < v; });
    if (it != bars.end() && it->time == t) return t;
    UnixTime best = 0;
    std::int64_t dist = -1;
    if (it != bars.end()) {
        best = it->time;
        dist = it->time - t;
    }
    if (it != bars.begin()) {
        const auto prev = std::prev(it);
        if (dist < 0 || t - prev->time <= dist) {
            best = prev->time;
            dist = t - prev->time;
        }
    }
    const std::int64_t window = std::max<std::int64_t>(2 * lastBarInterval(bars), 60);
    return (dist >= 0 && dist <= window) ? best : t;
}

namespace {
TradeSignalLabelItem makeLabel(const BarList& bars, UnixTime t, bool buy, bool partial, double price,
                               bool showPrice, const chart::PriceFormatterFn& fmt) {
    TradeSignalLabelItem l;
    l.time = snapToBarTime(bars, t);
    l.isBuy = buy;
    l.price = price;
    l.color = buy ? kBuyColor : (partial ? kPartialSellColor : kSellColor);
    l.text = buy ? QStringLiteral("매수") : (partial ? QStringLiteral("부분매도") : QStringLiteral("매도"));
    if (showPrice) l.text += QStringLiteral(" : ") + fmt(price);
    return l;
}
} // namespace

std::vector<TradeSignalLabelItem> signalLabels(const BarList& bars, const std::vector<BacktestSignal>& list,
                                               bool showPrice, const chart::PriceFormatterFn& fmt) {
    std::vector<TradeSignalLabelItem> out;
    for (const auto& s : list) {
        const bool buy = s.type == QLatin1String("BUY") || s.type == QLatin1String("SHORT_EXIT");
        const bool sell = s.type == QLatin1String("SELL") || s.type == QLatin1String("SHORT_ENTRY") ||
                          s.type == QLatin1String("PARTIAL_SELL");
        if (!buy && !sell) continue;
        out.push_back(
            makeLabel(bars, s.time, buy, s.type == QLatin1String("PARTIAL_SELL"), s.price, showPrice, fmt));
    }
    return out;
}

std::vector<TradeSignalLabelItem> liveLabels(const BarList& bars,
                                             const std::vector<LiveStrategyMarker>& markers, bool showPrice,
                                             const chart::PriceFormatterFn& fmt) {
    std::vector<TradeSignalLabelItem> out;
    for (const auto& m : markers) {
        const bool buy = m.signal == QLatin1String("BUY");
        if (!buy && m.signal != QLatin1String("SELL")) continue;
        out.push_back(makeLabel(bars, m.time, buy, false, m.price, showPrice, fmt));
    }
    return out;
}

std::vector<TradeSignalLabelItem> priceExtremeLabels(const BarList& bars,
                                                     const chart::PriceFormatterFn& fmt) {
    const std::size_t n = bars.size();
    constexpr int kPeriods[] = {9, 20};
    // thresholds[p][i]: highest high / lowest low of the N bars before i (NaN when fewer).
    std::vector<double> hiTh[2], loTh[2];
    for (int p = 0; p < 2; ++p) {
        const std::size_t N = std::size_t(kPeriods[p]);
        hiTh[p].assign(n, chart::kNaN);
        loTh[p].assign(n, chart::kNaN);
        std::deque<std::size_t> maxQ, minQ; // monotonic windows over bars i-N .. i-1
        for (std::size_t i = 0; i < n; ++i) {
            if (i >= N) {
                hiTh[p][i] = bars[maxQ.front()].high;
                loTh[p][i] = bars[minQ.front()].low;
            }
            while (!maxQ.empty() && bars[maxQ.back()].high <= bars[i].high)
                maxQ.pop_back();
            maxQ.push_back(i);
            while (!minQ.empty() && bars[minQ.back()].low >= bars[i].low)
                minQ.pop_back();
            minQ.push_back(i);
            while (maxQ.front() + N <= i)
                maxQ.pop_front();
            while (minQ.front() + N <= i)
                minQ.pop_front();
        }
    }
    std::vector<TradeSignalLabelItem> out;
    for (std::size_t i = 1; i < n; ++i) {
        for (int p = 0; p < 2; ++p) {
            const double h = hiTh[p][i], l = loTh[p][i];
            const bool prevAbove = chart::isNum(hiTh[p][i - 1]) && bars[i - 1].close > hiTh[p][i - 1];
            const bool prevBelow = chart::isNum(loTh[p][i - 1]) && bars[i - 1].close < loTh[p][i - 1];
            if (chart::isNum(h) && bars[i].close > h && !prevAbove)
                out.push_back(
                    {bars[i].time,
                     QString::number(kPeriods[p]) + QStringLiteral("일 신고가 : ") + fmt(bars[i].close),
                     kSellColor, false, bars[i].close});
            if (chart::isNum(l) && bars[i].close < l && !prevBelow)
                out.push_back(
                    {bars[i].time,
                     QString::number(kPeriods[p]) + QStringLiteral("일 신저가 : ") + fmt(bars[i].close),
                     kBuyColor, true, bars[i].close});
        }
    }
    return out;
}

chart::SeriesMarker markerForLabel(const TradeSignalLabelItem& l) {
    chart::SeriesMarker m;
    m.time = l.time;
    m.position = l.isBuy ? chart::MarkerPosition::BelowBar : chart::MarkerPosition::AboveBar;
    m.shape = l.isBuy ? chart::MarkerShape::ArrowUp : chart::MarkerShape::ArrowDown;
    m.color = l.color;
    return m;
}

PaneHeightResult computePaneHeights(const PaneHeightInput& in) {
    PaneHeightResult r;
    const double H = std::max(1.0, in.height);
    const int N = std::max(0, in.indicatorPanes);
    const double v = in.volumeShown ? std::min(std::max(60.0 / H, 0.04), 0.12) : 0.0;
    double m;
    if (in.areaRatio && N > 0)
        m = std::max(0.12, in.areaRatio->first / (in.areaRatio->first + in.areaRatio->second) - v);
    else if (N == 0)
        m = 1 - v;
    else if (in.compact && N == 1 && H < 400)
        m = 0.52;
    else if (N <= 2)
        m = 0.60;
    else if (N <= 4)
        m = 0.55;
    else
        m = std::max(0.40, v + 0.05);
    r.mainFraction = m;
    r.volumeFraction = v;
    if (N == 0) {
        // No indicator pane: the weights stand as they are (there is no fraction to divide by).
        r.mainStretch = m;
        r.volumeStretch = v;
        r.requiredHeight = int(std::lround(m * H + v * H));
        return r;
    }
    const double natural = std::max(0.0, (1 - m - v) / N * H);
    const double minimum = in.compact ? std::min(44.0, std::max(24.0, std::round(0.15 * H))) : 50.0;
    r.indicatorHeight = std::max(natural, minimum);
    const double used = r.indicatorHeight / H; // fraction of H one indicator pane really gets
    r.indicatorStretch = 1;
    r.mainStretch = m / used;
    r.volumeStretch = v / used;
    r.requiredHeight = int(std::lround(m * H + v * H + N * r.indicatorHeight));
    return r;
}

std::vector<FibLevel> fibLevels(const BarList& bars, int lookback) {
    std::vector<FibLevel> out;
    if (bars.empty() || lookback <= 0) return out;
    const std::size_t from = bars.size() > std::size_t(lookback) ? bars.size() - std::size_t(lookback) : 0;
    double hi = bars[from].high, lo = bars[from].low;
    for (std::size_t i = from; i < bars.size(); ++i) {
        hi = std::max(hi, bars[i].high);
        lo = std::min(lo, bars[i].low);
    }
    struct Def {
        double level;
        const char* title;
        QRgb color;
    };
    static const Def defs[] = {
        {0, "0%", 0xEF5350},    {0.236, "23.6%", 0xFF9800},  {0.382, "38.2%", 0xFFC107},
        {0.5, "50%", 0xFFFFFF}, {0.618, "61.8%", 0x4CAF50},  {0.786, "78.6%", 0x2196F3},
        {1, "100%", 0x9C27B0},  {1.272, "127.2%", 0x607D8B}, {1.618, "161.8%", 0x607D8B}};
    for (const auto& d : defs) {
        const bool edge = d.level == 0 || d.level == 1;
        out.push_back({d.level, hi - (hi - lo) * d.level, QStringLiteral("Fib ") + QLatin1String(d.title),
                       QColor::fromRgb(d.color), edge ? 2 : 1,
                       d.level == 0.5 ? chart::LineStyle::Dashed : chart::LineStyle::Dotted});
    }
    return out;
}

} // namespace kx
