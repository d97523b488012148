// TradingChart: construction, inputs, live bars and the texts over the chart.
#include "desktop/chart/view/TradingChart.h"

#include "core/market/MarketCodes.h"
#include "core/market/PriceFormat.h"
#include "desktop/chart/chrome/ChartChrome.h"
#include "desktop/chart/history/HistoryLoader.h"
#include "desktop/chart/plotting/IndicatorPlotter.h"
#include "desktop/chart/view/ViewOverlays.h"
#include "desktop/market/realtime/ChartRealtimeData.h"

#include <QEvent>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kx {

using namespace Qt::StringLiterals;

namespace {

// Compares field by field, so a field added to PaneSeparatorStyle has to be added here too;
// otherwise setProps() would not notice a change to that field alone.
bool sameStyle(const PaneSeparatorStyle& a, const PaneSeparatorStyle& b) {
    return a.visible == b.visible && a.color == b.color && a.width == b.width && a.lineStyle == b.lineStyle;
}

bool sameSeparators(const std::optional<PaneSeparatorOptions>& a,
                    const std::optional<PaneSeparatorOptions>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Both sides agree on having a value by now, so testing a alone is enough: two unset options
    // are equal, and b is dereferenced only when it is set.
    return !a || (sameStyle(a->mainToIndicator, b->mainToIndicator) &&
                  sameStyle(a->indicatorToIndicator, b->indicatorToIndicator));
}

} // namespace

// Builds the view on the default props, so the chart exists before the host has set a market or
// any bars. The loading text shows from the start, because dataLoading_ begins true and painted_
// false.
TradingChart::TradingChart(TradingChartOptions options, QWidget* parent)
    : QWidget(parent)
    , koreanName_(std::move(options.koreanName)) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The scroll area leaves host_ at its own size, so the host can be taller than the view and
    // scroll vertically.
    scroll_->setWidgetResizable(false);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lay->addWidget(scroll_);
    // Created without a parent because setWidget() below takes ownership of it.
    host_ = new QWidget;
    host_->setObjectName(u"tradingChartHost"_s);
    scroll_->setWidget(host_);
    // The viewport's own background shows only while the chart is smaller than the view.
    scroll_->viewport()->setAutoFillBackground(true);

    chart_ = new ChartManager(host_, props_.theme, options.chart);
    IndicatorPlotterOptions po;
    po.market = props_.market;
    po.timeframe = props_.timeframe;
    po.pool = options.indicatorPool;
    plotter_ = std::make_unique<IndicatorPlotter>(chart_, po);
    // Events of the chart widget reach eventFilter() before the widget itself. Mouse tracking
    // makes move events arrive with no button pressed as well.
    chart_->widget()->installEventFilter(this);
    chart_->widget()->setMouseTracking(true);

    cover_ = new IndicatorCover(host_);
    // The label is a child of the view and not of host_, so it stays put while the host scrolls.
    // It is in no layout, which is why updateLoadingText() and resizeEvent() set its geometry by
    // hand.
    loadingLabel_ = new QLabel(u"차트 로딩중..."_s, this);
    loadingLabel_->setTextFormat(Qt::PlainText);
    loadingLabel_->setAlignment(Qt::AlignCenter);
    loadingLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);

    gate_.setMarket(props_.market);
    if (options.backend) {
        history_ = new HistoryLoader(*options.backend, this);
        history_->setChart(chart_);
        history_->setSource(props_.market, props_.timeframe, isUpbitMarket(props_.market));
        connect(history_, &HistoryLoader::barsPrepended, this, &TradingChart::barsPrepended);
        connect(history_, &HistoryLoader::isLoadingMoreChanged, this, &TradingChart::isLoadingMoreChanged);
    }
    // Without this option chrome_ stays null, so code that uses it has to test it first, as
    // applyAreaRatio() and applySettingsToChart() do.
    if (options.chrome) {
        ChartChromeOptions co;
        co.candleOnlyLocked = props_.candleOnlyLocked;
        chrome_ = new ChartChrome(chart_, plotter_.get(), host_, co);
        connect(chrome_, &ChartChrome::ratioChanged, this, [this](double, double) { layoutPanes(); });
        connect(chrome_, &ChartChrome::mergeRequested, this, &TradingChart::indicatorMergeRequested);
        connect(chrome_, &ChartChrome::reorderRequested, this, &TradingChart::indicatorReorderRequested);
        connect(chrome_, &ChartChrome::settingsRequested, this, &TradingChart::indicatorSettingsRequested);
        connect(chrome_, &ChartChrome::candleOnlyChanged, this, &TradingChart::candleOnlyChanged);
    }

    // This fixes the set of known groups, all on at first. setSessionOverlayGroup() ignores a key
    // that is not in the map, so a new group has to be added here.
    for (const auto& key : {u"ma"_s, u"ichimoku"_s, u"bollinger"_s})
        sessionGroups_.insert(key, true);

    // A layout retry fires once, 50 ms after the timer is started; starting it again while it
    // waits restarts the wait instead of queuing a second layout.
    layoutRetry_.setSingleShot(true);
    layoutRetry_.setInterval(50);
    connect(&layoutRetry_, &QTimer::timeout, this, [this] { layoutPanes(); });

    connect(chart_, &ChartManager::crosshairMoved, this, [this](const chart::ChartPointerEvent& e) {
        // Time 0 stands for no time: it is sent when the pointer is outside and also when it is
        // inside at a place that has no time.
        emit crosshairTimeChanged(e.inside && e.time ? qint64(*e.time) : 0);
    });
    connect(chart_, &ChartManager::visibleLogicalRangeChanged, this, [this] {
        if (const auto r = chart_->getVisibleLogicalRange()) emit visibleLogicalRangeChanged(*r);
    });
    connect(chart_, &ChartManager::visibleTimeRangeChanged, this, [this] {
        if (const auto r = chart_->getVisibleTimeRange()) emit visibleTimeRangeChanged(*r);
    });
    connect(chart_, &ChartManager::seriesClicked, this, [this](const QString& entry, QPointF) {
        // Clicks on the candles or on empty space are not indicator clicks and are left out.
        if (!entry.isEmpty() && entry != ChartManager::kMainEntry) emit indicatorClicked(entry);
    });
    connect(chart_, &ChartManager::seriesDoubleClicked, this,
            [this](const QString& entry, QPointF) { onSeriesDoubleClicked(entry); });

    // Has to come after the cover, the loading label and the scroll area are made, since
    // applySettingsToChart() uses all three without a null check.
    applySettingsToChart();
    setActiveTool(tool_);
    updateLoadingText();
}

