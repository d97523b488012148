/*
 * Keeps a sorted list of bars and mirrors it into the chart model as a main series in pane 0 and,
 * if enabled, a volume histogram in pane 1. setData() rebuilds both from scratch, while
 * updateBar() and appendBar() touch only the newest bar and prependBars() adds history without
 * moving the view. Indicator work is handed to the hooks, throttled by a timer and by flags that
 * keep refreshes from overlapping. A generation number, stepped when the data is replaced, lets
 * late results be told from current ones. Bar changes need a main series, so setData() comes
 * first.
 */
#include "desktop/chart/ChartManager.h"

#include "core/market/PriceFormat.h"
#include "core/util/Log.h"

#include <QEvent>
#include <algorithm>

namespace kx {

using namespace chart;

namespace {
// Alpha 0x88 is 136 of 255, so volume bars are drawn at about 53 percent opacity.
QColor withAlpha88(QColor c) {
    c.setAlpha(0x88);
    return c;
}
} // namespace

// Without an explicit autoSize the compact flag decides: a compact chart gets neither the first
// geometry nor the event filter below, and so does not follow its container.
ChartManager::ChartManager(QWidget* container, const QString& theme, ChartManagerOptions options)
    : QObject(container)
    , container_(container)
    , compact_(options.compactPaneLayout)
    , autoSize_(options.autoSize.value_or(!options.compactPaneLayout))
    , volumePaneEnabled_(options.volumePaneEnabled)
    , theme_(chartTheme(theme))
    , priceFmt_([](double p) { return formatUpbitKrwPrice(p); }) {
    // model() reaches through widget_, so the widget must exist before the options are applied.
    widget_ = new ChartWidget(container);
    applyChartOptions();
    model().setRightOffset(12);
    if (container && autoSize_) {
        // The filter reports only later resizes; the size the container already has must be taken
        // over here.
        widget_->setGeometry(container->rect());
        container->installEventFilter(this);
    }
    widget_->show();

    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(300);
    connect(&refreshTimer_, &QTimer::timeout, this, &ChartManager::onRefreshTimer);
    viewportEcho_.setSingleShot(true);
    viewportEcho_.setInterval(32); // about two display frames
    connect(&viewportEcho_, &QTimer::timeout, this, &ChartManager::viewportChanged);
    singleClickTimer_.setSingleShot(true);
    // The single click is held for the whole double-click window, so a double click never
    // also reports a single one.
    singleClickTimer_.setInterval(400);
    connect(&singleClickTimer_, &QTimer::timeout, this,
            [this] { emit seriesClicked(pendingClickTarget_, pendingClickPoint_); });

    connect(widget_, &ChartWidget::visibleRangeChanged, this, [this] {
        emit visibleLogicalRangeChanged();
        emit visibleTimeRangeChanged();
        notifyViewportChanged();
    });
    connect(widget_, &ChartWidget::layoutChanged, this, &ChartManager::paneLayoutChanged);
    connect(widget_, &ChartWidget::crosshairMoved, this, &ChartManager::onCrosshairMoved);
    connect(widget_, &ChartWidget::clicked, this, &ChartManager::onWidgetClicked);
    connect(widget_, &ChartWidget::priceScaleUserChanged, this, [this](int pane) {
        // A price range set by hand is remembered for pane 0 only, until new data or a change of
        // scale mode clears the flag.
        if (pane == 0) manualMainRange_ = true;
        notifyViewportChanged();
    });
    widget_->setPriceAxisWheelHandler([this](int pane, double deltaY, double paneY) {
        return pane == 0 && zoomMainPriceByWheel(deltaY, paneY);
    });
}

ChartManager::~ChartManager() {
    destroy();
}

// Hosts may call this before the destructor does; the flag makes the second call do nothing. The
// timers stop first, so none can fire once the widget is gone.
void ChartManager::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    refreshTimer_.stop();
    viewportEcho_.stop();
    singleClickTimer_.stop();
    // container_ is a QPointer and turns null when the container dies, so the filter is taken off
    // a living object only.
    if (container_) container_->removeEventFilter(this);
    delete widget_;
    widget_ = nullptr;
}

