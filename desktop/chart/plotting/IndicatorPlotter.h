#pragma once
// The indicator half of a chart: turns indicator instances (IndicatorConfig) into series,
// panes, reference lines and fills on a ChartManager, keeps them up to date while ticks
// flow, and applies look and visibility changes in place so panes and zoom stay put.
//
// Computation runs on a thread pool. Requests (add, batch, reload, refresh, in-place
// parameter change) are applied on the GUI thread in the order they were made, one small
// step per event-loop turn; a result computed for bars the chart no longer shows (its data
// generation moved on) is computed again, and everything pending is dropped when the chart
// loads new data. The 300 ms tick refresh runs the indicators' incremental kernels off the
// GUI thread and writes back only the points that changed.
//
// GUI thread only. The plotter registers itself as the chart's indicator hooks and may be
// destroyed before or after the chart.

#include "core/indicators/IndicatorCompute.h"
#include "core/indicators/IndicatorTypes.h"
#include "desktop/chart/ChartManager.h"
#include "desktop/chart/plotting/BollingerBandFillPrimitive.h"
#include "desktop/chart/plotting/IchimokuCloudPlugin.h"
#include "desktop/chart/plotting/IndicatorFillPrimitive.h"
#include "desktop/chart/plotting/LiveRefresh.h"
#include "desktop/chart/plotting/OverlayState.h"
#include "desktop/chart/plotting/PlotComputation.h"

#include <QObject>
#include <QPointer>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QThreadPool;

namespace kx {

struct IndicatorPaneInfo {
    QString id;
    QString type;
    indicators::IndicatorConfig config;
    int paneIndex = -1;
    QStringList plotColors; // "#RRGGBB" per plot in plot order; "#888888" when unknown
};

struct IndicatorPlotterOptions {
    QString market;                                                      // the chart's market code
    QString timeframe = QStringLiteral("1D");                            // the chart's timeframe code
    std::shared_ptr<indicators::ReferenceCandleSource> referenceCandles; // Bollinger of another market
    plotting::IndicatorCalculator calculator;                            // default: calculateIndicator
    QThreadPool* pool = nullptr;                                         // default: the global pool
};

// Figures of the last tick refresh, for benchmarks and diagnostics.
struct LiveRefreshStats {
    double computeWallMs = 0;
    double computeCpuMs = 0; // thread CPU time of the worker
    double applyMs = 0;      // GUI thread, writing the points
    double applyCpuMs = 0;   // the same, thread CPU time (a loaded machine inflates wall time)
    std::size_t points = 0;
};

class IndicatorPlotter : public QObject, public ChartIndicatorHooks {
    Q_OBJECT
public:
    explicit IndicatorPlotter(ChartManager* chart, IndicatorPlotterOptions options = {});
    ~IndicatorPlotter() override;

    ChartManager* chart() const { return chart_; }
    void setChartContext(const QString& market, const QString& timeframe);

    // --- indicators. Configs are completed against the catalogue first. Nothing happens
    // for an id already on the chart or requested, or while the chart has no bars.
    void addIndicator(const indicators::IndicatorConfig& config, bool skipLayout = false);
    // Adds host first, then repairs, lays out the panes once and applies overlay visibility.
    void addIndicatorsBatch(const QList<indicators::IndicatorConfig>& configs);
    // New order: every indicator and indicator pane goes, then the batch path; the candles
    // stay.
    void reloadIndicatorsOnly(const QList<indicators::IndicatorConfig>& configs);
    // Recomputes and rebuilds the given indicators (each replaced when its new series are
    // ready).
    void refreshIndicators(const QList<indicators::IndicatorConfig>& configs);
    // New parameters: series data replaced in place where the series set stays the same,
    // rebuilt otherwise.
    void refreshIndicatorParamsInPlace(const QList<indicators::IndicatorConfig>& configs);
    void removeIndicator(const QString& id);
    void removeIndicators(const QStringList& ids);

    // --- looks, applied at once
    void applyIndicatorStyle(const indicators::IndicatorConfig& config);
    // Two-line types (CCI, RSI, TRIX) and OBV whose series set no longer matches their
    // plots are rebuilt.
    void repairDualLineSeries();
    void toggleIndicatorVisible(const QString& id, bool visible);
    void updateIndicatorPlotStyle(const QString& id, int seriesIndex, const QString& color,
                                  std::optional<int> width = std::nullopt);

    // --- overlay groups and custom slots ("custom", "custom1"), session only
    ChartOverlayVisibility getChartOverlayVisibility() const { return overlay_.groups; }
    void setChartOverlayVisibility(const ChartOverlayVisibility& v);
    void setChartOverlayGroupVisible(const QString& key, bool visible);
    bool getChartCustomOverlayActive(const QString& slot) const;
    CustomOverlaySelection getChartCustomOverlaySelection(const QString& slot) const;
    // Fields missing from `selection` take the defaults.
    void setChartCustomOverlaySelection(const QJsonObject& selection, const QString& slot);
    void setChartCustomOverlaySelection(const CustomOverlaySelection& selection, const QString& slot);
    void setChartCustomOverlayActive(bool active, const QString& slot);
    void syncChartOverlayVisibility();

    // --- reading
    std::vector<IndicatorPaneInfo> getIndicatorPaneInfo() const;
    std::optional<indicators::IndicatorConfig> indicatorConfig(const QString& id) const;
    QStringList indicatorIds() const; // in chart order
    bool isBusy() const { return !queue_.empty(); }
    const LiveRefreshStats& lastLiveRefreshStats() const { return liveStats_; }
    // The longest single step on the GUI thread (one indicator applied, or a batch's
    // layout), wall and thread CPU time.
    double longestApplyMs() const { return longestApplyMs_; }
    double longestApplyCpuMs() const { return longestApplyCpuMs_; }
    void resetLongestApply() { longestApplyMs_ = longestApplyCpuMs_ = 0; }