TradingChart::~TradingChart() {
    // Disconnects the feed first, so no state change or tick can reach a view that is being taken
    // apart.
    attachFeed(nullptr);
    // The plotter detaches from the chart before the chart's widgets go.
    plotter_.reset();
}

// ---------------------------------------------------------------- inputs

void TradingChart::setProps(const TradingChartProps& p) {
    // All comparisons are made against the old props, so they must stay above the assignment to
    // props_. A new prop that is applied directly needs a comparison here; bars, indicators, chart
    // type, theme and log scale are left to the pass scheduled at the end.
    const bool marketChanged = p.market != props_.market || p.timeframe != props_.timeframe;
    const bool cheapChanged =
        p.displayTimezone != props_.displayTimezone || p.chartTimeFormat != props_.chartTimeFormat ||
        p.candleAreaPriceLabels != props_.candleAreaPriceLabels ||
        p.indicatorAreaPriceLabels != props_.indicatorAreaPriceLabels ||
        p.volumeVisible != props_.volumeVisible || p.priceExtremeLabels != props_.priceExtremeLabels ||
        p.mainChartStyle != props_.mainChartStyle || p.candleOnlyLocked != props_.candleOnlyLocked ||
        p.mode != props_.mode || p.sessionOverlaySwitches != props_.sessionOverlaySwitches ||
        !sameSeparators(p.paneSeparators, props_.paneSeparators);
    const bool ratioChanged = p.areaRatio != props_.areaRatio;
    const bool viewportChanged =
        p.centerOnTime != props_.centerOnTime || p.centerVisibleBars != props_.centerVisibleBars;
    const bool modeChanged = p.mode != props_.mode;
    // Stored before the helpers run, because they read the new values from props_ and not from p.
    props_ = p;
    if (modeChanged) setMode(p.mode);
    if (marketChanged) clearForMarketChange();
    if (cheapChanged) applySettingsToChart();
    if (ratioChanged) applyAreaRatio();
    // isBusy() is true during an operation and also while a pass is queued, so the viewport is
    // moved here only when neither is the case.
    if (viewportChanged && !isBusy()) applyViewport(true);
    scheduleSync();
}