// The resize is passed on rather than consumed. Pane heights are computed again from the
// container's new height, after the widget has taken it.
bool ChartManager::eventFilter(QObject* watched, QEvent* event) {
    if (watched == container_ && event->type() == QEvent::Resize && widget_ && autoSize_) {
        widget_->setGeometry(container_->rect());
        resetPaneHeights(container_->height());
    }
    return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- appearance

void ChartManager::applyChartOptions() {
    ChartOptions o = chartOptionsFor(theme_, model().options());
    // Grid and magnet are laid over the theme's options on each call, so changing the theme does
    // not undo those two switches.
    if (!gridVisible_) o.grid = Qt::transparent;
    o.crosshairMode = magnet_ ? CrosshairMode::Magnet : CrosshairMode::Normal;
    model().setOptions(o);
    for (auto* s : {&separators_.mainToIndicator, &separators_.indicatorToIndicator})
        if (!s->color.isValid()) s->color = theme_.border;
}

SeriesOptions ChartManager::mainSeriesOptions() const {
    SeriesOptions o;
    o.lastValueVisible = candleLabels_;
    o.priceFormat.kind = PriceFormat::Kind::Custom;
    o.priceFormat.minMove = 1;
    o.priceFormat.formatter = priceFmt_;
    // Ticks never finer than the won step of the price level: a coin at 0.05 won still
    // gets labels, one at 90 million won gets round thousands.
    o.priceFormat.minMoveAt = [](double p) { return upbitKrwTickSize(p); };
    // A style chosen by the user wins over the theme's own candle colours, also after a theme
    // change.
    const MainChartStyle st = userStyle_.value_or(MainChartStyle::fromTheme(theme_));
    switch (type_) {
    case ChartType::Candlestick:
    case ChartType::Bar:
        o.upColor = st.upColor;
        o.downColor = st.downColor;
        o.borderUpColor = st.borderUpColor;
        o.borderDownColor = st.borderDownColor;
        o.wickUpColor = st.wickUpColor;
        o.wickDownColor = st.wickDownColor;
        break;
    case ChartType::Line:
    case ChartType::Area:
        // Line and area ignore both the user's style and the theme; the area fill fades from alpha
        // 0x44 to fully transparent.
        o.color = QColor(0x29, 0x62, 0xFF);
        o.lineWidth = 2;
        o.crosshairMarkerVisible = true;
        o.topColor = QColor(0x29, 0x62, 0xFF, 0x44);
        o.bottomColor = QColor(0x29, 0x62, 0xFF, 0x00);
        break;
    case ChartType::Baseline:
        o.lineWidth = 2;
        o.baseValue = 0;
        break;
    }
    return o;
}

void ChartManager::setTheme(const QString& theme) {
    theme_ = chartTheme(theme);
    applyChartOptions();
    if (mainSeries_ != kNoSeries) model().applySeriesOptions(mainSeries_, mainSeriesOptions());
    // Volume colours are stored in the points, not in the series options, so new colours mean
    // building the points again.
    if (volumeSeries_ != kNoSeries) {
        std::vector<SeriesPoint> pts;
        pts.reserve(rawBars_.size());
        for (const auto& b : rawBars_)
            pts.push_back(volumePoint(b));
        model().setSeriesData(volumeSeries_, pts);
    }
}

void ChartManager::updateMainSeriesStyle(const MainChartStyle& style) {
    userStyle_ = style;
    // Setting the same theme again is the shortest way to refresh both the series options and the
    // volume colours, which read userStyle_.
    setTheme(theme_.name);
}

void ChartManager::setLogScale(bool on) {
    logScale_ = on;
    // The axis has one mode at a time, so turning this on drops the percent flag. setData() reads
    // both flags to give a rebuilt chart its mode back.
    if (on) percentScale_ = false;
    manualMainRange_ = false;
    model().setPriceScaleMode(0, QStringLiteral("right"),
                              on ? PriceScaleMode::Logarithmic : PriceScaleMode::Normal);
}

void ChartManager::setPercentScale(bool on) {
    percentScale_ = on;
    if (on) logScale_ = false;
    manualMainRange_ = false;
    model().setPriceScaleMode(0, QStringLiteral("right"),
                              on ? PriceScaleMode::Percentage : PriceScaleMode::Normal);
}

void ChartManager::setGrid(bool visible) {
    gridVisible_ = visible;
    applyChartOptions();
}

void ChartManager::setCrosshairMagnet(bool magnet) {
    magnet_ = magnet;
    applyChartOptions();
}

void ChartManager::setDisplayTimezone(const QString& zone, const QString& timeframe,
                                      const QString& timeFormat) {
    timeframe_ = timeframe;
    model().timeFormatter().setZoneName(zone);
    // An empty format leaves the current pattern in place; the zone is set either way.
    if (!timeFormat.isEmpty()) model().timeFormatter().setPattern(timeFormat);
    model().timeFormatChanged();
}

void ChartManager::setChartTimeFormat(const QString& pattern) {
    model().timeFormatter().setPattern(pattern);
    model().timeFormatChanged();
}

void ChartManager::setPriceFormatter(PriceFormatterFn fmt) {
    // An empty function falls back to the KRW rule, so priceFmt_ can be called without a check.
    priceFmt_ = fmt ? std::move(fmt) : PriceFormatterFn([](double p) { return formatUpbitKrwPrice(p); });
    // The series options hold their own copy of the formatter, so they must be built again, and
    // the alerts put up anew.
    if (mainSeries_ != kNoSeries) model().applySeriesOptions(mainSeries_, mainSeriesOptions());
    reapplyAlerts();
    if (!backtestSignals_.empty() || !liveMarkers_.empty() || extremesVisible_) {
        recomputePriceExtremes();
        emit tradeSignalLabelsChanged();
    }
}

void ChartManager::setVolumeVisible(bool visible) {
    volumeVisible_ = visible;
    if (volumeSeries_ != kNoSeries) {
        // The current options are copied and only the visibility changed. The volume stays hidden
        // in the indicator-only layout, whatever the switch says; volumeVisible_ keeps the wish.
        auto o = model().series(volumeSeries_)->opts;
        o.visible = visible && !indicatorOnly_;
        model().applySeriesOptions(volumeSeries_, o);
    }
    resetPaneHeights();
}

void ChartManager::setCandleAreaPriceLabelsEnabled(bool on) {
    candleLabels_ = on;
    // Without a volume pane, or before data is set, an id is kNoSeries; the pointer check skips a
    // series that is not there.
    for (SeriesId id : {mainSeries_, volumeSeries_})
        if (const auto* s = model().series(id)) {
            auto o = s->opts;
            o.lastValueVisible = on;
            model().applySeriesOptions(id, o);
        }
    emit priceLabelSwitchesChanged();
}

// No series is touched here: the flag is stored and the signal tells listeners to read it.
void ChartManager::setIndicatorAreaPriceLabelsEnabled(bool on) {
    indicatorLabels_ = on;
    emit priceLabelSwitchesChanged();
}

void ChartManager::setSeriesPriceLabelsEnabled(bool on) {
    // Set before the call below, whose single signal then finds both switches at their new values.
    indicatorLabels_ = on;
    setCandleAreaPriceLabelsEnabled(on);
}

void ChartManager::setPaneSeparatorOptions(const PaneSeparatorOptions& o) {
    separators_ = o;
    emit paneSeparatorOptionsChanged();
}

// ---------------------------------------------------------------- series

SeriesPoint ChartManager::mainPoint(const OHLCVBar& b) const {
    SeriesPoint p;
    p.time = b.time;
    // Candles and bars need four prices; the other types draw one value, the close.
    if (type_ == ChartType::Candlestick || type_ == ChartType::Bar) {
        p.open = b.open;
        p.high = b.high;
        p.low = b.low;
        p.close = b.close;
    } else {
        p.value = b.close;
    }
    return p;
}

SeriesPoint ChartManager::volumePoint(const OHLCVBar& b) const {
    const MainChartStyle st = userStyle_.value_or(MainChartStyle::fromTheme(theme_));
    SeriesPoint p;
    p.time = b.time;
    p.value = b.volume;
    // An unchanged bar counts as rising: open 100 and close 100 gives the up colour.
    p.color = withAlpha88(b.close >= b.open ? st.upColor : st.downColor).rgba();
    return p;
}

void ChartManager::createMainSeries() {
    SeriesType t = SeriesType::Candlestick;
    switch (type_) {
    case ChartType::Bar:
        t = SeriesType::Bar;
        break;
    case ChartType::Line:
        t = SeriesType::Line;
        break;
    case ChartType::Area:
        t = SeriesType::Area;
        break;
    case ChartType::Baseline:
        t = SeriesType::Baseline;
        break;
    case ChartType::Candlestick:
        break;
    }
    // Built from type_, which setData() must therefore set before it calls this.
    mainSeries_ = model().addSeries(t, mainSeriesOptions(), 0);
    model().setBaseSeries(mainSeries_);
}

void ChartManager::createVolumeSeries() {
    SeriesOptions o;
    // A scale of its own keeps volumes, often far larger than prices, from sharing an axis with
    // them.
    o.priceScaleId = QStringLiteral("volume");
    o.priceFormat.kind = PriceFormat::Kind::Volume;
    o.lastValueVisible = candleLabels_;
    o.color = withAlpha88(theme_.up);
    o.visible = volumeVisible_ && !indicatorOnly_;
    o.crosshairMarkerVisible = false;
    // Pane 1 is fixed for volume, which is why indicator panes start at 2 when it is enabled and
    // at 1 when not.
    volumeSeries_ = model().addSeries(SeriesType::Histogram, o, 1);
    PriceScaleOptions so;
    so.marginTop = 0.1;
    so.marginBottom = 0;
    model().setPriceScaleOptions(1, QStringLiteral("volume"), so);
}

void ChartManager::fillMainAndVolume() {
    std::vector<SeriesPoint> pts;
    pts.reserve(rawBars_.size());
    for (const auto& b : rawBars_)
        pts.push_back(mainPoint(b));
    model().setSeriesData(mainSeries_, pts);
    if (volumeSeries_ != kNoSeries) {
        pts.clear();
        for (const auto& b : rawBars_)
            pts.push_back(volumePoint(b));
        model().setSeriesData(volumeSeries_, pts);
    }
}

void ChartManager::removeMainAndVolume() {
    model().removeSeries(mainSeries_);
    model().removeSeries(volumeSeries_);
    mainSeries_ = volumeSeries_ = kNoSeries;
    // These lines belonged to the removed series, so their ids are forgotten. The alerts keep
    // price and label, from which setData() has them drawn again.
    fibLines_.clear();
    for (auto& a : alerts_)
        a.line = 0;
}

void ChartManager::removeIndicatorPanes() {
    // Panes go from the last one down, so the indexes of those still to go do not shift: with
    // volume enabled, five panes lose 4, 3 and 2.
    while (model().paneCount() > (volumePaneEnabled_ ? 2 : 1))
        model().removePane(model().paneCount() - 1);
}

// ---------------------------------------------------------------- data

void ChartManager::setData(const BarList& bars, ChartType type, const QString& theme) {
    cancelPendingIndicatorUpdates();
    // From here on, results computed for the former bars carry an older number and are to be
    // thrown away.
    ++generation_;
    rawBars_ = bars;
    // Lookups by time use binary search, so the bars must be in ascending order without repeats.
    // The stable sort lets the first of several bars with equal time survive the erase below.
    std::stable_sort(rawBars_.begin(), rawBars_.end(),
                     [](const auto& a, const auto& b) { return a.time < b.time; });
    rawBars_.erase(std::unique(rawBars_.begin(), rawBars_.end(),
                               [](const auto& a, const auto& b) { return a.time == b.time; }),
                   rawBars_.end());
    type_ = type;
    if (theme != theme_.name) {
        theme_ = chartTheme(theme);
        applyChartOptions();
    }
    removeAllIndicators();
    // The hooks learn of the reset after the entries are gone, so they can drop what they still
    // hold for them.
    if (hooks_) hooks_->indicatorsReset();
    patternMarkers_.clear();
    removeMainAndVolume();
    removeIndicatorPanes();
    createMainSeries();
    if (volumePaneEnabled_) {
        createVolumeSeries();
        model().setPaneStretch(0, 0.88);
        model().setPaneStretch(1, 0.12);
    } else if (!indicatorOnly_) {
        model().setPaneStretch(0, 1);
    }
    if (logScale_)
        model().setPriceScaleMode(0, QStringLiteral("right"), PriceScaleMode::Logarithmic);
    else if (percentScale_)
        model().setPriceScaleMode(0, QStringLiteral("right"), PriceScaleMode::Percentage);
    fillMainAndVolume();
    // A range set by hand fitted the former prices; the axis returns to automatic scaling for the
    // new ones.
    manualMainRange_ = false;
    model().setPriceScaleAutoScale(0, QStringLiteral("right"), true);
    recomputePriceExtremes();
    // In the indicator-only layout 21 bars or fewer are fitted to the width; with 22 the usual
    // view of 200 bars applies.
    if (indicatorOnly_ && rawBars_.size() <= 21)
        model().fitContent();
    else
        setInitialVisibleRange(200, 0);
    reapplyAlerts();
    rebuildMarkerLayer();
    resetPaneHeights();
}

// Goes further than setData(): signals, live markers and alerts belong to the old symbol and are
// dropped as well. Theme, chart type and scale flags stay for the next one.
void ChartManager::clearForSymbolChange() {
    cancelPendingIndicatorUpdates();
    ++generation_;
    removeAllIndicators();
    if (hooks_) hooks_->indicatorsReset();
    patternMarkers_.clear();
    backtestSignals_.clear();
    liveMarkers_.clear();
    extremeLabels_.clear();
    alerts_.clear();
    removeMainAndVolume();
    removeIndicatorPanes();
    rawBars_.clear();
    emit tradeSignalLabelsChanged();
}

void ChartManager::updateBar(const OHLCVBar& bar) {
    // This also makes sure that rawBars_ is not empty, which back() below requires.
    if (!hasMainSeries()) return;
    const auto merged = mergeTick(rawBars_, bar);
    if (merged == TickMerge::Dropped) return;
    // The merged bar is drawn, not the tick itself, since the tick may have been folded into the
    // bar already there.
    const OHLCVBar& last = rawBars_.back();
    if (!model().updateSeriesPoint(mainSeries_, mainPoint(last))) {
        logWarn("ChartManager", QStringLiteral("updateBar mainSeries.update 오류: time %1").arg(last.time));
        return;
    }
    if (volumeSeries_ != kNoSeries) model().updateSeriesPoint(volumeSeries_, volumePoint(last));
    scheduleIndicatorRefresh();
    recomputePriceExtremes();
}

void ChartManager::appendBar(const OHLCVBar& bar) {
    if (!hasMainSeries()) return;
    refreshTimer_.stop();
    if (bar.time < rawBars_.back().time) return; // an append never rewrites history
    // An equal time replaces the last bar outright, without the merging that updateBar() does.
    if (bar.time == rawBars_.back().time)
        rawBars_.back() = bar;
    else
        rawBars_.push_back(bar);
    model().updateSeriesPoint(mainSeries_, mainPoint(bar));
    if (volumeSeries_ != kNoSeries) model().updateSeriesPoint(volumeSeries_, volumePoint(bar));
    // Unlike a tick, an appended bar refreshes the indicators without waiting for the timer. If a
    // run is under way it is only marked, and indicatorRefreshFinished() follows it up.
    if (refreshRunning_) {
        refreshPending_ = true;
    } else {
        refreshSecondRun_ = true; // ticks during this run wait for the timer
        runIndicatorRefresh();
        // The mark may also come from ticks that were waiting on the timer stopped above. When the
        // run goes on asynchronously, this is left to indicatorRefreshFinished().
        if (refreshPending_ && !refreshRunning_) {
            refreshPending_ = false;
            scheduleIndicatorRefresh();
        }
    }
    recomputePriceExtremes();
}

int ChartManager::prependBars(const BarList& older) {
    if (rawBars_.empty()) return 0;
    const UnixTime first = rawBars_.front().time;
    // Only bars strictly older than the first one are taken, so overlapping pages do no harm.
    BarList add;
    for (const auto& b : older)
        if (b.time < first) add.push_back(b);
    std::stable_sort(add.begin(), add.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    add.erase(
        std::unique(add.begin(), add.end(), [](const auto& a, const auto& b) { return a.time == b.time; }),
        add.end());
    if (add.empty()) return 0;
    // Must be read before the series is filled again. Adding bars in front moves the logical index
    // of those on screen: after 50 new bars, the range 10 to 210 has to become 60 to 260 to show
    // the same candles.
    const auto range = getVisibleLogicalRange();
    rawBars_.insert(rawBars_.begin(), add.begin(), add.end());
    if (mainSeries_ != kNoSeries) fillMainAndVolume();
    const double n = double(add.size());
    if (range) model().setVisibleLogicalRange({range->from + n, range->to + n});
    if (hooks_) {
        refreshRunning_ = true;
        hooks_->recomputeAll(rawBars_, generation_);
        refreshRunning_ = false;
    }
    recomputePriceExtremes();
    // Counts the bars really added, after overlap and repeats are removed, not the length of the
    // list passed in.
    return int(add.size());
}

void ChartManager::recalculateIndicators(const BarList& bars) {
    ++generation_;
    // An empty list means the present bars are kept and only the indicators computed again.
    if (!bars.empty()) rawBars_ = bars;
    if (hooks_) hooks_->recomputeAll(rawBars_, generation_);
}

std::optional<UnixTime> ChartManager::getOldestBarTime() const {
    if (rawBars_.empty()) return std::nullopt;
    return rawBars_.front().time;
}

std::optional<OHLCVBar> ChartManager::getBarAtTime(UnixTime t) const {
    const auto it = std::lower_bound(rawBars_.begin(), rawBars_.end(), t,
                                     [](const OHLCVBar& b, UnixTime v) { return b.time < v; });
    if (it != rawBars_.end() && it->time == t) return *it;
    return std::nullopt;
}

int ChartManager::countBarsBetweenTime(UnixTime t0, UnixTime t1) const {
    // The ends may come in either order and both count: with bars at 60, 120 and 180, the times
    // 180 and 60 give 3.
    if (t1 < t0) std::swap(t0, t1);
    const auto a = std::lower_bound(rawBars_.begin(), rawBars_.end(), t0,
                                    [](const OHLCVBar& b, UnixTime v) { return b.time < v; });
    const auto b = std::upper_bound(rawBars_.begin(), rawBars_.end(), t1,
                                    [](UnixTime v, const OHLCVBar& bar) { return v < bar.time; });
    return int(b - a);
}

// ---------------------------------------------------------------- indicator refresh

void ChartManager::scheduleIndicatorRefresh() {
    // A waiting timer is not restarted, so steady ticks cannot put the refresh off forever: ticks
    // at 0, 100 and 200 ms share one run at 300 ms.
    if (refreshRunning_ || refreshTimer_.isActive()) {
        refreshPending_ = true;
        return;
    }
    refreshTimer_.start();
}

// A run already under way is not stopped. setData() and clearForSymbolChange() step generation_
// right after this, which marks its result as outdated.
void ChartManager::cancelPendingIndicatorUpdates() {
    refreshTimer_.stop();
    refreshPending_ = false;
}

void ChartManager::runIndicatorRefresh() {
    if (!hooks_ || rawBars_.empty()) return;
    // Set before the hook is called, so that a refresh asked for meanwhile is only marked. It
    // stays set when the hook returns true, until indicatorRefreshFinished() clears it.
    refreshRunning_ = true;
    // The hooks copy only the bars they need; a full copy here would cost the GUI thread
    // a millisecond per refresh on long histories.
    if (hooks_->refreshLastPoints(rawBars_, generation_)) return;
    refreshRunning_ = false;
}

void ChartManager::indicatorRefreshFinished() {
    // A report that comes when no run is marked is ignored, so it cannot start a second one.
    if (!refreshRunning_) return;
    refreshRunning_ = false;
    if (!refreshPending_) return;
    refreshPending_ = false;
    // Ticks that arrived during a run get one immediate run; after that they wait for the
    // timer again.
    if (!refreshSecondRun_) {
        refreshSecondRun_ = true;
        runIndicatorRefresh();
    } else {
        scheduleIndicatorRefresh();
    }
}

void ChartManager::onRefreshTimer() {
    if (refreshRunning_) {
        refreshPending_ = true;
        return;
    }
    // Ticks that arrived while the timer waited are in the bars this run reads.
    refreshPending_ = false;
    // Each timer run earns one immediate follow-up again.
    refreshSecondRun_ = false;
    // The hook may lead to new data being set; the changed number then ends this pass, so no
    // follow-up runs on its behalf.
    const quint64 gen = generation_;
    runIndicatorRefresh();
    if (gen != generation_ || refreshRunning_) return;
    // Reached only after a run that ended within the call. Ticks marked during it get one run at
    // once, and those marked during that second run go back to the timer, so busy markets cannot
    // keep the GUI thread in a loop here.
    if (refreshPending_) {
        refreshPending_ = false;
        refreshSecondRun_ = true;
        runIndicatorRefresh();
        if (refreshPending_ && !refreshRunning_) {
            refreshPending_ = false;
            scheduleIndicatorRefresh();
        }
    }
}

} // namespace kx
