#pragma once
// The one object through which every candle chart of the program is drawn: it owns a
// ChartWidget inside a container, keeps the chart's bars (`rawBars`), draws the main price
// series and the volume histogram, and offers hosts data loading, realtime ticks, older
// history, themes, markers and lines, viewport control, pane layout, coordinates and hit
// tests. Indicator plotting attaches its series through the indicator registry and the
// hooks below.
//
// Coordinates are relative to the container (the widget fills it). GUI thread only.

#include "core/market/OHLCVBar.h"
#include "desktop/chart/ChartMath.h"
#include "desktop/chart/ChartTheme.h"
#include "desktop/chart/engine/ChartWidget.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace kx {

struct ChartManagerOptions {
    std::optional<bool> autoSize; // default: true unless compact
    bool compactPaneLayout = false;
    bool volumePaneEnabled = true;
};

// One indicator as the chart holds it: its series (by plot), pane, reference lines and
// fills. Indicator plotting creates these through the engine and registers them here.
struct IndicatorSeriesRef {
    QString plotId;
    bool isHistogram = false;
    QColor defaultColor;
    chart::SeriesId series = chart::kNoSeries;
    bool visible = true; // by the indicator's own rules; layout modes may hide it further
};
struct IndicatorEntry {
    QString id;
    QString type;
    bool overlay = false; // drawn over the candles in pane 0
    int pane = 0;
    std::vector<IndicatorSeriesRef> series;
    QStringList plotOrder; // every plot of the indicator, also those without a series
    std::vector<std::pair<chart::SeriesId, chart::PriceLineId>> hlines;
    std::vector<std::pair<chart::SeriesId, std::shared_ptr<chart::SeriesPrimitive>>> primitives;
    bool hidden = false;
    bool hasCloud = false;
};

// Work indicator plotting does when bars change. Each call gets the chart's bars (valid
// for the call only: copy what outlives it) and the data generation they belong to; a
// result computed for an older generation must be thrown away.
class ChartIndicatorHooks {
public:
    virtual ~ChartIndicatorHooks() = default;
    // Brings the indicators' last points up to date. Returns true when the work goes on
    // asynchronously; ChartManager::indicatorRefreshFinished() must then be called when it
    // ends, and no other refresh starts meanwhile.
    virtual bool refreshLastPoints(const BarList& bars, quint64 generation) = 0;
    virtual void recomputeAll(const BarList& bars, quint64 generation) = 0;
    // Every indicator was dropped (new data, symbol change): pending work is void.
    virtual void indicatorsReset() {}
};

struct PaneLayout {
    int paneIndex = 0;
    double top = 0;
    double height = 0;
    friend bool operator==(const PaneLayout&, const PaneLayout&) = default;
};

struct PaneSeparatorStyle {
    bool visible = true;
    QColor color;
    int width = 1;
    chart::LineStyle lineStyle = chart::LineStyle::Solid;
};
struct PaneSeparatorOptions {
    PaneSeparatorStyle mainToIndicator, indicatorToIndicator;
};

struct AlertLine {
    double price = 0;
    QString label;
    chart::PriceLineId line = 0;
};

struct TimeBandLabel {
    double x = 0;
    chart::UnixTime time = 0;
    QString text;
    bool isDate = false;
};

class ChartManager : public QObject {
    Q_OBJECT
public:
    static inline const QString kMainEntry = QStringLiteral("__main__");

    ChartManager(QWidget* container, const QString& theme, ChartManagerOptions options = {});
    ~ChartManager() override;
    void destroy();

    chart::ChartWidget* widget() const { return widget_; }
    chart::ChartModel& model() { return widget_->model(); }
    const chart::ChartModel& model() const { return widget_->model(); }

