#pragma once
// The chart view every chart of the program is shown in: one ChartManager and one
// IndicatorPlotter in a scrollable container, fed bars and indicators through props, kept
// consistent while both change, with the view's own pointer handling (panning, double
// clicks, the right-click order menu), the loading texts and covers, and live bars routed
// as a chart slot needs them (held until the candles are ready, dropped for another market).
//
// How a change is applied:
// - bars: a different bars key (market, count, first and last time, any volume) reloads
//   the whole chart; a tick that moves only the last close never does. Only one full
//   reload runs at a time; changes arriving meanwhile are applied once it ends, from the
//   latest props (so three changes during a reload give one more pass).
// - indicators: the change is classified (see ChartChangeKeys.h) and applied in place
//   where it can be; reorders, merges and insertions before the end reload every
//   indicator under the cover "지표 로딩 중" with the visible range kept. One change at a
//   time; later ones are replayed from the latest list.
// - theme and log scale: in place.
// While the page is hidden (setPageVisible(false)) props are only stored; the work runs
// when it is shown again.
//
// Signals report milestones: painted() once the candles are first on screen,
// candlesReady() when live ticks may be applied, dataLoaded() when every indicator of the
// pass is drawn. GUI thread only.

#include "core/indicators/IndicatorTypes.h"
#include "core/market/OHLCVBar.h"
#include "desktop/chart/ChartManager.h"
#include "desktop/chart/history/LiveBarGate.h"
#include "desktop/chart/view/ChartChangeKeys.h"

#include <QMap>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QScrollArea;
class QThreadPool;

namespace kx {

class IndicatorPlotter;
class ChartRealtimeData;
class BackendClient;
class HistoryLoader;
class ChartChrome;
class OrderMenu;
class IndicatorCover;
class SessionOverlaySwitches;

struct TradingChartProps {
    BarList bars;
    // The market `bars` belong to; bars of another market are not shown. Empty: any bars
    // are accepted.
    QString barsMarket;
    QString market = QStringLiteral("KRW-BTC");
    QString timeframe = QStringLiteral("1D");
    ChartType chartType = ChartType::Candlestick;
    QString theme = QStringLiteral("dark");
    bool logScale = false;
    QString mode = QStringLiteral("chart"); // "chart" or "trading"
    // Already filtered by the host (timeframe visibility, focus mode); hidden ones are
    // passed and drawn invisible.
    QList<indicators::IndicatorConfig> indicators;
    std::optional<MainChartStyle> mainChartStyle;

    QString displayTimezone = QStringLiteral("Asia/Seoul");
    QString chartTimeFormat = QStringLiteral("MM-dd HH:mm");
    bool candleAreaPriceLabels = true;
    bool indicatorAreaPriceLabels = true;
    bool volumeVisible = true;
    std::optional<PaneSeparatorOptions> paneSeparators; // none: the theme's defaults
    bool priceExtremeLabels = false;

    // Layout flags.
    bool candleOnlyAtStart = false;
    bool candleOnlyLocked = false; // double clicks never leave or enter candle-only mode
    bool indicatorOnly = false;
    bool clampPaneHeight = false;                       // never grow beyond the view (mini charts)
    std::optional<std::pair<double, double>> areaRatio; // candle weight, indicator weight
    // Bars shown at first for a plot width (mini charts); none: 200.
    std::function<int(int plotWidth)> displayCountResolver;
    // A signal time to centre on, with the number of bars around it.
    std::optional<qint64> centerOnTime;
    int centerVisibleBars = 60;

    // The right-click "매수"/"매도" menu (the host fills the order panel).
    bool ordersEnabled = false;
    // "이동평균선", "일목균형표", "볼린저 밴드" switches of small charts.
    bool sessionOverlaySwitches = false;
};

struct TradingChartOptions {
    ChartManagerOptions chart;
    QThreadPool* indicatorPool = nullptr; // default: the global pool
    // Older candles are loaded from the back end when the user scrolls to the left edge;
    // null: no history loading.
    BackendClient* backend = nullptr;
    // The overlays (separators, legends, handles, time band, signal labels, loupe).
    bool chrome = true;
    // Korean market names for the order menu; default: the built-in names.
    std::function<QString(const QString& market)> koreanName;
};

class TradingChart : public QWidget {
    Q_OBJECT
public:
    explicit TradingChart(TradingChartOptions options = {}, QWidget* parent = nullptr);
    ~TradingChart() override;