void TradingChart::setMarket(const QString& market, const QString& timeframe) {
    // Setting the same pair again must not clear a chart that is already showing it.
    if (market == props_.market && timeframe == props_.timeframe) return;
    props_.market = market;
    props_.timeframe = timeframe;
    clearForMarketChange();
    scheduleSync();
}

void TradingChart::setBars(const BarList& bars, const QString& barsMarket) {
    props_.bars = bars;
    props_.barsMarket = barsMarket;
    scheduleSync();
}

void TradingChart::setIndicators(const QList<indicators::IndicatorConfig>& list) {
    props_.indicators = list;
    scheduleSync();
}

void TradingChart::setChartType(ChartType type) {
    props_.chartType = type;
    scheduleSync();
}

void TradingChart::setTheme(const QString& theme) {
    props_.theme = theme;
    scheduleSync();
}

void TradingChart::setLogScale(bool on) {
    props_.logScale = on;
    scheduleSync();
}

void TradingChart::setMode(const QString& mode) {
    props_.mode = mode;
    // In chart mode only the zoom and magnifier tools outlast the call; any other tool falls back
    // to the cursor. Another mode leaves the tool as it is.
    if (mode == "chart"_L1 && tool_ != "zoom"_L1 && tool_ != "magnifier"_L1) setActiveTool(u"cursor"_s);
}

void TradingChart::setMainChartStyle(const std::optional<MainChartStyle>& style) {
    props_.mainChartStyle = style;
    applySettingsToChart();
}

void TradingChart::setDisplayFormat(const QString& zone, const QString& timeFormat) {
    props_.displayTimezone = zone;
    props_.chartTimeFormat = timeFormat;
    applySettingsToChart();
}

void TradingChart::setPriceLabels(bool candleArea, bool indicatorArea) {
    props_.candleAreaPriceLabels = candleArea;
    props_.indicatorAreaPriceLabels = indicatorArea;
    applySettingsToChart();
}

void TradingChart::setVolumeVisible(bool on) {
    props_.volumeVisible = on;
    applySettingsToChart();
    layoutPanes();
}

void TradingChart::setPaneSeparators(const std::optional<PaneSeparatorOptions>& options) {
    props_.paneSeparators = options;
    applySettingsToChart();
}

void TradingChart::setPriceExtremeLabels(bool on) {
    props_.priceExtremeLabels = on;
    applySettingsToChart();
}

void TradingChart::setAreaRatio(const std::optional<std::pair<double, double>>& ratio) {
    // Setting an equal ratio again does nothing, which keeps a ratio the user dragged from being
    // reset by a host that repeats its value.
    if (props_.areaRatio == ratio) return;
    props_.areaRatio = ratio;
    applyAreaRatio();
}

// A ratio the user dragged on the chrome's handle stays until the host's ratio changes.
void TradingChart::applyAreaRatio() {
    // With chrome the ratio, set or unset, goes through the chrome. Without it the weights go
    // straight to the chart, and an unset ratio becomes 1 to 0, which gives the indicator area no
    // weight.
    if (chrome_)
        chrome_->setHostRatio(props_.areaRatio);
    else if (props_.areaRatio)
        chart_->setPaneAreaRatio(props_.areaRatio->first, props_.areaRatio->second);
    else
        chart_->setPaneAreaRatio(1, 0);
    layoutPanes();
}

void TradingChart::setCenterOn(std::optional<qint64> time, int visibleBars) {
    props_.centerOnTime = time;
    props_.centerVisibleBars = visibleBars;
    if (!isBusy()) applyViewport(true);
}

void TradingChart::setOrdersEnabled(bool on) {
    props_.ordersEnabled = on;
    // The menu is only closed, not deleted; openOrderMenuAt() uses the same object again.
    if (!on && orderMenu_) orderMenu_->close();
}

void TradingChart::setPageVisible(bool visible) {
    if (pageVisible_ == visible) return;
    pageVisible_ = visible;
    if (visible) scheduleSync();
}

