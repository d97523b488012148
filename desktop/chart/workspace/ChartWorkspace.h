#pragma once
// The chart page's state for one window (ctx.service<kx::ChartWorkspace>()): the single
// chart and the grid slots, the layout, the synchronisation between slots, the watch list,
// loading and saving the workspace, and the indicator and drawing operations of a chart.
// Widgets observe it; it knows no widget.
//
// Charts: index 0 is the single chart and also the first slot of every grid (it is slot 0
// of the stored workspace); indexes 1 … 7 are the other grid slots. "The current chart" is
// chart 0 in the single layout and the active slot in a grid; toolbar actions apply to it.
//
// Loading (start(), and again on every session change): GET /chart/workspace and GET
// /watchlist go out together; answers of an earlier session are dropped. The workspace is
// applied once the settings record is in too: a known `layoutId`, the sync options and
// slot 0's fields when present, slots 1+ as the grid's initial state; without a stored
// workspace the settings' defaultLayoutId, syncOptions and default chart fields apply.
// Then the indicator defaults are merged onto every chart (when their revision rose) and
// only after that feedsReady() turns true, so charts request data once.
//
// Saving: nothing that loading applies is saved. After the first load every change of the
// layout, the sync options or a field of chart 0 re-arms a 2 s timer that POSTs the
// workspace with slot 0 only; every change of a grid slot's market, timeframe, indicators
// or candle colours re-arms that slot's own 2 s timer (PUT /chart/slot/{i}). Chart 0 is
// never saved through the slot call: its fixed grid values would wipe the single chart's
// drawings and mode. A session change drops timers not yet fired (flushPendingSaves()
// sends them first). Settings record: defaultLayoutId on a layout choice, syncOptions on
// a sync toggle, defaultTimeframe on every timeframe choice, mainChartStyle on candle
// colours.
//
// GUI thread only.

#include "core/indicators/IndicatorTypes.h"
#include "desktop/chart/workspace/ChartLayouts.h"
#include "desktop/chart/workspace/WorkspaceState.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QTimer>
#include <array>
#include <functional>
#include <memory>
#include <optional>

namespace kx {

class AppSettingsCache;
class Clock;
class IndicatorSettings;
class WindowContext;
class WorkspaceDto;
class WatchlistItemDto;

// A request to fill the order panel; `seq` grows by one per request.
struct TradeOrderFillRequest {
    QString market;
    double price = 0;
    QString side; // "buy" | "sell"
    quint64 seq = 0;
};

enum class RangeSyncKind { Time, Logical };

class ChartWorkspace : public QObject {
    Q_OBJECT
public:
    explicit ChartWorkspace(WindowContext& ctx);
    ~ChartWorkspace() override;

    // Test hooks: shorter save delays, another clock (ids, screenshot names).
    void setSaveDelays(int workspaceMs, int slotMs);
    void setClock(const Clock* clock);
    // Where favourites live (the market discovery cache). Defaults follow the window's
    // favourites event: `current` answers the last announced list, `init` announces one.
    void setFavoritesHooks(std::function<QStringList()> current,
                           std::function<void(const QStringList&)> init);

    // --- lifecycle ---------------------------------------------------------------------
    // Starts loading and following the session (idempotent).
    void start();
    bool isStarted() const { return m_started; }
    bool isLoaded() const { return m_loaded; }
    bool feedsReady() const { return m_feedsReady; }
    bool chartVisible() const { return m_chartVisible; }
    void setChartVisible(bool visible);
    bool feedsEnabled() const { return m_feedsReady && m_chartVisible; }
    int sessionKey() const { return m_sessionKey; }
    // Sends saves whose timers are running (call before the identity changes).
    void flushPendingSaves();

    // --- layout ------------------------------------------------------------------------
    QString layoutId() const { return m_layoutId; }
    const LayoutDef& layout() const;
    // The slots the layout shows.
    int slotCount() const { return shownSlotCount(layout()); }
    bool isGrid() const { return slotCount() > 1; }
    // Unknown ids are ignored.
    void setLayout(const QString& id);
    // The slot's market, timeframe and indicators become the single chart's; layout "1".
    void showSlotFullView(int slot);
    int activeSlot() const { return m_activeSlot; }
    void setActiveSlot(int slot);
    int currentChartIndex() const { return isGrid() ? m_activeSlot : 0; }