    ChartManager* chartManager() const { return chart_; }
    IndicatorPlotter* plotter() const { return plotter_.get(); }
    ChartChrome* chrome() const { return chrome_; }
    HistoryLoader* historyLoader() const { return history_; }
    // The widget the chart and its overlays fill (chart chrome attaches here).
    QWidget* chartHost() const { return host_; }
    const TradingChartProps& props() const { return props_; }

    // --- inputs. Each stores the value and schedules one consistency pass for the turn.
    void setProps(const TradingChartProps& props);
    // A different market or timeframe clears the chart at once, so no bar of the previous
    // one is shown or merged.
    void setMarket(const QString& market, const QString& timeframe);
    void setBars(const BarList& bars, const QString& barsMarket = {});
    void setIndicators(const QList<indicators::IndicatorConfig>& list);
    void setChartType(ChartType type);
    void setTheme(const QString& theme);
    void setLogScale(bool on);
    void setMode(const QString& mode);
    void setMainChartStyle(const std::optional<MainChartStyle>& style);
    void setDisplayFormat(const QString& zone, const QString& timeFormat);
    void setPriceLabels(bool candleArea, bool indicatorArea);
    void setVolumeVisible(bool on);
    void setPaneSeparators(const std::optional<PaneSeparatorOptions>& options);
    void setPriceExtremeLabels(bool on);
    void setAreaRatio(const std::optional<std::pair<double, double>>& ratio);
    void setCenterOn(std::optional<qint64> time, int visibleBars = 60);
    void setOrdersEnabled(bool on);
    // While hidden the props are only remembered.
    void setPageVisible(bool visible);
    bool isPageVisible() const { return pageVisible_; }
    // "cursor" pans the chart on drag; drawing tools leave the pointer to the drawing layer.
    void setActiveTool(const QString& tool);

    // --- live data
    // A live bar from the feed of `feedMarket`: dropped when that is not the shown market;
    // held (the newest only) until the candles are ready; then applied against the last
    // bar (same time: tick; later: new bar; earlier: tick on the last bar keeping its time).
    void applyLiveBar(const OHLCVBar& bar, const QString& feedMarket);
    bool hasPendingLiveBar() const { return gate_.pending().has_value(); }
    // Follows a live feed the host owns: its bars become the chart's bars, its ticks go
    // through applyLiveBar(), its loading state shows the loading text. Null detaches.
    void attachFeed(ChartRealtimeData* feed);

    // --- state
    bool isPainted() const { return painted_; }
    bool areCandlesReady() const { return candlesReady_; }
    bool isLoadingShown() const;
    bool isCoverShown() const;
    bool isBusy() const { return busy_ != Busy::None || syncQueued_; }
    // Counts for diagnostics and tests.
    int fullReloadPasses() const { return fullPasses_; }
    int coverReloads() const { return coverReloads_; }
    IndicatorChangeAction lastIndicatorAction() const { return lastAction_; }
    bool candleOnly() const;
    void setCandleOnly(bool on);

    // The session switch of a small chart's overlay group ("ma", "ichimoku", "bollinger").
    void setSessionOverlayGroup(const QString& key, bool on);
    bool sessionOverlayGroup(const QString& key) const;

    // The order menu as if the user right-clicked at `chartPos` (chart host coordinates);
    // false when there is no price there or orders are off.
    bool openOrderMenuAt(QPointF chartPos);
    QWidget* orderMenu() const;

signals:
    void painted();
    void candlesReady();
    void dataLoaded();
    void crosshairTimeChanged(qint64 time); // 0 when the crosshair left the chart
    void visibleLogicalRangeChanged(const kx::chart::LogicalRange& range);
    void visibleTimeRangeChanged(const kx::chart::TimeRange& range);
    void orderRequested(const QString& market, double price, const QString& side); // "buy" / "sell"
    void indicatorSettingsRequested(const QString& id);
    void indicatorClicked(const QString& id);
    void candleStyleRequested();
    void candleOnlyChanged(bool on);
    // List operations asked for by the overlays; the host changes its list and sets it back.
    void indicatorMergeRequested(const QString& fromId, const QString& intoId);
    void indicatorReorderRequested(const QString& fromId, const QString& beforeId);
    void sessionOverlayGroupChanged(const QString& key, bool on);
    // Older bars were put in front by scroll loading: how many, and the bar count after.
    void barsPrepended(int added, int total);
    void isLoadingMoreChanged(bool loading);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    enum class Busy { None, FullReload, IndicatorChange };

