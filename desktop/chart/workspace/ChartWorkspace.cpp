/*
 * Holds the state of the chart slots, the layout and the sync options, loads them once per session
 * and saves changes after a delay. A load gathers the stored workspace, the app settings and the
 * indicator settings, and feeds are declared ready after the last of these has arrived. Chart
 * edits made here pass through mutateChart, which compares, stores, signals and then starts a save
 * timer. Slot 0 doubles as the single chart and is saved with the workspace, while the other slots
 * are saved one by one. Crosshair and range notices from one slot are relayed to the others, with
 * a short suppression that stops echoes.
 */
#include "desktop/chart/workspace/ChartWorkspace.h"

#include "core/indicators/IndicatorNormalize.h"
#include "core/market/Timeframe.h"
#include "core/util/Clock.h"
#include "core/util/Log.h"
#include "desktop/app/StorageKeys.h"
#include "desktop/app/WindowContext.h"
#include "desktop/app/settings/AppSettingsCache.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/backend/WatchlistRequests.h"
#include "desktop/backend/WorkspaceRequests.h"
#include "desktop/indicators/IndicatorListPrefs.h"
#include "desktop/indicators/IndicatorSettings.h"

#include <QPointer>

using namespace Qt::StringLiterals;

namespace kx {

using indicators::IndicatorConfig;

// State of one load, shared by the callbacks of its requests. Each callback compares its own
// pointer with m_load, so an answer that arrives after a session change finds a different object
// there and is dropped.
struct ChartWorkspace::LoadState {
    quint64 generation = 0;
    bool workspaceAnswered = false;
    std::optional<WorkspaceDto> workspace;
    bool settingsReady = false;
    bool watchlistReposted = false;
};

namespace {
constexpr int kDefaultSaveDelayMs = 2000;
// A slot applying a broadcast ignores its own notices until the next frame is painted.
constexpr int kFrameMs = 16;
} // namespace

ChartWorkspace::ChartWorkspace(WindowContext& ctx)
    : QObject(&ctx)
    , m_ctx(ctx)
    , m_settings(ctx.service<AppSettingsCache>())
    , m_clock(&SystemClock::instance())
    , m_watchlist(DEFAULT_WATCHLIST()) {
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(kDefaultSaveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &ChartWorkspace::sendWorkspace);
    // The timer of slot 0 is set up with the rest, but touchSlot sends slot 0 to the workspace
    // timer instead.
    for (int i = 0; i < MAX_CHART_SLOTS; ++i) {
        m_slotTimers[i].setSingleShot(true);
        m_slotTimers[i].setInterval(kDefaultSaveDelayMs);
        connect(&m_slotTimers[i], &QTimer::timeout, this, [this, i] { sendSlot(i); });
    }
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setInterval(kFrameMs);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] { m_suppressed.clear(); });

    // Without hooks from outside, the favourites are whatever was last announced on the event bus,
    // and a new list is published there, so it comes back through the subscription below.
    m_favorites = [this] { return m_announcedFavorites; };
    m_initFavorites = [this](const QStringList& codes) {
        m_ctx.events().publish(events::FAVORITES_CHANGED, codes);
    };
    connect(&ctx.events(), &EventBus::event, this, [this](const QString& name, const QVariant& payload) {
        if (name == events::FAVORITES_CHANGED) m_announcedFavorites = payload.toStringList();
    });
    // Must follow the hook assignments above, because it calls m_favorites, and calling an empty
    // std::function throws.
    resetToDefaults();
}

ChartWorkspace::~ChartWorkspace() = default;

void ChartWorkspace::setSaveDelays(int workspaceMs, int slotMs) {
    m_saveTimer.setInterval(workspaceMs);
    for (QTimer& t : m_slotTimers)
        t.setInterval(slotMs);
}

// The clock is borrowed, not owned, so it must outlive its use here; null goes back to the system
// clock.
void ChartWorkspace::setClock(const Clock* clock) {
    m_clock = clock ? clock : &SystemClock::instance();
}

