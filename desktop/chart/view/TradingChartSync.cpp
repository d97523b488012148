// TradingChart: keeping the engine in step with the props — full reloads, indicator
// changes, covers, pane layout, viewport and the recovery passes.
#include "core/market/MarketCodes.h"
#include "desktop/chart/chrome/ChartChrome.h"
#include "desktop/chart/history/HistoryLoader.h"
#include "desktop/chart/plotting/IndicatorPlotter.h"
#include "desktop/chart/plotting/OverlayState.h"
#include "desktop/chart/view/TradingChart.h"
#include "desktop/chart/view/ViewOverlays.h"
#include "desktop/indicators/PaneOperations.h"
#include "desktop/market/realtime/ChartRealtimeData.h"

#include <QLabel>
#include <QScrollArea>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace kx {

using namespace Qt::StringLiterals;
using indicators::IndicatorConfig;

namespace {
// Used only when the props bring no displayCountResolver.
constexpr int kDefaultDisplayCount = 200;
constexpr int kIchimokuFutureBars = 28;
constexpr int kMinWrapperHeight = 80;
constexpr int kMaxLayoutRetries = 30;
constexpr int kMaxIndicatorReloads = 4;
constexpr int kMaxRecoveries = 6;
constexpr int kFrameMs = 16;
const int kRecoveryDelays[] = {300, 700, 1400, 2500};
const int kSafetyDelays[] = {600, 1200, 2500, 4000};
} // namespace

// Merges all requests made before the event loop runs again into one sync(). The flag is cleared
// before the call, so a request made during sync() queues a new run.
void TradingChart::scheduleSync() {
    if (syncQueued_) return;
    syncQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        syncQueued_ = false;
        sync();
    });
}

// A barsMarket that differs from the market means the bars still belong to another market; an
// empty one is accepted.
bool TradingChart::barsUsable() const {
    return props_.bars.size() >= 2 && (props_.barsMarket.isEmpty() || props_.barsMarket == props_.market);
}

// Works on a copy, so props_ keeps the user's own hidden flags. A group without an entry in
// sessionGroups_ counts as on.
QList<IndicatorConfig> TradingChart::effectiveIndicators() const {
    QList<IndicatorConfig> out = props_.indicators;
    // A session switch that is off hides its group's indicators as if the user had.
    for (auto& c : out) {
        const QString group = overlayGroupOf(c.type);
        if (!group.isEmpty() && !sessionGroups_.value(group, true)) c.hidden = true;
    }
    return out;
}

void TradingChart::setBusy(Busy b) {
    busy_ = b;
}

// Compares the props with the loaded* fields and starts at most one asynchronous operation per
// run. While one is running, the request is only noted in syncAgain_, and the end of that
// operation schedules another run.
void TradingChart::sync() {
    if (!pageVisible_) return;
    if (busy_ != Busy::None) {
        syncAgain_ = true;
        return;
    }
    syncAgain_ = false;
    if (!barsUsable()) {
        updateLoadingText();
        return;
    }
    const QString barsKey = chartBarsKey(props_.market, props_.bars);
    // Adopting the key here avoids a full reload when the props merely catch up with bars the
    // chart already holds.
    if (loadedValid_ && chart_->hasMainSeries() && barsKey != loadedBarsKey_ &&
        barsKey == chartBarsKey(props_.market, chart_->rawBars()))
        loadedBarsKey_ = barsKey; // ticks or a history prepend already put these bars on the chart
    if (!loadedValid_ || !chart_->hasMainSeries() || props_.market != loadedMarket_ ||
        props_.timeframe != loadedTimeframe_ || barsKey != loadedBarsKey_ ||
        props_.chartType != loadedType_) {
        startFullReload();
        return;
    }
    // Theme and log scale are applied at once and do not return, so indicator changes are still
    // handled in the same run.
    if (props_.theme != loadedTheme_) {
        chart_->setTheme(props_.theme);
        loadedTheme_ = props_.theme;
        applySettingsToChart();
    }
    if (props_.logScale != loadedLog_) {
        chart_->setLogScale(props_.logScale);
        loadedLog_ = props_.logScale;
    }

    const QList<IndicatorConfig> list = effectiveIndicators();
    const IndicatorChangePlan plan = planIndicatorChange(loadedIndicators_, list);
    if (plan.action != IndicatorChangeAction::None) {
        applyIndicatorChange(plan, list);
        return;
    }
    // Keys unchanged but fewer drawn than configured: a pass lost some on the way.
    const QStringList missing = missingIndicatorIds();
    if (missing.isEmpty()) return;
    IndicatorChangePlan repair;
    // Stale indicators on the chart need the covered reload of the whole set; otherwise adding the
    // missing ones is enough. A repair that fails does not loop, since endIndicatorChange() queues
    // a sync only if one was requested meanwhile.
    if (indicators::chartHasStaleIndicators(plotter_->indicatorIds(), list)) {
        repair.action = IndicatorChangeAction::CoverReload;
    } else {
        repair.action = IndicatorChangeAction::Add;
        repair.added = missing;
    }
    applyIndicatorChange(repair, list);
}

