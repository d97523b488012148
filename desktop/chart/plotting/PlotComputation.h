#pragma once
// Turning an indicator instance into chart points, off the GUI thread: the calculator's
// plots become series points (values that are not numbers dropped, histogram bars
// coloured, values ahead of the last bar appended), markers become chart markers and an
// Ichimoku instance gets its cloud. Everything here is thread-safe.

#include "core/indicators/IndicatorCompute.h"
#include "core/indicators/IndicatorTypes.h"
#include "desktop/chart/engine/ChartTypes.h"
#include "desktop/chart/plotting/IchimokuCloudPlugin.h"

#include <functional>
#include <span>
#include <vector>

namespace kx::plotting {

// The indicator computation the chart uses; the default is calculateIndicator. Called
// from worker threads.
using IndicatorCalculator = std::function<Result<indicators::IndicatorComputation>(
    const QString& type, std::span<const OHLCVBar> bars, const QJsonObject& params,
    const indicators::IndicatorChartContext& context)>;
IndicatorCalculator defaultIndicatorCalculator();

struct PreparedPlot {
    QString id;
    bool histogram = false;
    std::vector<chart::SeriesPoint> points; // ascending; numbers only; future points last
};

struct PlotComputation {
    bool ok = false;
    QString error;
    std::vector<PreparedPlot> plots; // in the instance's plot order
    std::vector<chart::SeriesMarker> markers;
    std::vector<CloudPoint> cloud; // IchimokuCloud only
    std::size_t barCount = 0;      // bars the computation covered
    // Pre-touched memory for the chart columns of new series (ChartModel::donateColumnStorage).
    std::vector<std::vector<double>> columnStorage;
    const PreparedPlot* plot(const QString& id) const;
    // One column's worth of memory per plot with points, sized for the chart's index (bars plus
    // future slots, with the room the chart keeps for appends), written once so its pages
    // exist before the GUI thread takes it.
    void prepareColumnStorage();
};

bool isHistogramPlot(const indicators::IndicatorConfig& c, const QString& plotId);

// `enriched` must have gone through enrichIndicatorConfig.
PlotComputation computePlots(const indicators::IndicatorConfig& enriched, std::span<const OHLCVBar> bars,
                             const indicators::IndicatorChartContext& context,
                             const IndicatorCalculator& calculator);

chart::SeriesMarker toSeriesMarker(const indicators::MarkerData& m);
// The cloud between the two span lines: every time at which both hold a number.
std::vector<CloudPoint> buildCloud(const PreparedPlot* spanA, const PreparedPlot* spanB);

} // namespace kx::plotting