    // --- charts ------------------------------------------------------------------------
    const ChartState& chart(int index) const { return m_charts[clampIndex(index)]; }
    const ChartState& current() const { return chart(currentChartIndex()); }
    // What reaches the engine: without indicators hidden on the chart's timeframe; in focus
    // mode only overlays, marker types and the focused pane.
    QList<indicators::IndicatorConfig> engineIndicators(int index) const;

    // A market chosen in the toolbar or opened from elsewhere: every visible slot with
    // symbol sync, else the current chart.
    void chooseSymbol(const QString& market);
    // A timeframe chosen in the toolbar: every visible slot with interval sync, else the
    // current chart. Saved as defaultTimeframe.
    void chooseTimeframe(const QString& timeframe);
    // One chart only (a slot card's header).
    void setChartSymbol(int index, const QString& market);
    void setChartTimeframe(int index, const QString& timeframe);
    void setChartType(const QString& type);
    void setMode(const QString& mode);
    void setLogScale(bool on);
    void toggleLogScale() { setLogScale(!current().logScale); }
    // Candle colours of the current chart; saved as mainChartStyle.
    void setMainChartStyle(const QJsonObject& style);

    // --- indicators of the current chart --------------------------------------------------
    // Ignored for an unknown type or one already on the chart.
    bool addIndicator(const QString& type);
    // The chart's list replaced by fresh instances of `types` in that order.
    void applyIndicatorTab(const QStringList& types);
    void removeIndicator(const QString& id);
    void removeIndicatorType(const QString& type);
    void toggleIndicatorHidden(const QString& id);
    void duplicateIndicator(const QString& id);
    void reorderIndicator(const QString& fromId, const QString& beforeId);
    void mergeIndicator(const QString& fromId, const QString& intoId);
    void splitIndicatorPane(const QString& id);
    // The bulk dialog's result (or any whole list).
    void setIndicators(const QList<indicators::IndicatorConfig>& list);
    // The settings dialog's "확인": stored as the type's defaults; the instance (or, for a
    // template id, every instance of the type) takes the settings.
    void saveIndicatorSettings(const QString& id, const indicators::IndicatorConfig& edited);
    QString focusedIndicator() const { return m_focusedId; }
    void setFocusedIndicator(const QString& id);

    // --- drawings of the single chart ----------------------------------------------------
    void setDrawings(const QJsonArray& drawings);
    bool canUndo() const { return !m_undo.isEmpty(); }
    bool canRedo() const { return !m_redo.isEmpty(); }
    void undoDrawings();
    void redoDrawings();
    // Empties the list and both stacks.
    void clearDrawings();
    void setDrawingsLocked(bool on);
    void setDrawingsVisible(bool on);

    // --- session-only state -------------------------------------------------------------
    QString tool() const { return m_tool; }
    void setTool(const QString& tool);
    QString magnetMode() const { return m_magnet; }
    void setMagnetMode(const QString& mode);
    bool percentScale() const { return m_percentScale; }
    void setPercentScale(bool on);
    bool gridVisible() const { return m_gridVisible; }
    void setGridVisible(bool on);

    // Alert lines of a market, kept in the preferences document (chart.alertPrices).
    QList<double> alertPrices(const QString& market) const;
    void setAlertPrices(const QString& market, const QList<double>& prices);

    // --- synchronisation in the grid ----------------------------------------------------
    SyncOptions syncOptions() const { return m_sync; }
    void setSyncOptions(const SyncOptions& options);
    // A slot's crosshair moved by the user (time 0: left the chart).
    void slotCrosshairMoved(int slot, qint64 time);
    // A slot's visible range changed (time: seconds; logical: bar indexes).
    void slotRangeChanged(int slot, RangeSyncKind kind, double from, double to);
    // The slot shows the data of its current market and timeframe.
    void slotDataShown(int slot);
    bool slotDataLoaded(int slot) const { return m_dataShown.contains(slot); }