    // props and consistency (TradingChartSync.cpp)
    void scheduleSync();
    void sync();
    bool barsUsable() const;
    QList<indicators::IndicatorConfig> effectiveIndicators() const;
    void applySettingsToChart();
    void applyAreaRatio();
    void startFullReload();
    void fullPassIndicatorsLoaded(quint64 op, int tries);
    void finishFullPass(quint64 op);
    QStringList missingIndicatorIds() const;
    void applyIndicatorChange(const IndicatorChangePlan& plan,
                              const QList<indicators::IndicatorConfig>& list);
    void coverReload(const QList<indicators::IndicatorConfig>& list);
    void endIndicatorChange();
    void whenPlotterSettled(quint64 op, std::function<void()> next);
    void afterFrames(quint64 op, std::function<void()> next);
    void scheduleRecoveryChecks();
    void recoveryCheck(quint64 op);
    void scheduleSafetyPasses();
    void layoutPanes();
    void applyViewport(bool force);
    int plotWidth() const;
    void setBusy(Busy b);
    void markPainted();
    void flushPendingLive();
    void updateLoadingText();
    void clearForMarketChange();

    // pointer (TradingChartInput.cpp)
    bool handleChartEvent(QEvent* event);
    void onSeriesDoubleClicked(const QString& entry);

    TradingChartProps props_;
    QScrollArea* scroll_ = nullptr;
    QWidget* host_ = nullptr;
    ChartManager* chart_ = nullptr;
    std::unique_ptr<IndicatorPlotter> plotter_;
    QLabel* loadingLabel_ = nullptr;
    IndicatorCover* cover_ = nullptr;
    OrderMenu* orderMenu_ = nullptr;
    SessionOverlaySwitches* switches_ = nullptr;
    ChartChrome* chrome_ = nullptr;
    HistoryLoader* history_ = nullptr;
    QPointer<ChartRealtimeData> feed_;
    QList<QMetaObject::Connection> feedConnections_;

    bool pageVisible_ = true;
    bool syncQueued_ = false;
    bool syncAgain_ = false;
    Busy busy_ = Busy::None;
    quint64 op_ = 0; // raised by every operation; stale continuations compare it

    // what the chart shows
    QString loadedMarket_;
    QString loadedTimeframe_;
    QString loadedBarsKey_;
    ChartType loadedType_ = ChartType::Candlestick;
    QString loadedTheme_;
    bool loadedLog_ = false;
    QList<indicators::IndicatorConfig> loadedIndicators_;
    bool loadedValid_ = false; // a full pass has loaded the keys above

    bool painted_ = false;
    bool candlesReady_ = false;
    bool dataLoading_ = true;
    LiveBarGate gate_;
    int fullPasses_ = 0;
    int coverReloads_ = 0;
    int recoveryTries_ = 0;
    IndicatorChangeAction lastAction_ = IndicatorChangeAction::None;

    // viewport memo: not redone while count and plot width (±4 px) stay
    int viewportCount_ = -1;
    int viewportWidth_ = -1;
    int viewportFuture_ = -1;
    std::optional<qint64> viewportCenter_;
    int layoutRetries_ = 0;
    QTimer layoutRetry_;
    std::vector<std::unique_ptr<QTimer>> recoveryTimers_;
    std::vector<std::unique_ptr<QTimer>> safetyTimers_;

    QMap<QString, bool> sessionGroups_; // "ma", "ichimoku", "bollinger"

    // pointer
    QString tool_ = QStringLiteral("cursor");
    bool pressed_ = false;
    bool panning_ = false;
    bool pressInCandlePane_ = false;
    QPointF pressPos_;
    QPointF lastPos_;
    QPointF lastReleasePos_;
    bool swallowRelease_ = false;
    std::function<QString(const QString&)> koreanName_;
    QString orderMarket_;
    double orderPrice_ = 0;
};

} // namespace kx