// Measures against loadedIndicators_, the set last handed to the plotter, and not against the
// props. Hidden indicators are not expected on the chart.
QStringList TradingChart::missingIndicatorIds() const {
    const QStringList drawn = plotter_->indicatorIds();
    const QSet<QString> have(drawn.begin(), drawn.end());
    QStringList missing;
    for (const auto& c : loadedIndicators_)
        if (!c.isHidden() && !have.contains(c.id)) missing.append(c.id);
    return missing;
}

// ---------------------------------------------------------------- full reload

void TradingChart::startFullReload() {
    setBusy(Busy::FullReload);
    // A new number voids the continuations of earlier operations, which compare their own number
    // with op_ before they run.
    const quint64 op = ++op_;
    ++fullPasses_;
    recoveryTries_ = 0;
    // Must be read before loadedValid_ is set below. clearForMarketChange() clears that flag, so
    // the start layouts also apply to the first load after a market change.
    const bool firstLoad = !loadedValid_;

    // Recorded before the work starts, so props that change during the reload show up as a
    // difference in the next sync().
    loadedMarket_ = props_.market;
    loadedTimeframe_ = props_.timeframe;
    loadedBarsKey_ = chartBarsKey(props_.market, props_.bars);
    loadedType_ = props_.chartType;
    loadedTheme_ = props_.theme;
    loadedLog_ = props_.logScale;
    loadedIndicators_ = effectiveIndicators();
    loadedValid_ = true;

    chart_->setData(props_.bars, props_.chartType, props_.theme);
    chart_->setLogScale(props_.logScale);
    applySettingsToChart();
    if (firstLoad) {
        if (props_.indicatorOnly)
            chart_->applyAuxIndicatorOnlyLayout();
        else if (props_.candleOnlyAtStart)
            chart_->applyCandleOnlyLayout();
    }
    plotter_->setChartContext(props_.market, props_.timeframe);
    // The candles go on screen now: the indicator steps that follow keep the event loop
    // busy with posted work, which would hold back the widget's low-priority repaint.
    layoutPanes();
    if (chart_->widget()->isVisible()) {
        chart_->widget()->repaint();
        markPainted();
    }
    // Forgets the last viewport, so the next applyViewport() cannot skip its work on account of
    // values from the previous data.
    viewportCount_ = viewportWidth_ = viewportFuture_ = -1;
    viewportCenter_.reset();
    plotter_->addIndicatorsBatch(indicators::sortIndicatorsForPaneLoad(loadedIndicators_));
    whenPlotterSettled(op, [this, op] { fullPassIndicatorsLoaded(op, 0); });
}

// Reloads the indicators while some are missing, with tries running from 0 to 3, so four times at
// most. After that the pass finishes without them and leaves the rest to recoveryCheck().
void TradingChart::fullPassIndicatorsLoaded(quint64 op, int tries) {
    if (!missingIndicatorIds().isEmpty() && tries < kMaxIndicatorReloads) {
        plotter_->reloadIndicatorsOnly(indicators::sortIndicatorsForPaneLoad(loadedIndicators_));
        whenPlotterSettled(op, [this, op, tries] { fullPassIndicatorsLoaded(op, tries + 1); });
        return;
    }
    afterFrames(op, [this, op] { finishFullPass(op); });
}

void TradingChart::finishFullPass(quint64 op) {
    if (op != op_) return;
    layoutPanes();
    applyViewport(true);
    // Set before the signal and before the held-back live data is flushed, so both find the
    // candles marked as ready.
    candlesReady_ = true;
    emit candlesReady();
    flushPendingLive();
    // A chart that was never on screen (hidden page, no paint yet) still counts as painted
    // once its candles exist, so ticks and hosts waiting for it go on.
    markPainted();
    if (!feed_) dataLoading_ = false;
    updateLoadingText();
    emit dataLoaded();
    scheduleRecoveryChecks();
    if (chrome_) chrome_->refresh();
    // Released last: a sync() triggered by one of the signals above only sets syncAgain_ and
    // cannot start a new operation in the middle of this one.
    setBusy(Busy::None);
    if (syncAgain_) scheduleSync();
}