    // --- watch list and orders ----------------------------------------------------------
    QStringList watchlist() const { return m_watchlist; }
    // The list as edited in the watch-list panel (which already told the server); the
    // favourites follow it as they follow the server's list.
    void setWatchlist(const QStringList& symbols);
    void requestOrderFill(const QString& market, double price, const QString& side);
    quint64 lastOrderFillSeq() const { return m_orderSeq; }

signals:
    void loadedChanged();
    void feedsEnabledChanged(bool enabled);
    void layoutChanged(const QString& layoutId);
    void activeSlotChanged(int slot);
    // Any field of the chart changed.
    void chartChanged(int index);
    // Market or timeframe of the chart changed: its data must be reloaded.
    void chartSourceChanged(int index);
    void syncOptionsChanged();
    void sessionStateChanged();
    void drawingsHistoryChanged();
    void watchlistChanged(const QStringList& symbols);
    void crosshairSyncRequested(int slot, qint64 time);
    void rangeSyncRequested(int slot, kx::RangeSyncKind kind, double from, double to);
    void orderFillRequested(const kx::TradeOrderFillRequest& request);
    // The workspace POST and slot PUTs went out (tests and diagnostics).
    void workspaceSaveSent();
    void slotSaveSent(int slot);

private:
    struct LoadState;
    int clampIndex(int index) const { return index < 0 || index >= MAX_CHART_SLOTS ? 0 : index; }
    QString newIndicatorId();
    qint64 nowMs() const;

    void onSessionChanged(int sessionKey);
    void resetToDefaults();
    void beginLoad();
    void tryApplyLoad();
    void applyWorkspace(const WorkspaceDto& ws);
    void readWatchlist(const std::shared_ptr<LoadState>& load);
    void repostFavorites(const std::shared_ptr<LoadState>& load, QStringList remaining);
    void applyWatchlist(const QList<WatchlistItemDto>& items);
    void reconcileIndicatorDefaults(bool duringLoad);
    QStringList indicatorTypeOrder() const;
    indicators::IndicatorConfig normalizeLoaded(const indicators::IndicatorConfig& c) const;

    // Chart mutation: `fn` edits the chart; change signals and saves follow.
    enum Change : unsigned { Plain = 0, Source = 1, SlotSaved = 2 };
    void mutateChart(int index, unsigned change, const std::function<void(ChartState&)>& fn);
    void setIndicatorsOf(int index, QList<indicators::IndicatorConfig> list);
    void touchWorkspace();
    void touchSlot(int index);
    void sendWorkspace();
    void sendSlot(int index);
    void applyLayout(const QString& id);
    void suppressUntilNextFrame(int slot);

    WindowContext& m_ctx;
    AppSettingsCache& m_settings;
    std::unique_ptr<IndicatorSettings> m_indicators;
    const Clock* m_clock;
    std::function<QStringList()> m_favorites;
    std::function<void(const QStringList&)> m_initFavorites;
    QStringList m_announcedFavorites;

    bool m_started = false;
    bool m_loaded = false;
    bool m_feedsReady = false;
    bool m_chartVisible = false;
    int m_sessionKey = 0;
    quint64 m_loadGen = 0;
    std::shared_ptr<LoadState> m_load;
    int m_applying = 0;
    quint64 m_reconciledRevision = 0;

    QString m_layoutId = SINGLE_LAYOUT_ID;
    int m_activeSlot = 0;
    std::array<ChartState, MAX_CHART_SLOTS> m_charts;
    SyncOptions m_sync;
    QStringList m_watchlist;

    QTimer m_saveTimer;
    std::array<QTimer, MAX_CHART_SLOTS> m_slotTimers;

    QString m_focusedId;
    QList<QJsonArray> m_undo;
    QList<QJsonArray> m_redo;
    QString m_tool = QStringLiteral("cursor");
    QString m_magnet = QStringLiteral("off");
    bool m_percentScale = false;
    bool m_gridVisible = true;

    QSet<int> m_dataShown;
    QSet<int> m_justChanged;
    QSet<int> m_suppressed;
    QTimer m_frameTimer;
    QHash<int, std::tuple<RangeSyncKind, double, double>> m_pendingRange;

    quint64 m_idSeq = 0;
    quint64 m_orderSeq = 0;
};

} // namespace kx