// An empty function leaves the hook in place as it was, so both hooks stay callable.
void ChartWorkspace::setFavoritesHooks(std::function<QStringList()> current,
                                       std::function<void(const QStringList&)> init) {
    if (current) m_favorites = std::move(current);
    if (init) m_initFavorites = std::move(init);
}

qint64 ChartWorkspace::nowMs() const {
    return m_clock->nowMs();
}

// Builds ids such as "ind_3_1700000000000": a prefix for single or grid, a running number and the
// time in milliseconds. The running number keeps ids apart that are made within the same
// millisecond.
QString ChartWorkspace::newIndicatorId() {
    return (isGrid() ? u"sind_"_s : u"ind_"_s) + QString::number(++m_idSeq) + u'_' + QString::number(nowMs());
}

const LayoutDef& ChartWorkspace::layout() const {
    const LayoutDef* d = findLayout(m_layoutId);
    return d ? *d : LAYOUTS().front();
}

// --- lifecycle ------------------------------------------------------------------------------

void ChartWorkspace::start() {
    if (m_started) return;
    m_started = true;
    m_sessionKey = m_settings.sessionKey();
    m_indicators = std::make_unique<IndicatorSettings>(m_ctx, m_sessionKey, true, this);
    // Before the feeds are ready, a new revision may be the last piece the load waits for.
    // Afterwards it is merged at once while the chart is visible; if the chart is hidden,
    // setChartVisible catches up later.
    connect(m_indicators.get(), &IndicatorSettings::revisionChanged, this, [this](quint64) {
        if (!m_feedsReady) {
            tryApplyLoad();
            return;
        }
        if (m_chartVisible) reconcileIndicatorDefaults(false);
    });
    connect(&m_settings, &AppSettingsCache::sessionChanged, this, &ChartWorkspace::onSessionChanged);
    beginLoad();
}

// The reconcile runs before the feeds signal, so listeners that start feeds already see the
// refreshed indicators. The signal goes out when the combined state changes, not on each change of
// visibility.
void ChartWorkspace::setChartVisible(bool visible) {
    if (m_chartVisible == visible) return;
    const bool before = feedsEnabled();
    m_chartVisible = visible;
    if (visible && m_feedsReady) reconcileIndicatorDefaults(false);
    if (before != feedsEnabled()) emit feedsEnabledChanged(feedsEnabled());
}

// Sends what is still waiting for its delay and leaves idle timers alone. The loop starts at 1
// because chart 0 travels with the workspace save.
void ChartWorkspace::flushPendingSaves() {
    if (m_saveTimer.isActive()) {
        m_saveTimer.stop();
        sendWorkspace();
    }
    for (int i = 1; i < MAX_CHART_SLOTS; ++i) {
        if (!m_slotTimers[i].isActive()) continue;
        m_slotTimers[i].stop();
        sendSlot(i);
    }
}

void ChartWorkspace::onSessionChanged(int sessionKey) {
    m_sessionKey = sessionKey;
    // Pending saves are dropped, not flushed: sent now, they would carry the previous session's
    // charts under the new session.
    m_saveTimer.stop();
    for (QTimer& t : m_slotTimers)
        t.stop();
    const bool wasEnabled = feedsEnabled();
    m_loaded = false;
    m_feedsReady = false;
    if (wasEnabled) emit feedsEnabledChanged(false);
    // The next owner must not see the previous owner's charts while theirs load.
    resetToDefaults();
    m_indicators->setSession(sessionKey, true);
    emit loadedChanged();
    beginLoad();
}