    // --- data
    void setData(const BarList& bars, ChartType type, const QString& theme);
    void clearForSymbolChange();
    void updateBar(const OHLCVBar& bar);
    void appendBar(const OHLCVBar& bar);
    int prependBars(const BarList& older);
    void recalculateIndicators(const BarList& bars);
    BarList getRawBars() const { return rawBars_; }
    const BarList& rawBars() const { return rawBars_; }
    int getRawBarsLength() const { return int(rawBars_.size()); }
    std::optional<chart::UnixTime> getOldestBarTime() const;
    std::optional<OHLCVBar> getBarAtTime(chart::UnixTime t) const;
    int countBarsBetweenTime(chart::UnixTime t0, chart::UnixTime t1) const;
    bool hasMainSeries() const { return mainSeries_ != chart::kNoSeries && !rawBars_.empty(); }
    quint64 dataGeneration() const { return generation_; }
    void bumpDataGeneration() { ++generation_; }
    ChartType chartType() const { return type_; }
    chart::SeriesId mainSeries() const { return mainSeries_; }
    chart::SeriesId volumeSeries() const { return volumeSeries_; }

    // --- indicator registry and hooks (used by indicator plotting)
    void setIndicatorHooks(ChartIndicatorHooks* hooks) { hooks_ = hooks; }
    void registerIndicator(IndicatorEntry entry); // replaces an entry with the same id
    void removeIndicator(const QString& id);      // removes its series, lines and fills
    void removeAllIndicators();
    const IndicatorEntry* indicatorEntry(const QString& id) const;
    const std::vector<IndicatorEntry>& indicatorEntries() const { return indicators_; }
    const IndicatorEntry* getIndicatorMeta(const QString& id) const { return indicatorEntry(id); }
    bool hasIchimoku() const {
        return std::any_of(indicators_.begin(), indicators_.end(),
                           [](const IndicatorEntry& e) { return e.type == QLatin1String("IchimokuCloud"); });
    }
    int getIndicatorCount() const { return int(indicators_.size()); }
    QStringList getLoadedIndicatorIds() const;
    int getLoadedIndicatorCount() const { return int(getLoadedIndicatorIds().size()); }
    QStringList getIndicatorSeriesPlotIds(const QString& id) const;
    int getIndicatorPaneIndex(const QString& id) const; // −1 when unknown
    QHash<QString, int> getIndicatorPaneMapping() const;
    int firstIndicatorPane() const { return volumePaneEnabled_ ? 2 : 1; }
    void setPatternMarkers(const QString& indicatorId, std::vector<chart::SeriesMarker> markers);
    void clearPatternMarkers();
    void scheduleIndicatorRefresh();
    void cancelPendingIndicatorUpdates();
    // Ends a refresh that refreshLastPoints() continued asynchronously.
    void indicatorRefreshFinished();
    bool indicatorRefreshRunning() const { return refreshRunning_; }
    // Applies the series' own visibility together with the layout modes (candle-only,
    // indicator-only) after indicator plotting changed it.
    void refreshSeriesVisibility() { applyPaneVisibility(); }
    // The candle overlay switch (the main series; volume is not affected).
    void setCandlesVisible(bool visible);
    bool candlesVisible() const { return candlesVisible_; }
    // Effective per-area switches for series price labels.
    bool candleAreaPriceLabelsEnabled() const { return candleLabels_; }
    bool indicatorAreaPriceLabelsEnabled() const { return indicatorLabels_; }

    // --- appearance
    void setTheme(const QString& theme);
    const ChartTheme& theme() const { return theme_; }
    void updateMainSeriesStyle(const MainChartStyle& style);
    void setLogScale(bool on);
    void setPercentScale(bool on);
    void setGrid(bool visible);
    void setCrosshairMagnet(bool magnet);
    void setDisplayTimezone(const QString& zone, const QString& timeframe, const QString& timeFormat);
    void setChartTimeFormat(const QString& pattern);
    // Prices on the main axis, alert titles and signal labels. The default (and an empty
    // function) is the exchange's KRW display rule, formatUpbitKrwPrice; markets quoted in
    // other currencies set their own.
    void setPriceFormatter(chart::PriceFormatterFn fmt);
    const chart::PriceFormatterFn& priceFormatter() const { return priceFmt_; }
    void setVolumeVisible(bool visible);
    bool volumeVisible() const { return volumeVisible_; }
    void setCandleAreaPriceLabelsEnabled(bool on);
    void setIndicatorAreaPriceLabelsEnabled(bool on);
    void setSeriesPriceLabelsEnabled(bool on);
    void setPaneSeparatorOptions(const PaneSeparatorOptions& o);
    const PaneSeparatorOptions& paneSeparatorOptions() const { return separators_; }
    void setPaneAreaRatio(double candleWeight, double auxWeight);
    void applyCandleOnlyLayout();
    void restoreFromCandleFullscreen();
    void applyAuxIndicatorOnlyLayout();
    bool isCandleOnlyLayout() const { return candleOnly_; }
    bool isIndicatorOnlyLayout() const { return indicatorOnly_; }
    int resetPaneHeights(std::optional<double> availableHeight = std::nullopt);
    void syncLayout(int width, int height);
    void resize(int width, int height);