// ---------------------------------------------------------------- indicator changes

void TradingChart::applyIndicatorChange(const IndicatorChangePlan& plan, const QList<IndicatorConfig>& list) {
    setBusy(Busy::IndicatorChange);
    const quint64 op = ++op_;
    lastAction_ = plan.action;
    // Holds pointers into the caller's list, so it must not be used in the deferred continuation
    // below, which runs after that list may be gone.
    QHash<QString, const IndicatorConfig*> byId;
    for (const auto& c : list)
        byId.insert(c.id, &c);
    // Keeps the order of the configured list, whatever the order of the ids.
    auto configsOf = [&](const QStringList& ids) {
        QList<IndicatorConfig> out;
        for (const auto& c : list)
            if (ids.contains(c.id)) out.append(c);
        return out;
    };
    // Set before the plotter starts, so missingIndicatorIds() already measures against the new
    // set.
    loadedIndicators_ = list;

    if (plan.action == IndicatorChangeAction::CoverReload) {
        coverReload(list);
        return;
    }
    // Read before the plotter changes anything; the continuation puts it back after a removal.
    const auto range = chart_->getVisibleLogicalRange();
    switch (plan.action) {
    case IndicatorChangeAction::Remove:
        plotter_->removeIndicators(plan.removed);
        break;
    case IndicatorChangeAction::RemoveThenAdd:
        plotter_->removeIndicators(plan.removed);
        plotter_->addIndicatorsBatch(configsOf(plan.added));
        break;
    case IndicatorChangeAction::Add:
        plotter_->addIndicatorsBatch(configsOf(plan.added));
        break;
    case IndicatorChangeAction::ParamsInPlace:
        // The legends keep their text while the values are swapped under them.
        if (chrome_) chrome_->setLegendsPaused(true);
        plotter_->refreshIndicatorParamsInPlace(configsOf(plan.paramsChanged));
        break;
    default:
        break;
    }
    // Looks of the indicators that stayed are applied in place in every path.
    for (const auto& id : plan.styleChanged)
        if (!plan.paramsChanged.contains(id))
            if (const auto* c = byId.value(id)) plotter_->applyIndicatorStyle(*c);
    // Runs after the styles have been applied, and only if at least one changed.
    if (!plan.styleChanged.isEmpty()) plotter_->repairDualLineSeries();

    // Only the paths that remove indicators restore the old range; adding or changing parameters
    // leaves the range as it stands after the plotter's work.
    const bool keepRange =
        plan.action == IndicatorChangeAction::Remove || plan.action == IndicatorChangeAction::RemoveThenAdd;
    whenPlotterSettled(op, [this, range, keepRange] {
        layoutPanes();
        if (keepRange && range) chart_->applyVisibleLogicalRange(*range);
        endIndicatorChange();
    });
}

// Goes on under the operation number its caller has just taken, so it reads op_ without raising
// it.
void TradingChart::coverReload(const QList<IndicatorConfig>& list) {
    const quint64 op = op_;
    ++coverReloads_;
    const auto range = chart_->getVisibleLogicalRange();
    // The cover hides the indicator area: everything below the candle and volume panes.
    const auto panes = chart_->getPaneLayouts();
    double top = 0;
    for (const auto& p : panes)
        if (p.paneIndex < chart_->firstIndicatorPane()) top = std::max(top, p.top + p.height);
    // Falls back to 60 % of the host when no pane above the indicators was found or less than
    // about 8 px would be covered: a host 600 px high gets a cover from 360 down.
    if (top <= 0 || top >= host_->height() - 8) top = host_->height() * 0.6;
    cover_->showOver(QRect(0, int(top), host_->width(), host_->height() - int(top)));
    plotter_->reloadIndicatorsOnly(indicators::sortIndicatorsForPaneLoad(list));
    // Layout and range are restored while the cover is still opaque, so the panes do not visibly
    // jump.
    whenPlotterSettled(op, [this, range] {
        layoutPanes();
        if (range) chart_->applyVisibleLogicalRange(*range);
        cover_->fadeOut();
        endIndicatorChange();
    });
}