// While m_applying is above zero the touch methods start no save. The signals follow after it has
// dropped again; on a session change m_loaded is already false by then, so listeners reacting to
// them cannot trigger a save of the defaults.
void ChartWorkspace::resetToDefaults() {
    ++m_applying;
    m_layoutId = SINGLE_LAYOUT_ID;
    m_activeSlot = 0;
    m_sync = SyncOptions();
    for (int i = 0; i < MAX_CHART_SLOTS; ++i) {
        m_charts[i] = ChartState();
        // Slots beyond the end of the default list get KRW-BTC.
        m_charts[i].symbol = DEFAULT_WATCHLIST().value(i, u"KRW-BTC"_s);
    }
    m_focusedId.clear();
    m_undo.clear();
    m_redo.clear();
    m_tool = u"cursor"_s;
    m_dataShown.clear();
    m_justChanged.clear();
    m_pendingRange.clear();
    m_watchlist = DEFAULT_WATCHLIST();
    // Favourites are added behind the defaults without duplicates: defaults A, B with favourites
    // B, C give A, B, C.
    for (const QString& f : m_favorites())
        if (!m_watchlist.contains(f)) m_watchlist.append(f);
    // Revisions are compared with this number, so zero lets the next session's first revision
    // above zero be merged.
    m_reconciledRevision = 0;
    --m_applying;
    emit layoutChanged(m_layoutId);
    emit syncOptionsChanged();
    emit watchlistChanged(m_watchlist);
    for (int i = 0; i < MAX_CHART_SLOTS; ++i) {
        emit chartChanged(i);
        emit chartSourceChanged(i);
    }
}

// Starts three reads side by side. m_load is replaced before the first request, so that even an
// answer delivered immediately is recognised as current. The watchlist is applied on its own and
// does not hold back tryApplyLoad.
void ChartWorkspace::beginLoad() {
    auto load = std::make_shared<LoadState>();
    load->generation = ++m_loadGen;
    m_load = load;
    m_ctx.service<WorkspaceRequests>().load(this, [this, load](std::optional<WorkspaceDto> ws) {
        if (load != m_load) return; // an earlier session's answer
        load->workspaceAnswered = true;
        load->workspace = std::move(ws);
        tryApplyLoad();
    });
    readWatchlist(load);
    m_settings.ensureLoaded(this, [this, load](const AppSettingsDto&) {
        if (load != m_load) return;
        load->settingsReady = true;
        tryApplyLoad();
    });
}

// A filled list from the server replaces the local one. An empty one leaves the local list
// standing and, if there are favourites, has them posted and the list read again.
void ChartWorkspace::readWatchlist(const std::shared_ptr<LoadState>& load) {
    m_ctx.service<WatchlistRequests>().watchlist(this, [this, load](QList<WatchlistItemDto> items) {
        if (load != m_load) return;
        if (!items.isEmpty()) {
            applyWatchlist(items);
            return;
        }
        const QStringList local = m_favorites();
        // The flag allows one repost per load. If the server still answers with an empty list
        // after it, the second pass ends here instead of looping.
        if (local.isEmpty() || load->watchlistReposted) return;
        // Favourites kept in this process but unknown to the server (a list emptied
        // elsewhere, or made before the log-in): put them back, then read the list again.
        load->watchlistReposted = true;
        repostFavorites(load, local);
    });
}

// Each call posts the first code and continues with the rest from the answer's callback: for A, B
// it adds A, then B, then reads the list. The result of an add is not examined, so a failed one
// does not stop the chain.
void ChartWorkspace::repostFavorites(const std::shared_ptr<LoadState>& load, QStringList remaining) {
    if (remaining.isEmpty()) {
        readWatchlist(load);
        return;
    }
    // One after another, so the server keeps the favourites' order.
    const QString code = remaining.takeFirst();
    m_ctx.service<WatchlistRequests>().addToWatchlist(code, {}, {}, this, [this, load, remaining](auto) {
        if (load == m_load) repostFavorites(load, remaining);
    });
}

// Sorts by display order and keeps the server's sequence among equals: X, Y, Z with orders 2, 1, 1
// become Y, Z, X. Empty symbols are skipped and a repeated symbol keeps its first place.
void ChartWorkspace::applyWatchlist(const QList<WatchlistItemDto>& items) {
    QList<WatchlistItemDto> sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto& a, const auto& b) { return a.displayOrder() < b.displayOrder(); });
    QStringList codes;
    for (const auto& item : sorted)
        if (!item.symbol().isEmpty() && !codes.contains(item.symbol())) codes.append(item.symbol());
    m_watchlist = codes;
    emit watchlistChanged(m_watchlist);
    m_initFavorites(codes);
}

