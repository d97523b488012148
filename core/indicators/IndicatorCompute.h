#pragma once
// Computing an indicator instance from a chart's candles: parameter preparation, the
// kernels of kx_ta, the SMA and OBV drawing rules, and the Bollinger reference symbol.
//
// Threads: calculateIndicator is synchronous and thread-safe (no shared mutable state;
// the chart's market and timeframe travel with each call), so callers run it on a thread
// pool and bring the result back to their own thread.

#include "core/indicators/IndicatorTypes.h"
#include "core/indicators/ta/Indicator.h"
#include "core/market/OHLCVBar.h"
#include "core/util/Result.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <memory>
#include <span>

namespace kx::indicators {

// Candles of another market, for the Bollinger reference-symbol option. The desktop
// implements it with its cached candle request; core never goes to the network itself.
class ReferenceCandleSource {
public:
    virtual ~ReferenceCandleSource() = default;
    // The newest `count` candles of `market` (a checked exchange market code) at chart
    // timeframe `timeframe` ("1m" … "1M"), oldest first. Called from worker threads: must
    // be thread-safe; may block until the candles are there.
    virtual Result<BarList> fetchCandles(const QString& market, const QString& timeframe, int count) = 0;
};

// What the computing chart shows. Passed with every call.
struct IndicatorChartContext {
    QString market;                                          // e.g. "KRW-BTC"; may be empty
    QString timeframe = QStringLiteral("1D");                // chart timeframe code
    std::shared_ptr<ReferenceCandleSource> referenceCandles; // null: own candles only
};

struct IndicatorComputation {
    IndicatorResult plots;     // plot id → one point per bar (NaN during warm-up)
    QList<MarkerData> markers; // pattern and fractal types
    // Plots drawn shifted into later bars (Ichimoku leading spans, Alligator lines): their
    // values past the last bar, at the following bucket times of the chart's timeframe.
    IndicatorResult ahead;
};

// Error code of an unknown type; the message is "Unknown indicator: {type}".
inline constexpr int kUnknownIndicatorError = 404;

// Computes `type` over `bars` (oldest first) with the instance's `params` (missing keys take
// the catalogue defaults). SMA lines carry only their defined points; OBV points pass
// filterObvPlotDataForChart; every other plot has one point per bar.
Result<IndicatorComputation> calculateIndicator(const QString& type, std::span<const OHLCVBar> bars,
                                                const QJsonObject& params,
                                                const IndicatorChartContext& context = {});

// The kernel of `type` for an instance's parameters (prepared as calculateIndicator
// prepares them), for callers that keep it and feed ticks through commit()/update();
// nullptr for an unknown type.
std::unique_ptr<ta::Indicator> createConfiguredIndicator(const QString& type, const QJsonObject& params);

// The kernel parameter map of prepared parameters. Keys whose catalogue default is a
// number are passed as numbers (numeric texts read as numbers; unreadable values left out
// so the kernel uses its default).
ta::ParamMap toKernelParams(const QString& type, const QJsonObject& params);

// The OBV drawing filter: NaN points dropped, and when the largest absolute value over
// every plot of `allPlots` is 100 or more, points of exactly 0 dropped as well (they come
// from zero-volume bars of the live feed).
PlotData filterObvPlotDataForChart(const PlotData& points, const IndicatorResult& allPlots);

// The value drawn at bar i is the one computed at bar i − offset (positive: later bars);
// positions without a source are NaN; times are unchanged.
PlotData applyPlotOffset(const PlotData& points, int offset);

// `refBars` laid onto the times of `mainBars`: a main bar without a reference bar of the
// same time becomes a bar of that time with NaN prices and volume 0.
BarList alignBarsToMainTimeline(std::span<const OHLCVBar> mainBars, std::span<const OHLCVBar> refBars);

// "KRW-BTC" form with quote KRW, BTC or USDT (case-insensitive).
bool isExchangeMarketCode(const QString& symbol);

} // namespace kx::indicators