void TradingChart::setActiveTool(const QString& tool) {
    tool_ = tool.isEmpty() ? u"cursor"_s : tool;
    // The chart widget leaves its cursor unset over the plot, so it shows the host's.
    if (tool_ == "cursor"_L1)
        host_->setCursor(Qt::OpenHandCursor);
    else
        host_->unsetCursor();
}

// Settings that are applied straight to the engine: none of them reloads anything.
void TradingChart::applySettingsToChart() {
    chart_->setDisplayTimezone(props_.displayTimezone, props_.timeframe, props_.chartTimeFormat);
    chart_->setCandleAreaPriceLabelsEnabled(props_.candleAreaPriceLabels);
    chart_->setIndicatorAreaPriceLabelsEnabled(props_.indicatorAreaPriceLabels);
    // This method runs after a change to any one of these settings, so the volume switch is passed
    // on only when it really differs.
    if (chart_->volumeVisible() != props_.volumeVisible) chart_->setVolumeVisible(props_.volumeVisible);
    if (props_.paneSeparators) chart_->setPaneSeparatorOptions(*props_.paneSeparators);
    chart_->setPriceExtremeLabelsVisible(props_.priceExtremeLabels);
    if (props_.mainChartStyle) chart_->updateMainSeriesStyle(*props_.mainChartStyle);
    if (chrome_) chrome_->setCandleOnlyLocked(props_.candleOnlyLocked);

    // The colours come from the chart's current theme and not from props_.theme, so they follow a
    // theme change only if this method runs after the chart has taken the new theme.
    const ChartTheme& t = chart_->theme();
    cover_->setColors(t.background, t.text);
    QPalette pal = scroll_->viewport()->palette();
    pal.setColor(QPalette::Window, t.background);
    scroll_->viewport()->setPalette(pal);
    loadingLabel_->setStyleSheet(QStringLiteral("color: %1;").arg(t.text.name()));

    // The switches are made the first time they are wanted; later they are only shown or hidden.
    if (props_.sessionOverlaySwitches && !switches_) {
        switches_ = new SessionOverlaySwitches(host_);
        // Seeds the switches from sessionGroups_, so a group turned off before they existed shows
        // as off. This is done before connecting, so the seeding does not call back into
        // setSessionOverlayGroup().
        for (auto it = sessionGroups_.cbegin(); it != sessionGroups_.cend(); ++it)
            switches_->setChecked(it.key(), it.value());
        connect(switches_, &SessionOverlaySwitches::toggled, this,
                [this](const QString& key, bool on) { setSessionOverlayGroup(key, on); });
    }
    if (switches_) {
        switches_->setVisible(props_.sessionOverlaySwitches);
        switches_->setTextColor(t.text);
        switches_->move(8, 4);
        switches_->raise();
    }
}

// ---------------------------------------------------------------- session overlay groups

void TradingChart::setSessionOverlayGroup(const QString& key, bool on) {
    // The equality test also ends the round trip with the switches. When the user turns "ma" off,
    // the map goes from true to false before setChecked() runs, so a toggled signal sent back with
    // false finds the same value and returns.
    if (!sessionGroups_.contains(key) || sessionGroups_.value(key) == on) return;
    sessionGroups_.insert(key, on);
    if (switches_) switches_->setChecked(key, on);
    plotter_->setChartOverlayGroupVisible(key, on);
    emit sessionOverlayGroupChanged(key, on);
    scheduleSync();
}

bool TradingChart::sessionOverlayGroup(const QString& key) const {
    // An unknown key reads as on.
    return sessionGroups_.value(key, true);
}

// ---------------------------------------------------------------- live bars

void TradingChart::applyLiveBar(const OHLCVBar& bar, const QString& feedMarket) {
    // The gate decides hold, drop or pass; the time against the last bar decides how.
    if (!gate_.offer(bar, false, feedMarket)) return;
    // A bar the gate has let through is not held again: without a main series it is simply not
    // applied.
    if (!chart_->hasMainSeries()) return;
    // The kx:: prefix is needed, since the plain name would find this member function instead of
    // the free one.
    kx::applyLiveBar(*chart_, resolveLateLiveBar(bar, chart_->rawBars().back()));
}

void TradingChart::flushPendingLive() {
    // The gate is told that the candles are ready whatever the chart's state; only applying the
    // held bar depends on a main series.
    const auto pending = gate_.candlesReady();
    if (pending && chart_->hasMainSeries())
        kx::applyLiveBar(*chart_, resolveLateLiveBar(*pending, chart_->rawBars().back()));
}