// An equal list returns early, so a listener that hands the same list back causes no further
// round. This changes the local list and tells the favourites hook; it sends no request itself.
void ChartWorkspace::setWatchlist(const QStringList& symbols) {
    if (symbols == m_watchlist) return;
    m_watchlist = symbols;
    emit watchlistChanged(m_watchlist);
    m_initFavorites(symbols);
}

// Called after each partial answer and works in two stages. The first needs the workspace answer
// and the app settings and runs once, guarded by m_loaded; the second also needs the indicator
// settings and ends the load by setting m_feedsReady. A call that comes too early simply returns.
void ChartWorkspace::tryApplyLoad() {
    const auto load = m_load;
    if (!load || m_feedsReady) return;
    if (!m_loaded) {
        if (!load->workspaceAnswered || !load->settingsReady) return;
        ++m_applying;
        const AppSettingsDto& s = m_settings.cached();
        if (load->workspace) {
            // The sync options of the app settings are the base; applyWorkspace overwrites them if
            // the workspace brings its own.
            m_sync = SyncOptions::fromJson(s.syncOptions());
            applyWorkspace(*load->workspace);
        } else {
            // Without a workspace, chart 0 takes the user's defaults. The other slots take the
            // default timeframe alone and keep the markets given by resetToDefaults.
            if (isKnownLayout(s.defaultLayoutId())) m_layoutId = s.defaultLayoutId();
            m_sync = SyncOptions::fromJson(s.syncOptions());
            ChartState& c = m_charts[0];
            c.symbol = s.defaultSymbol();
            c.timeframe = s.defaultTimeframe();
            c.chartType = s.defaultChartType();
            c.logScale = s.defaultLogScale();
            c.mainChartStyle = s.mainChartStyle();
            for (int i = 1; i < MAX_CHART_SLOTS; ++i)
                m_charts[i].timeframe = s.defaultTimeframe();
        }
        if (m_activeSlot >= slotCount()) m_activeSlot = 0;
        --m_applying;
        // From here on the touch methods work, so a chart change made by a listener of the signals
        // below is saved like a user's edit.
        m_loaded = true;
        emit layoutChanged(m_layoutId);
        emit syncOptionsChanged();
        for (int i = 0; i < MAX_CHART_SLOTS; ++i) {
            emit chartChanged(i);
            emit chartSourceChanged(i);
        }
        emit loadedChanged();
    }
    if (!m_indicators->settingsLoaded()) return;
    // Merged before m_feedsReady is set, so the feeds start with the final indicators and need not
    // be restarted for them.
    reconcileIndicatorDefaults(true);
    m_feedsReady = true;
    if (feedsEnabled()) emit feedsEnabledChanged(true);
}

IndicatorConfig ChartWorkspace::normalizeLoaded(const IndicatorConfig& c) const {
    if (c.type == u"SMA") return indicators::normalizeSmaConfig(c);
    if (c.type == u"IchimokuCloud") return indicators::normalizeIchimokuConfig(c);
    return c;
}

QStringList ChartWorkspace::indicatorTypeOrder() const {
    return IndicatorListPrefs(m_ctx).loadIndicatorListOrder();
}

