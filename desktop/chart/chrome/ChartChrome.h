#pragma once
// The overlays laid over one chart: pane separators, per-pane indicator legends with their
// drag handles, the candle/indicator ratio handle, the candle-pane buttons, the time labels
// under the candle pane, the trade-signal labels and the loupe. Each overlay is a child
// widget of `host` stacked above the chart widget; painted layers let the mouse through,
// only legends, handles and buttons take it.
//
// The chrome reads the chart (ChartManager) and the indicators on it (IndicatorPlotter) and
// never changes the indicator list itself: merges, reorders and settings are requested
// through signals, and the host answers by changing its list. The ratio handle and the
// candle-only button act on the chart directly and report what they did.
//
// `host` must contain the chart manager's widget (directly or deeper). GUI thread only.
// The chrome is a child of `host` and dies with it; it tolerates the chart or plotter
// dying first.

#include "desktop/chart/ChartManager.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <optional>
#include <utility>

class QWidget;

namespace kx {

class IndicatorPlotter;

namespace chrome {
class PaneSeparatorLayer;
class PaneLegendLayer;
class RatioHandle;
class CandlePaneControls;
class TimeBandLayer;
class SignalLabelLayer;
class Loupe;
} // namespace chrome

struct ChartChromeOptions {
    bool separators = true;
    bool legends = true;
    bool ratioHandle = true;
    bool candleControls = true; // the candle-only toggle
    bool candleOnlyLocked = false;
    bool timeBand = true;
    bool signalLabels = true;
};

class ChartChrome : public QObject {
    Q_OBJECT
public:
    ChartChrome(ChartManager* chart, IndicatorPlotter* plotter, QWidget* host,
                ChartChromeOptions options = {});
    ~ChartChrome() override;

    ChartManager* chart() const { return chart_; }
    QWidget* host() const { return host_; }

    // Re-reads panes, indicators and labels and places every overlay now. Layout notices of
    // the chart already trigger this; call it after changing the indicator list.
    void refresh();
    // Puts the overlays back on top after the host added widgets of its own above the chart.
    void raiseOverlays();

    // --- legends
    // While paused (parameter refreshes in place) the legends keep their last text.
    void setLegendsPaused(bool paused);
    bool legendsPaused() const { return legendsPaused_; }
    void setLegendsVisible(bool visible);

    // --- ratio. The host's candle:aux weights (nothing = automatic). A ratio the user
    // dragged is kept across relayouts until the host's ratio changes.
    void setHostRatio(std::optional<std::pair<double, double>> ratio);
    std::optional<std::pair<double, double>> effectiveRatio() const;

    // --- candle pane controls
    // Enters or leaves candle-only mode as the button does (leaving restores the panes and
    // the viewport at once and again after two frames, 200, 500 and 1000 ms).
    void setCandleOnly(bool on);
    bool isCandleOnly() const;
    void setCandleOnlyLocked(bool locked);
    // Focus mode (one indicator pane shown full) is the host's; the chrome shows its exit
    // button while it is on.
    void setFocusMode(bool on);

    // --- loupe
    void showLoupe();
    void hideLoupe();
    bool isLoupeVisible() const;
    chrome::Loupe* loupe() const;

    // Whether a point of the host lies on an interactive part of the chrome (legend, drag
    // handle, ratio handle, button), so the host does not start a pan there.
    bool isInteractiveAt(QPoint hostPos) const;

    // Layers, for tests and for the host's own hit tests.
    chrome::PaneSeparatorLayer* separatorLayer() const;
    chrome::PaneLegendLayer* legendLayer() const;
    chrome::RatioHandle* ratioHandle() const;
    chrome::CandlePaneControls* candleControls() const;
    chrome::TimeBandLayer* timeBandLayer() const;
    chrome::SignalLabelLayer* signalLabelLayer() const;

signals:
    void mergeRequested(const QString& fromId, const QString& intoId);
    // `beforeId` empty: to the end of the list.
    void reorderRequested(const QString& fromId, const QString& beforeId);
    void settingsRequested(const QString& indicatorId);
    void ratioChanged(double candleWeight, double auxWeight);
    void candleOnlyChanged(bool on);
    void focusModeExitRequested();
    void loupeVisibleChanged(bool visible);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void scheduleLayout();
    void layoutNow();
    void refreshMoving(); // time band and signal labels, which follow the viewport
    void layoutLegends(const QRect& chartRect, const std::vector<PaneLayout>& subPanes);
    void updateLegendValues(const chart::ChartPointerEvent& e);
    chart::ChartPointerEvent latestValuesEvent() const;
    QRect chartRectInHost() const;
    void restoreAfterCandleOnly(std::optional<chart::LogicalRange> range);
    void applyRatio(double candle, double aux);

    QPointer<ChartManager> chart_;
    QPointer<IndicatorPlotter> plotter_;
    QPointer<QWidget> host_;
    ChartChromeOptions opts_;
    // Overlay widgets are children of the host, which may delete them before the chrome.
    QPointer<chrome::PaneSeparatorLayer> separators_;
    QPointer<chrome::PaneLegendLayer> legends_;
    QPointer<chrome::RatioHandle> ratio_;
    QPointer<chrome::CandlePaneControls> controls_;
    QPointer<chrome::TimeBandLayer> timeBand_;
    QPointer<chrome::SignalLabelLayer> signals_;
    QPointer<chrome::Loupe> loupe_;
    bool legendsPaused_ = false;
    bool focusMode_ = false;
    bool painted_ = false;
    QString layoutTheme_;
    bool crosshairInside_ = false;
    chart::ChartPointerEvent lastCrosshair_;
    QHash<QString, std::vector<int>> legendPlots_; // id → indices (plot order) of its shown plots
    std::optional<std::pair<double, double>> hostRatio_;
    std::optional<std::pair<double, double>> userRatio_;
    QTimer layoutTimer_;
    std::vector<QTimer*> restoreTimers_;
};

} // namespace kx