// Common end of applyIndicatorChange(), coverReload() and the recovery reload. Each of them must
// reach it, or busy_ stays set and every later sync() is put off.
void TradingChart::endIndicatorChange() {
    if (chrome_) {
        chrome_->setLegendsPaused(false);
        chrome_->refresh();
    }
    setBusy(Busy::None);
    if (syncAgain_) scheduleSync();
}

// ---------------------------------------------------------------- waiting

void TradingChart::whenPlotterSettled(quint64 op, std::function<void()> next) {
    // The number is compared when the continuation runs, not when it is queued. A voided
    // continuation does nothing at all, not even reset busy_, so whoever raises op_ must also take
    // care of busy_.
    auto run = [this, op, next = std::move(next)] {
        if (op == op_) next();
    };
    // An idle plotter may send no further signal, so the call is posted. Either way, next() does
    // not run inside this function and callers can finish their own work first.
    if (!plotter_->isBusy()) {
        QTimer::singleShot(0, this, run);
        return;
    }
    // Single-shot, so that later plotter work does not run the same continuation again.
    connect(plotter_.get(), &IndicatorPlotter::settled, this, run, Qt::SingleShotConnection);
}

// Runs next() after at least 32 ms, unless another operation has started by then.
void TradingChart::afterFrames(quint64 op, std::function<void()> next) {
    // Two display frames: the widget has laid out and painted the new data by then.
    QTimer::singleShot(kFrameMs, this, [this, op, next = std::move(next)] {
        QTimer::singleShot(kFrameMs, this, [this, op, next] {
            if (op == op_) next();
        });
    });
}

// ---------------------------------------------------------------- recovery and safety passes

void TradingChart::scheduleRecoveryChecks() {
    // Destroying the old timers stops them, so checks from an earlier pass do not pile up.
    recoveryTimers_.clear();
    // Each timer remembers its pass, and recoveryCheck() ignores it once another full reload has
    // begun.
    const quint64 pass = fullPasses_;
    for (int delay : kRecoveryDelays) {
        auto t = std::make_unique<QTimer>();
        t->setSingleShot(true);
        t->setInterval(delay);
        connect(t.get(), &QTimer::timeout, this, [this, pass] { recoveryCheck(pass); });
        t->start();
        recoveryTimers_.push_back(std::move(t));
    }
}

// Looks at the chart again at 0.3, 0.7, 1.4 and 2.5 s after a full pass. Missing indicators are
// reloaded first; if there are none, or the tries are used up, only layout and viewport are
// refreshed.
void TradingChart::recoveryCheck(quint64 pass) {
    if (quint64(fullPasses_) != pass || busy_ != Busy::None || !pageVisible_ || !chart_->hasMainSeries())
        return;
    if (!missingIndicatorIds().isEmpty() && recoveryTries_ < kMaxRecoveries) {
        ++recoveryTries_;
        // Marks the reload as an operation of its own, so a sync() in the meantime waits for
        // endIndicatorChange().
        setBusy(Busy::IndicatorChange);
        const quint64 op = ++op_;
        plotter_->reloadIndicatorsOnly(indicators::sortIndicatorsForPaneLoad(loadedIndicators_));
        whenPlotterSettled(op, [this] {
            layoutPanes();
            applyViewport(false);
            endIndicatorChange();
        });
        return;
    }
    if (scroll_->viewport()->height() >= kMinWrapperHeight) {
        layoutPanes();
        // A price axis squeezed to nothing or far from the last close is set up again.
        applyViewport(chart_->isMainPriceScaleLikelyCorrupt());
    }
}

// Repeats layout and viewport after a market change, whether or not a full pass has finished. The
// unforced applyViewport() leaves the range alone if its inputs are unchanged.
void TradingChart::scheduleSafetyPasses() {
    safetyTimers_.clear();
    for (int delay : kSafetyDelays) {
        auto t = std::make_unique<QTimer>();
        t->setSingleShot(true);
        t->setInterval(delay);
        connect(t.get(), &QTimer::timeout, this, [this] {
            if (busy_ == Busy::FullReload || !chart_->hasMainSeries() || !pageVisible_) return;
            layoutPanes();
            applyViewport(false);
        });
        t->start();
        safetyTimers_.push_back(std::move(t));
    }
}