    // --- markers and lines
    void setBacktestMarkers(const std::vector<BacktestSignal>& list, bool showPrice = true);
    void clearBacktestMarkers();
    void setLiveStrategyMarkers(const std::vector<LiveStrategyMarker>& markers, bool showPrice = true);
    void clearLiveStrategyMarkers();
    void setPriceExtremeLabelsVisible(bool visible);
    std::vector<TradeSignalLabelItem> getTradeSignalLabels() const;
    void addAlert(double price, const QString& label = {});
    void removeAlert(double price);
    std::vector<AlertLine> getAlerts() const { return alerts_; }
    void drawAutoFib(int lookback = 50);
    void clearFib();
    void clearDrawings() { clearFib(); }

    // --- viewport
    void fitContent();
    void zoomIn();
    void zoomOut();
    void scrollLeft();
    void scrollRight();
    void scrollToRealTime();
    void zoomToXRange(double x0, double x1);
    void panByPixelDelta(double dx, double dy, bool allowVerticalPan = true);
    bool zoomMainPriceByWheel(double deltaY, std::optional<double> anchorY = std::nullopt);
    void autoScale();
    void setInitialVisibleRange(int displayCount, int extendFutureBars = 0);
    std::optional<chart::TimeRange> getVisibleTimeRange() const;
    void applyVisibleTimeRange(const chart::TimeRange& r);
    std::optional<chart::LogicalRange> getVisibleLogicalRange() const;
    void applyVisibleLogicalRange(const chart::LogicalRange& r);
    void notifyViewportChanged();
    bool isMainPriceScaleLikelyCorrupt() const;
    bool hasManualMainPriceRange() const { return manualMainRange_; }

    // --- panes and coordinates
    std::vector<PaneLayout> getPaneLayouts() const;
    std::vector<PaneLayout> getIndicatorSubPaneLayouts() const;
    std::optional<PaneLayout> getIndicatorPaneScreenLayout(const QString& id) const;
    std::optional<double> getPaneTopY(int pane) const;
    int getPaneIndexAtChartY(double y) const;
    double getPriceScaleWidth(int pane) const;
    void notifyPaneLayoutChanged();
    std::optional<double> timeToX(chart::UnixTime t) const;
    std::optional<chart::UnixTime> xToTime(double x) const;
    std::optional<double> priceToY(double price) const; // main pane, relative to its top
    std::optional<double> yToPrice(double y) const;
    bool isOnPriceAxis(double x, double y) const;
    bool isOnTimeAxis(double y) const;
    bool isCandlePanePriceAxis(double x, double y) const;
    bool isInCandlePlotArea(double x, double y) const;
    bool isClickOnMainSeries(double x, double y) const;
    QString resolveEntryAtChartPoint(double x, double y) const; // "__main__", an indicator id, or empty
    std::optional<double> getTradePriceAtChartPoint(double x, double y) const;
    int resolveNearestBarIndexAtClientPoint(QPointF globalPos) const;
    struct Band {
        double top = 0, height = 0;
    };
    std::optional<Band> getCandlePaneTimeAxisBand() const;
    std::vector<TimeBandLabel> getCandlePaneTimeAxisOverlay() const;
    QString formatCrosshairAxisTime(chart::UnixTime t) const;