// Reads field by field over the state already in place, so a missing or unusable field keeps its
// current value. Several fields of a wrong type still produce a single log line at the end. An
// unknown layout id is passed over without counting as an error.
void ChartWorkspace::applyWorkspace(const WorkspaceDto& ws) {
    bool parseError = false;
    const QString layoutId = ws.layoutId();
    if (isKnownLayout(layoutId)) m_layoutId = layoutId;
    if (ws.has(u"syncOptions")) {
        if (ws.value(u"syncOptions").isObject())
            m_sync = SyncOptions::fromJson(ws.syncOptions());
        else
            parseError = true;
    }
    if (ws.has(u"slots") && !ws.value(u"slots").isArray()) parseError = true;
    const QStringList order = indicatorTypeOrder();
    auto readIndicators = [&](const SlotDto& slot, QList<IndicatorConfig>& into) {
        if (!slot.has(u"indicators")) return;
        if (!slot.value(u"indicators").isArray()) {
            parseError = true;
            return;
        }
        // The stored list replaces the slot's indicators as a whole, so an empty array clears
        // them, whereas a missing key leaves them.
        QList<IndicatorConfig> list;
        for (const IndicatorConfig& c : indicatorsFromJson(slot.indicators()))
            list.append(normalizeLoaded(c));
        into = indicators::sortIndicatorsByTypeOrder(list, order);
    };
    // Missing, null and empty values keep the old text without complaint; another type, such as a
    // number, counts as a parse error.
    auto readText = [&](const SlotDto& slot, QStringView key, QString& into) {
        const QJsonValue v = slot.value(key);
        if (v.isString() && !v.toString().isEmpty())
            into = v.toString();
        else if (!v.isUndefined() && !v.isNull() && !v.isString())
            parseError = true;
    };
    auto readFlag = [&](const SlotDto& slot, QStringView key, bool& into) {
        const QJsonValue v = slot.value(key);
        if (v.isBool())
            into = v.toBool();
        else if (!v.isUndefined() && !v.isNull())
            parseError = true;
    };
    auto readStyle = [&](const SlotDto& slot, ChartState& c) {
        const QJsonValue v = slot.value(u"mainChartStyle");
        if (v.isObject()) {
            // Starts from the default style, not from the slot's current one: keys missing in the
            // stored object return to their defaults, and unknown keys or values that are not
            // strings are dropped.
            QJsonObject style = DEFAULT_MAIN_CHART_STYLE();
            const QJsonObject stored = v.toObject();
            for (auto it = stored.begin(); it != stored.end(); ++it)
                if (it.value().isString() && style.contains(it.key())) style.insert(it.key(), it.value());
            c.mainChartStyle = style;
        }
    };
    for (const SlotDto& slot : ws.slotList()) {
        const int index = slot.slotIndex();
        // Entries outside the slot range are skipped. If two entries name the same slot, the later
        // one overwrites the fields it carries.
        if (index < 0 || index >= MAX_CHART_SLOTS) continue;
        ChartState& c = m_charts[index];
        readText(slot, u"symbol", c.symbol);
        readText(slot, u"timeframe", c.timeframe);
        if (!timeframeFromCode(c.timeframe)) c.timeframe = u"1D"_s;
        readIndicators(slot, c.indicators);
        readStyle(slot, c);
        // The fields below are restored for chart 0 alone; other slots carry market, timeframe,
        // indicators and style.
        if (index != 0) continue;
        readText(slot, u"chartType", c.chartType);
        readText(slot, u"mode", c.mode);
        if (c.mode != u"chart" && c.mode != u"trading") c.mode = u"chart"_s;
        readFlag(slot, u"logScale", c.logScale);
        readFlag(slot, u"drawingsLocked", c.drawingsLocked);
        readFlag(slot, u"drawingsVisible", c.drawingsVisible);
        if (slot.has(u"drawings")) {
            if (slot.value(u"drawings").isArray())
                c.drawings = slot.drawings();
            else
                parseError = true;
        }
    }
    if (parseError) logWarn("DB load", u"parse error"_s);
}

// Merges the default indicators into the charts once per revision: after revision 5 was handled,
// another call with 5 does nothing and 6 runs again. This lets the load, the settings signal and
// the visibility change all call it freely.
void ChartWorkspace::reconcileIndicatorDefaults(bool duringLoad) {
    if (!m_indicators || !m_indicators->settingsLoaded()) return;
    const quint64 revision = m_indicators->settingsRevision();
    if (revision <= m_reconciledRevision) return;
    // Recorded before the skip test, so a skipped revision counts as handled and is not merged by
    // a later call.
    m_reconciledRevision = revision;
    if (!duringLoad && m_indicators->cache().consumeSkipNextChartDefaultsSync()) return;
    const auto& defaults = m_indicators->defaults();
    for (int i = 0; i < MAX_CHART_SLOTS; ++i) {
        const auto merged =
            indicators::mergeGlobalDefaultsOntoChartIndicators(m_charts[i].indicators, defaults);
        if (!indicators::chartIndicatorsNeedDefaultsRefresh(m_charts[i].indicators, merged)) continue;
        if (duringLoad) {
            // Part of the loaded state: applied without a save and before any data request.
            m_charts[i].indicators = merged;
            emit chartChanged(i);
        } else {
            setIndicatorsOf(i, merged);
        }
    }
}