void TradingChart::clearForMarketChange() {
    ++op_; // every continuation of the old market's work is void
    // The voided continuations would have released this, so it has to be done here or the new
    // market would never be loaded.
    busy_ = Busy::None;
    chart_->clearForSymbolChange();
    plotter_->setChartContext(props_.market, props_.timeframe);
    gate_.setMarket(props_.market);
    gate_.reset(); // a timeframe change also waits for the new candles
    if (history_) history_->setSource(props_.market, props_.timeframe, isUpbitMarket(props_.market));
    candlesReady_ = false;
    painted_ = false;
    dataLoading_ = true;
    // Makes the next sync() with usable bars start a full reload.
    loadedValid_ = false;
    loadedIndicators_.clear();
    // fullPasses_ does not change here, so the pass check alone would not stop timers left from
    // the old market.
    recoveryTimers_.clear();
    // The continuation that would have faded the cover out has just been voided.
    cover_->hide();
    if (orderMenu_) orderMenu_->close();
    updateLoadingText();
    scheduleSafetyPasses();
}

// ---------------------------------------------------------------- layout and viewport

void TradingChart::layoutPanes() {
    if (!chart_->hasMainSeries()) return;
    const int avail = scroll_->viewport()->height();
    const int width = scroll_->viewport()->width();
    // The viewport may not have its real size yet. The layout is tried again up to 30 times, and
    // the first one that succeeds resets the count.
    if (avail < kMinWrapperHeight) {
        if (layoutRetries_ < kMaxLayoutRetries) {
            ++layoutRetries_;
            layoutRetry_.start();
        }
        return;
    }
    layoutRetries_ = 0;
    const int required = chart_->resetPaneHeights(avail);
    // With 500 px available and 620 required, the host becomes 620 high and the scroll area
    // scrolls; with clampPaneHeight it stays at 500.
    const int height = props_.clampPaneHeight ? avail : std::max(avail, required);
    // A resize to the same size would trigger nothing, so in that case the heights are set
    // directly.
    if (host_->size() != QSize(width, height))
        host_->resize(width, height); // the chart follows its host and re-distributes its panes
    else
        chart_->resetPaneHeights(height);
    chart_->notifyPaneLayoutChanged();
}

// Falls back to the host width less the price scale while pane 0 has no geometry.
int TradingChart::plotWidth() const {
    if (const auto* g = chart_->model().paneGeometry(0)) return int(g->plot.width());
    return std::max(0, host_->width() - int(chart_->getPriceScaleWidth(0)));
}

// Without force it returns early if the inputs are unchanged and the width differs by at most 4
// px, so repeated passes do not undo the user's panning or zooming.
void TradingChart::applyViewport(bool force) {
    if (!chart_->hasMainSeries()) return;
    const int width = plotWidth();
    const bool sameWidth = viewportWidth_ >= 0 && std::abs(width - viewportWidth_) <= 4;
    if (props_.centerOnTime) {
        if (!force && sameWidth && viewportCenter_ == props_.centerOnTime) return;
        const BarList& bars = chart_->rawBars();
        // Finds the bar nearest to the time; the bars must be in ascending order. For bars at 100,
        // 200 and 300, a time of 140 finds 200 first and steps back to 100, as 40 is less than 60.
        // A tie at 150 stays on 200, and a time past the end gives the last bar.
        const auto it = std::lower_bound(bars.begin(), bars.end(), *props_.centerOnTime,
                                         [](const OHLCVBar& b, qint64 t) { return qint64(b.time) < t; });
        int index = int(it - bars.begin());
        if (it == bars.end() || (it != bars.begin() && *props_.centerOnTime - qint64(std::prev(it)->time) <
                                                           qint64(it->time) - *props_.centerOnTime))
            index = std::max(0, index - 1);
        // At least two bars are shown: index 100 with 60 visible bars gives the range 70 to 130.
        const double half = std::max(2, props_.centerVisibleBars) / 2.0;
        chart_->applyVisibleLogicalRange({index - half, index + half});
        viewportCenter_ = props_.centerOnTime;
    } else {
        const int count = props_.displayCountResolver ? std::max(2, props_.displayCountResolver(width))
                                                      : kDefaultDisplayCount;
        const int future = chart_->hasIchimoku() ? kIchimokuFutureBars : 0;
        if (!force && sameWidth && count == viewportCount_ && future == viewportFuture_) return;
        chart_->setInitialVisibleRange(count, future);
        viewportCount_ = count;
        viewportFuture_ = future;
        // Forgotten so that a later return to a centre time is applied even if it is the same
        // time.
        viewportCenter_.reset();
    }
    viewportWidth_ = width;
    chart_->autoScale();
}

} // namespace kx