    // --- crosshair and clicks
    QHash<QString, std::vector<double>> getIndicatorValuesFromParams(const chart::ChartPointerEvent& e) const;
    QHash<QString, std::vector<double>>
    getIndicatorValuesByIdFromParams(const chart::ChartPointerEvent& e) const;
    QString hoveredEntry() const { return hovered_; }
    void setCrosshairAtTime(chart::UnixTime t);
    void clearCrosshairPosition();

    // PNG of the whole chart as a data address ("data:image/png;base64,…"); empty on failure.
    QString screenshot();
    QImage screenshotImage();

signals:
    void crosshairMoved(const kx::chart::ChartPointerEvent& e);
    void seriesClicked(const QString& entry, QPointF point);
    void seriesDoubleClicked(const QString& entry, QPointF point);
    void barSelectClicked(int index, qint64 time);
    void visibleTimeRangeChanged();
    void visibleLogicalRangeChanged();
    void viewportChanged();
    void paneLayoutChanged();
    void tradeSignalLabelsChanged();
    void paneSeparatorOptionsChanged();
    void priceLabelSwitchesChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyChartOptions();
    void createMainSeries();
    void createVolumeSeries();
    void removeMainAndVolume();
    chart::SeriesOptions mainSeriesOptions() const;
    chart::SeriesPoint mainPoint(const OHLCVBar& b) const;
    chart::SeriesPoint volumePoint(const OHLCVBar& b) const;
    void fillMainAndVolume();
    void removeIndicatorPanes();
    void rebuildMarkerLayer();
    void recomputePriceExtremes();
    void runIndicatorRefresh();
    void onRefreshTimer();
    void reapplyAlerts();
    void applyPaneVisibility();
    void onWidgetClicked(const chart::ChartPointerEvent& e);
    void onCrosshairMoved(const chart::ChartPointerEvent& e);
    QString entryAtPane(int pane) const;
    QString entryForSeries(chart::SeriesId id) const;
    std::optional<int> nearestBarIndexAt(double x, double maxDistanceBars) const;

    QPointer<QWidget> container_;
    chart::ChartWidget* widget_ = nullptr;
    bool compact_ = false;
    bool autoSize_ = true;
    bool volumePaneEnabled_ = true;
    bool destroyed_ = false;

    BarList rawBars_;
    quint64 generation_ = 0;
    ChartType type_ = ChartType::Candlestick;
    ChartTheme theme_;
    std::optional<MainChartStyle> userStyle_;
    chart::PriceFormatterFn priceFmt_;
    QString timeframe_;
    chart::SeriesId mainSeries_ = chart::kNoSeries;
    chart::SeriesId volumeSeries_ = chart::kNoSeries;
    bool logScale_ = false, percentScale_ = false, gridVisible_ = true, magnet_ = false;
    bool volumeVisible_ = true;
    bool candleLabels_ = true, indicatorLabels_ = true;
    PaneSeparatorOptions separators_;

    std::vector<IndicatorEntry> indicators_;
    ChartIndicatorHooks* hooks_ = nullptr;
    QTimer refreshTimer_;
    bool refreshRunning_ = false, refreshPending_ = false;
    bool refreshSecondRun_ = false; // the timer's one immediate re-run is used up
    bool candlesVisible_ = true;

    std::vector<std::pair<QString, std::vector<chart::SeriesMarker>>> patternMarkers_;
    std::vector<BacktestSignal> backtestSignals_;
    bool backtestShowPrice_ = true;
    std::vector<LiveStrategyMarker> liveMarkers_;
    bool liveShowPrice_ = true;
    bool extremesVisible_ = false;
    std::vector<TradeSignalLabelItem> extremeLabels_;
    std::vector<AlertLine> alerts_;
    std::vector<chart::PriceLineId> fibLines_;

    bool candleOnly_ = false, indicatorOnly_ = false;
    std::optional<std::pair<double, double>> areaRatio_;
    double lastHeight_ = 0;
    bool manualMainRange_ = false;
    QTimer viewportEcho_;
    QString hovered_;

    QString pendingClickTarget_;
    QPointF pendingClickPoint_;
    qint64 lastClickMs_ = 0;
    QString lastClickTarget_;
    QTimer singleClickTimer_;
};

} // namespace kx