// Dropping the stored connections first means that attaching the same feed twice does not deliver
// each tick twice.
void TradingChart::attachFeed(ChartRealtimeData* feed) {
    for (const auto& c : feedConnections_)
        disconnect(c);
    feedConnections_.clear();
    feed_ = feed;
    if (!feed) return;
    // Looked up at every tick and not once, because the feed's market can change while it stays
    // attached. Until the state names the market of its bars, the market of the active parameters
    // is used.
    auto feedMarket = [feed] {
        const ChartFeedState& st = feed->state();
        return st.barsMarket.isEmpty() ? feed->active().params().market : st.barsMarket;
    };
    auto takeState = [this, feed] {
        const ChartFeedState& st = feed->state();
        dataLoading_ = st.isLoading;
        // An empty list is ignored while the feed is still loading, so the bars on screen stay.
        // Once loading has ended an empty list is a real result and is passed on; a list with bars
        // is passed on in both cases.
        if (!st.bars.empty() || !st.isLoading) setBars(st.bars, st.barsMarket);
        updateLoadingText();
    };
    feedConnections_ << connect(feed, &ChartRealtimeData::stateChanged, this, takeState);
    // Ticks and new candles take the same path, because applyLiveBar() goes by the bar's time and
    // not by which signal brought it.
    feedConnections_ << connect(feed, &ChartRealtimeData::tickUpdate, this,
                                [this, feedMarket](const OHLCVBar& b) { applyLiveBar(b, feedMarket()); });
    feedConnections_ << connect(feed, &ChartRealtimeData::newCandle, this,
                                [this, feedMarket](const OHLCVBar& b) { applyLiveBar(b, feedMarket()); });
    // Takes over what the feed already holds, since its next stateChanged may come much later.
    takeState();
}

// ---------------------------------------------------------------- texts, covers, menu

bool TradingChart::isLoadingShown() const {
    // isVisible() is also false while the view itself is not on screen, so this can be false
    // during loading.
    return loadingLabel_->isVisible();
}

bool TradingChart::isCoverShown() const {
    return cover_->isCovering();
}

void TradingChart::updateLoadingText() {
    // The end of loading is not enough: the text stays until the candles have been painted once.
    const bool show = dataLoading_ || !painted_;
    loadingLabel_->setGeometry(rect());
    loadingLabel_->setVisible(show);
    if (show) loadingLabel_->raise();
}

void TradingChart::markPainted() {
    // Does its work once until painted_ is reset, and not before there are candles to show.
    if (painted_ || !chart_->hasMainSeries()) return;
    painted_ = true;
    // With no feed there is no loading state to follow, so the first paint counts as the end of
    // loading. With a feed, attachFeed() keeps the flag up to date.
    if (!feed_) dataLoading_ = false;
    updateLoadingText();
    emit painted();
}

void TradingChart::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    loadingLabel_->setGeometry(rect());
    layoutPanes();
}

QWidget* TradingChart::orderMenu() const {
    return orderMenu_;
}

bool TradingChart::openOrderMenuAt(QPointF chartPos) {
    if (!props_.ordersEnabled || !chart_->hasMainSeries()) return false;
    const auto price = chart_->getTradePriceAtChartPoint(chartPos.x(), chartPos.y());
    if (!price) return false;
    // One menu and one connection serve every opening; the handler reads orderMarket_ and
    // orderPrice_ at the moment of the choice.
    if (!orderMenu_) {
        orderMenu_ = new OrderMenu(window());
        connect(orderMenu_, &OrderMenu::chosen, this,
                [this](const QString& side) { emit orderRequested(orderMarket_, orderPrice_, side); });
    }
    // Market and price are fixed as the menu opens, so a choice made after the price or market has
    // moved on still asks for what the menu showed.
    orderMarket_ = props_.market;
    orderPrice_ = *price;
    const QString name = koreanName_ ? koreanName_(props_.market) : getKoreanName(props_.market, {});
    orderMenu_->open(name, formatUpbitKrwPrice(*price) + u" KRW"_s,
                     chart_->widget()->mapToGlobal(chartPos.toPoint()));
    return true;
}

} // namespace kx