// --- saving ---------------------------------------------------------------------------------

void ChartWorkspace::touchWorkspace() {
    if (!m_loaded || m_applying > 0) return;
    m_saveTimer.start();
}

void ChartWorkspace::touchSlot(int index) {
    if (!m_loaded || m_applying > 0) return;
    if (index == 0) {
        touchWorkspace();
        return;
    }
    m_slotTimers[index].start();
}

// Reads the state when the timer fires, not when the edit was made, so the newest values go out.
// Chart 0 is the one slot in the body.
void ChartWorkspace::sendWorkspace() {
    m_ctx.service<WorkspaceRequests>().save(m_layoutId, m_sync.toJson(),
                                            {SlotDto(singleChartSlotJson(m_charts[0]))}, this,
                                            [](std::optional<WorkspaceDto>) {});
    emit workspaceSaveSent();
}

void ChartWorkspace::sendSlot(int index) {
    BackendRequest req;
    req.method = "PUT";
    req.json = gridSlotSaveBody(index, m_charts[index]);
    // The throwing form, because a failed slot save is logged (the workspace save stays quiet).
    m_ctx.service<BackendClient>().requestOrThrow(u"/chart/slot/"_s + QString::number(index), std::move(req),
                                                  this, [](const BackendResult& r) {
                                                      if (!r) logWarn("ChartSlot", u"saveSlot failed"_s);
                                                  });
    // Emitted once the request has been handed over, so it says nothing about success.
    emit slotSaveSent(index);
}

// --- layout ---------------------------------------------------------------------------------

void ChartWorkspace::setLayout(const QString& id) {
    if (!isKnownLayout(id) || id == m_layoutId) return;
    const bool wasGrid = isGrid();
    const int newCount = shownSlotCount(*findLayout(id));
    if (!wasGrid && newCount > 1) {
        // Chart 0 is the single chart, so slot 0 already shows its market, timeframe and
        // indicators; it becomes the active slot.
        m_activeSlot = 0;
    } else if (wasGrid && newCount == 1 && m_activeSlot != 0) {
        const ChartState from = m_charts[m_activeSlot];
        mutateChart(0, Source, [&](ChartState& c) {
            c.symbol = from.symbol;
            c.timeframe = from.timeframe;
            c.indicators = from.indicators;
        });
    }
    if (m_activeSlot >= newCount) m_activeSlot = 0;
    applyLayout(id);
}

// The new id is stored before the signals, so listeners that ask for the layout see the new one.
// activeSlotChanged is sent even if the slot is the same, because callers may have moved
// m_activeSlot silently.
void ChartWorkspace::applyLayout(const QString& id) {
    m_layoutId = id;
    m_focusedId.clear();
    emit layoutChanged(id);
    emit activeSlotChanged(m_activeSlot);
    if (m_loaded && m_applying == 0) m_settings.save({{u"defaultLayoutId"_s, id}});
    touchWorkspace();
}

// The slot is made active without a signal first, since setLayout copies the active slot into
// chart 0 and applyLayout then announces the result.
void ChartWorkspace::showSlotFullView(int slot) {
    if (slot < 0 || slot >= slotCount()) return;
    m_activeSlot = slot;
    if (!isGrid()) return;
    setLayout(SINGLE_LAYOUT_ID);
}

void ChartWorkspace::setActiveSlot(int slot) {
    if (slot < 0 || slot >= slotCount() || slot == m_activeSlot) return;
    m_activeSlot = slot;
    m_focusedId.clear();
    emit activeSlotChanged(slot);
}

