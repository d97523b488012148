#pragma once
// The throttled refresh of a chart's indicators while ticks flow, run off the GUI thread.
// It keeps a mirror of the chart's bars (each run receives only the bars that changed
// since the last one) and one calculator state per indicator: most types run their
// incremental kernel (closed bars committed, the forming bar evaluated) and report the
// points of those bars; types whose earlier values move (shifted spans, swing lines,
// pattern markers) are recomputed whole and reported as the points that differ from
// the previous run. The GUI thread then writes only those points into the chart.
//
// A LiveRefresher is used by one thread at a time (the chart keeps one run in flight).

#include "core/market/OHLCVBar.h"
#include "desktop/chart/plotting/PlotComputation.h"

#include <QString>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace kx::plotting {

struct LivePlotPatch {
    QString id;
    std::vector<chart::SeriesPoint> points; // a NaN value removes the point of that time
};

struct LivePatch {
    QString id;
    quint64 version = 0;
    bool whole = false; // `plots` hold every point: replace the series' data
    std::vector<LivePlotPatch> plots;
    std::optional<std::vector<CloudPoint>> cloud;
    std::optional<std::vector<chart::SeriesMarker>> markers;
};

struct LiveRequest {
    QString id;
    quint64 version = 0;                // of the chart's entry; a new version starts a new state
    indicators::IndicatorConfig config; // enriched
    std::size_t fromBar = 0;            // first bar whose drawn value may be stale
};

struct LiveRefreshInput {
    bool resetMirror = true;
    std::size_t tailStart = 0; // index of tail.front() in the chart's bars
    BarList tail;              // the chart's bars from tailStart on
    std::vector<LiveRequest> indicators;
    indicators::IndicatorChartContext context;
    IndicatorCalculator calculator;
};

struct LiveRefreshOutput {
    bool ok = true; // false: the input did not fit the mirror; send every bar next time
    std::size_t barCount = 0;
    std::vector<LivePatch> patches;
};

// Types refreshed by whole recomputation rather than by their incremental kernel.
bool refreshedWhole(const indicators::IndicatorConfig& c);
// Types whose values do not follow this chart's ticks (a Bollinger band of another market).
bool followsOtherMarket(const indicators::IndicatorConfig& c, const QString& chartMarket);

class LiveRefresher {
public:
    LiveRefresher();
    ~LiveRefresher();
    LiveRefreshOutput run(LiveRefreshInput in);

private:
    struct State;
    void runIncremental(State& st, const LiveRequest& req, LivePatch& patch, bool fresh);
    void runWhole(State& st, const LiveRequest& req, const LiveRefreshInput& in, LivePatch& patch,
                  bool fresh);
    BarList mirror_;
    std::unordered_map<QString, std::unique_ptr<State>> states_;
};

} // namespace kx::plotting