    // --- chart hooks
    bool refreshLastPoints(const BarList& bars, quint64 generation) override;
    void recomputeAll(const BarList& bars, quint64 generation) override;
    void indicatorsReset() override;

signals:
    void indicatorApplied(const QString& id);
    void indicatorFailed(const QString& id, const QString& error);
    void busyChanged(bool busy);
    void settled(); // every request is applied
    void liveRefreshApplied();

private:
    enum class Kind { Add, Replace, Repair };
    enum class BatchFinish { None, Layout, LayoutAndOverlays };
    struct Request {
        Kind kind = Kind::Add;
        indicators::IndicatorConfig config;
        bool skipLayout = false;
        bool replaceExisting = false;
        int batch = 0;
        quint64 generation = 0;
        quint64 serial = 0;
        bool ready = false;
        std::shared_ptr<plotting::PlotComputation> result;
    };
    struct Batch {
        int id = 0;
        int pending = 0;
        BatchFinish finish = BatchFinish::None;
    };
    struct Entry {
        indicators::IndicatorConfig config; // enriched, as last applied
        quint64 version = 0;
        std::size_t displayedBars = 0;
        bool overlay = false;
        bool markerType = false;
        int pane = 0;
        std::vector<IndicatorSeriesRef> series;
        std::vector<std::pair<chart::SeriesId, chart::PriceLineId>> hlines;
        std::shared_ptr<plotting::IndicatorFillPrimitive> zoneFill;
        chart::SeriesId zoneSeries = chart::kNoSeries;
        std::shared_ptr<plotting::BollingerBandFillPrimitive> bandFill;
        chart::SeriesId bandSeries = chart::kNoSeries;
        std::shared_ptr<plotting::IchimokuCloudPlugin> cloud;
        chart::SeriesId cloudSeries = chart::kNoSeries;
        bool repairQueued = false;
    };

    // requests (IndicatorPlotter.cpp)
    void enqueue(const indicators::IndicatorConfig& config, Kind kind, int batch, bool skipLayout,
                 bool replaceExisting, const std::shared_ptr<const BarList>& bars);
    int newBatch(BatchFinish finish, int size);
    void startCompute(const std::shared_ptr<Request>& r, const std::shared_ptr<const BarList>& bars);
    std::shared_ptr<const BarList> snapshot();
    void schedulePump();
    void pump();
    void batchStepDone(int batch);
    void dropRequests(const std::function<bool(const Request&)>& which);
    bool isRequested(const QString& id) const;
    indicators::IndicatorChartContext context() const;
    void applyLivePatches(plotting::LiveRefreshOutput& out);

    // entries, series and looks (IndicatorPlotterBuild.cpp)
    void applyRequest(Request& r);
    void applyAdd(const indicators::IndicatorConfig& c, const plotting::PlotComputation& comp,
                  std::optional<int> forcedPane, bool skipLayout);
    void applyReplace(const indicators::IndicatorConfig& c, const plotting::PlotComputation& comp);
    void buildSeries(Entry& e, const plotting::PlotComputation& comp, int pane);
    chart::SeriesOptions seriesOptions(const Entry& e, const indicators::PlotDef& plot, int pane,
                                       bool histogram) const;
    void applyStyle(Entry& e, const indicators::IndicatorConfig* previous = nullptr);
    void rebuildHLines(Entry& e);
    void rebuildZoneFill(Entry& e);
    void rebuildBandFill(Entry& e);
    void refreshCloud(Entry& e);
    void recolorHistograms(Entry& e, const indicators::IndicatorConfig* previous);
    void removeEntryNow(const QString& id);
    void registerEntry(const Entry& e);
    bool seriesSetMismatch(const Entry& e) const;
    void queueRepair(Entry& e);
    Entry* entry(const QString& id);
    const Entry* entry(const QString& id) const;
    const indicators::PlotDef* plotOf(const Entry& e, const QString& plotId) const;

    // panes (IndicatorPlotterLayout.cpp)
    int nextFreePane() const;
    bool paneHoldsIndicator(int pane) const;
    void readBackPanes();
    void removeEmptyIndicatorPanes();
    void finishPaneLayout();
    QString paneHost(const QString& id) const;
    void applyObvScale(const Entry& e);

    QPointer<ChartManager> chart_;
    IndicatorPlotterOptions opts_;
    plotting::IndicatorCalculator calculator_;
    QThreadPool* pool_ = nullptr;
    OverlayState overlay_;
    std::vector<Entry> entries_;
    std::deque<std::shared_ptr<Request>> queue_;
    std::vector<Batch> batches_;
    int nextBatch_ = 1;
    quint64 serial_ = 0;
    quint64 version_ = 0;
    bool pumpScheduled_ = false;
    bool busy_ = false;
    std::shared_ptr<const BarList> snapshot_;
    quint64 snapshotGeneration_ = 0;
    double longestApplyMs_ = 0;
    double longestApplyCpuMs_ = 0;

    // tick refresh
    std::shared_ptr<plotting::LiveRefresher> refresher_;
    bool mirrorValid_ = false;
    quint64 mirrorGeneration_ = 0;
    std::size_t mirrorCount_ = 0;
    chart::UnixTime mirrorFirstTime_ = 0;
    LiveRefreshStats liveStats_;
};

} // namespace kx