// --- chart fields ---------------------------------------------------------------------------

void ChartWorkspace::mutateChart(int index, unsigned change, const std::function<void(ChartState&)>& fn) {
    index = clampIndex(index);
    ChartState next = m_charts[index];
    fn(next);
    if (next == m_charts[index]) return;
    const bool sourceChanged =
        next.symbol != m_charts[index].symbol || next.timeframe != m_charts[index].timeframe;
    // The fields that cause a save for slots other than 0. A change of the chart type in slot 2,
    // for example, is shown but starts no save.
    const bool slotField = sourceChanged || next.indicators != m_charts[index].indicators ||
                           next.mainChartStyle != m_charts[index].mainChartStyle;
    m_charts[index] = std::move(next);
    // The bars on screen no longer belong to this chart. Cleared before the signals, so range
    // notices raised by listeners are already ignored, and a range waiting for the old bars is not
    // applied to the new ones.
    if (sourceChanged) {
        m_dataShown.remove(index);
        m_justChanged.insert(index);
        m_pendingRange.remove(index);
    }
    emit chartChanged(index);
    if (sourceChanged || (change & Source)) emit chartSourceChanged(index);
    if (index == 0)
        touchWorkspace();
    else if (slotField)
        touchSlot(index);
}

// Input such as " krw-eth " becomes "KRW-ETH". With symbol sync on in a grid, each shown slot gets
// the market; otherwise the current chart does.
void ChartWorkspace::chooseSymbol(const QString& market) {
    const QString code = market.trimmed().toUpper();
    if (code.isEmpty()) return;
    if (isGrid() && m_sync.symbol) {
        for (int i = 0; i < slotCount(); ++i)
            setChartSymbol(i, code);
        return;
    }
    setChartSymbol(currentChartIndex(), code);
}

void ChartWorkspace::chooseTimeframe(const QString& timeframe) {
    if (!timeframeFromCode(timeframe)) return;
    if (isGrid() && m_sync.interval) {
        for (int i = 0; i < slotCount(); ++i)
            mutateChart(i, Source, [&](ChartState& c) { c.timeframe = timeframe; });
    } else {
        mutateChart(currentChartIndex(), Source, [&](ChartState& c) { c.timeframe = timeframe; });
    }
    if (m_loaded) m_settings.save({{u"defaultTimeframe"_s, timeframe}});
}

void ChartWorkspace::setChartSymbol(int index, const QString& market) {
    const QString code = market.trimmed().toUpper();
    if (code.isEmpty()) return;
    mutateChart(index, Source, [&](ChartState& c) { c.symbol = code; });
}

// Changes this one chart even when interval sync is on, unlike chooseTimeframe, yet it also stores
// the timeframe as the user's default.
void ChartWorkspace::setChartTimeframe(int index, const QString& timeframe) {
    if (!timeframeFromCode(timeframe)) return;
    mutateChart(index, Source, [&](ChartState& c) { c.timeframe = timeframe; });
    if (m_loaded) m_settings.save({{u"defaultTimeframe"_s, timeframe}});
}

void ChartWorkspace::setChartType(const QString& type) {
    static const QStringList types{u"candlestick"_s, u"bar"_s, u"line"_s, u"area"_s, u"baseline"_s};
    if (!types.contains(type)) return;
    mutateChart(currentChartIndex(), Plain, [&](ChartState& c) { c.chartType = type; });
}

// The mode belongs to chart 0, whichever slot is active.
void ChartWorkspace::setMode(const QString& mode) {
    if (mode != u"chart" && mode != u"trading") return;
    mutateChart(0, Plain, [&](ChartState& c) { c.mode = mode; });
    // Leaving the trading view puts the drawing tool away, except the two view tools.
    if (mode == u"chart" && m_tool != u"zoom" && m_tool != u"magnifier") setTool(u"cursor"_s);
}

void ChartWorkspace::setLogScale(bool on) {
    mutateChart(currentChartIndex(), Plain, [&](ChartState& c) { c.logScale = on; });
}

