#pragma once
// The chart manager's rules that need no widget: tick merging, visible-range defaults,
// marker snapping, signal and price-extreme markers, pane heights and Fibonacci levels.

#include "core/market/OHLCVBar.h"
#include "desktop/chart/engine/ChartTypes.h"
#include "desktop/chart/engine/Formatters.h"

#include <QColor>
#include <QString>
#include <optional>
#include <vector>

namespace kx {

// Median of the last 19 gaps between bar times; 60 s with fewer than 2 bars.
std::int64_t barIntervalSeconds(const BarList& bars);
// Gap between the last two bars; 60 s with fewer than 2 bars.
std::int64_t lastBarInterval(const BarList& bars);

enum class TickMerge { Replaced, Appended, MergedIntoLast, Dropped };
// A realtime tick against the bar list: the same time replaces the last bar, a later time
// appends, an earlier time within one interval of the last bar updates the last bar's
// prices and volume but keeps its time; an older tick is dropped.
TickMerge mergeTick(BarList& bars, const OHLCVBar& tick);

struct DefaultRange {
    enum class Kind { None, Fit, Range } kind = Kind::None;
    chart::LogicalRange range;
};
// Visible range for `displayCount` bars with `extendFutureBars` empty bars on the right.
DefaultRange defaultVisibleRange(int barCount, int displayCount, int extendFutureBars);

// The bar time a signal belongs to: the exact bar, else the nearest bar within
// max(2 × the last bar interval, 60 s), else the time itself.
chart::UnixTime snapToBarTime(const BarList& bars, chart::UnixTime t);

struct TradeSignalLabelItem {
    chart::UnixTime time = 0;
    QString text;
    QColor color;
    bool isBuy = false; // the arrow sits below the bar
    double price = 0;
    friend bool operator==(const TradeSignalLabelItem&, const TradeSignalLabelItem&) = default;
};

struct BacktestSignal {
    chart::UnixTime time = 0;
    QString type; // "BUY", "SELL", "SHORT_ENTRY", "SHORT_EXIT", "PARTIAL_SELL"
    double price = 0;
};

struct LiveStrategyMarker {
    chart::UnixTime time = 0;
    QString signal; // "BUY" or "SELL"
    double price = 0;
};

// Labels of back-test signals (unknown types skipped), times snapped to bars.
std::vector<TradeSignalLabelItem> signalLabels(const BarList& bars, const std::vector<BacktestSignal>& list,
                                               bool showPrice, const chart::PriceFormatterFn& fmt);
std::vector<TradeSignalLabelItem> liveLabels(const BarList& bars,
                                             const std::vector<LiveStrategyMarker>& markers, bool showPrice,
                                             const chart::PriceFormatterFn& fmt);
// New 9- and 20-bar highs and lows by close (see the chart manager's contract).
std::vector<TradeSignalLabelItem> priceExtremeLabels(const BarList& bars, const chart::PriceFormatterFn& fmt);
// The arrow a label stands for on the chart (no text: the label layer writes it).
chart::SeriesMarker markerForLabel(const TradeSignalLabelItem& l);

struct PaneHeightInput {
    double height = 0;      // available height H
    int indicatorPanes = 0; // N, panes holding an indicator
    bool volumeShown = false;
    bool compact = false;
    std::optional<std::pair<double, double>> areaRatio; // candle weight, aux weight
};
struct PaneHeightResult {
    double mainFraction = 1, volumeFraction = 0;
    double indicatorHeight = 0; // per indicator pane, px
    double mainStretch = 1, volumeStretch = 0, indicatorStretch = 1;
    int requiredHeight = 0;
};
PaneHeightResult computePaneHeights(const PaneHeightInput& in);

struct FibLevel {
    double level;
    double price;
    QString title;
    QColor color;
    int width;
    chart::LineStyle style;
};
// Retracement lines over the last `lookback` bars (empty with no bars).
std::vector<FibLevel> fibLevels(const BarList& bars, int lookback);

} // namespace kx