// Lays the given keys over the current style, dropping unknown keys and values that are not
// strings. The complete merged style is then stored as the user's default.
void ChartWorkspace::setMainChartStyle(const QJsonObject& style) {
    QJsonObject merged = current().mainChartStyle;
    for (auto it = style.begin(); it != style.end(); ++it)
        if (it.value().isString() && merged.contains(it.key())) merged.insert(it.key(), it.value());
    mutateChart(currentChartIndex(), Plain, [&](ChartState& c) { c.mainChartStyle = merged; });
    if (m_loaded) m_settings.save({{u"mainChartStyle"_s, merged}});
}

// --- synchronisation ------------------------------------------------------------------------

void ChartWorkspace::setSyncOptions(const SyncOptions& options) {
    if (options == m_sync) return;
    m_sync = options;
    emit syncOptionsChanged();
    if (m_loaded) m_settings.save({{u"syncOptions"_s, m_sync.toJson()}});
    touchWorkspace();
}

// All suppressed slots share one timer, and each call restarts it. During a stream of moves less
// than a frame apart, the set therefore stays filled until the stream pauses.
void ChartWorkspace::suppressUntilNextFrame(int slot) {
    m_suppressed.insert(slot);
    m_frameTimer.start();
}

void ChartWorkspace::slotCrosshairMoved(int slot, qint64 time) {
    if (!isGrid() || !m_sync.crosshair || slot < 0 || slot >= slotCount()) return;
    // A crosshair we placed ourselves reports back; sending it on would echo between slots.
    if (m_suppressed.contains(slot)) return;
    for (int j = 0; j < slotCount(); ++j) {
        if (j == slot) continue;
        // Marked before the signal, because the receiver may report its new crosshair back within
        // the emit.
        suppressUntilNextFrame(j);
        emit crosshairSyncRequested(j, time);
    }
}

void ChartWorkspace::slotRangeChanged(int slot, RangeSyncKind kind, double from, double to) {
    if (!isGrid() || slot < 0 || slot >= slotCount()) return;
    if (kind == RangeSyncKind::Time ? !m_sync.time : !m_sync.dateRange) return;
    // A slot passes its range on when it shows data of its present source. Otherwise the range it
    // takes on while switching market or timeframe would move the other slots.
    if (m_suppressed.contains(slot) || m_justChanged.contains(slot) || !m_dataShown.contains(slot)) return;
    for (int j = 0; j < slotCount(); ++j) {
        if (j == slot) continue;
        if (!m_dataShown.contains(j)) {
            // A slot still without data gets the range later from slotDataShown; a newer range
            // replaces the one waiting.
            m_pendingRange.insert(j, {kind, from, to});
            continue;
        }
        suppressUntilNextFrame(j);
        emit rangeSyncRequested(j, kind, from, to);
    }
}

// Ends the waiting state set by mutateChart and applies a range held back meanwhile. The values
// are copied out before the entry is erased, and the slot is suppressed first so that it does not
// send the range on.
void ChartWorkspace::slotDataShown(int slot) {
    if (slot < 0 || slot >= MAX_CHART_SLOTS) return;
    m_dataShown.insert(slot);
    m_justChanged.remove(slot);
    const auto it = m_pendingRange.find(slot);
    if (it == m_pendingRange.end()) return;
    const auto [kind, from, to] = it.value();
    m_pendingRange.erase(it);
    suppressUntilNextFrame(slot);
    emit rangeSyncRequested(slot, kind, from, to);
}

// --- orders ---------------------------------------------------------------------------------

void ChartWorkspace::requestOrderFill(const QString& market, double price, const QString& side) {
    // Written as a negated comparison so that NaN is refused along with zero and negative prices.
    if (market.isEmpty() || !(price > 0) || (side != u"buy" && side != u"sell")) return;
    if (isGrid()) setChartSymbol(m_activeSlot, market);
    // The running number makes two clicks on the same price and side distinct requests.
    emit orderFillRequested(TradeOrderFillRequest{market, price, side, ++m_orderSeq});
}

} // namespace kx
