/*
 * Shows one chart slot: a header with market, price, change and timeframe above a TradingChart,
 * fed by a realtime source of its own. State flows in through syncFromWorkspace, which copies the
 * slot's ChartState into the chart and ends in updateFeed; the page adds ticker, theme and
 * visibility through the setters. The user's actions flow out as signals or workspace calls that
 * carry the slot index where the receiver needs it. updateFeed decides between live and generated
 * bars, and quote follows the same choice for the header.
 */
#include "desktop/chart/workspace/ChartSlotCard.h"

#include "core/market/MarketCodes.h"
#include "core/market/PriceFormat.h"
#include "core/market/Timeframe.h"
#include "desktop/app/WindowContext.h"
#include "desktop/app/settings/AppSettingsCache.h"
#include "desktop/app/settings/DisplayFormats.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/chart/history/ChartLiveQuote.h"
#include "desktop/chart/history/DemoBars.h"
#include "desktop/chart/view/TradingChart.h"
#include "desktop/chart/workspace/ChartWorkspace.h"
#include "desktop/market/UpbitApi.h"
#include "desktop/market/realtime/ChartRealtimeData.h"
#include "desktop/ui/ThemeStyle.h"

#include <QComboBox>
#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kx {

namespace {

// An empty object means no style of its own. Both body colours must parse, or the whole style is
// dropped; border and wick colours are passed on even when they are not valid.
std::optional<MainChartStyle> styleFromJson(const QJsonObject& o) {
    if (o.isEmpty()) return std::nullopt;
    auto c = [&](const char* key) { return QColor(o.value(QLatin1String(key)).toString()); };
    MainChartStyle s{c("upColor"),         c("downColor"),   c("borderUpColor"),
                     c("borderDownColor"), c("wickUpColor"), c("wickDownColor")};
    if (!s.upColor.isValid() || !s.downColor.isValid()) return std::nullopt;
    return s;
}

} // namespace

ChartSlotCard::ChartSlotCard(WindowContext& ctx, ChartWorkspace& workspace, int index, QWidget* parent)
    : QFrame(parent)
    , m_ctx(ctx)
    , m_ws(workspace)
    , m_index(index) {
    setObjectName(u"chartSlotCard"_s);
    setFrameShape(QFrame::NoFrame);
    // The layout's fractions alone decide the sizes, not what the header would like.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    setMinimumSize(120, 80);
    m_feed = new ChartRealtimeData(ctx, this);

    m_header = new QWidget(this);
    m_header->setFixedHeight(30);
    auto* h = new QHBoxLayout(m_header);
    h->setContentsMargins(8, 2, 6, 2);
    h->setSpacing(8);
    m_title = new QPushButton(m_header);
    m_title->setFlat(true);
    m_title->setCursor(Qt::PointingHandCursor);
    m_title->setToolTip(u"종목 검색"_s);
    m_price = new QLabel(m_header);
    m_change = new QLabel(m_header);
    m_price->setTextFormat(Qt::PlainText);
    m_change->setTextFormat(Qt::PlainText);
    auto* tfLabel = new QLabel(u"시간봉"_s, m_header);
    m_timeframe = new QComboBox(m_header);
    for (const auto& [code, label] : TIMEFRAME_LABELS())
        m_timeframe->addItem(label, code);
    m_loading = new QLabel(u"로딩…"_s, m_header);
    m_live = new QLabel(m_header);
    m_live->setTextFormat(Qt::PlainText);
    m_fullView = new QPushButton(u"⤢"_s, m_header);
    m_fullView->setFlat(true);
    m_fullView->setToolTip(u"전체 보기"_s);
    m_fullView->setFixedWidth(26);
    h->addWidget(m_title);
    h->addWidget(m_price);
    h->addWidget(m_change);
    h->addStretch(1);
    h->addWidget(m_loading);
    h->addWidget(m_live);
    h->addWidget(tfLabel);
    h->addWidget(m_timeframe);
    h->addWidget(m_fullView);

    TradingChartOptions options;
    options.backend = &ctx.service<BackendClient>();
    UpbitApi* api = &UpbitApi::of(ctx.runtime());
    options.koreanName = [api](const QString& market) { return api->getKoreanName(market); };
    m_chart = new TradingChart(std::move(options), this);
    m_chart->attachFeed(m_feed);
    // Starts paused. syncFromWorkspace at the end of the constructor reaches updateFeed, which
    // sets the real value.
    m_chart->setPageVisible(false);

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(1, 1, 1, 1);
    v->setSpacing(0);
    v->addWidget(m_header);
    v->addWidget(m_chart, 1);

    // Each live bar restarts this timer, so the lit state ends kLiveDotMs after the last bar. The
    // timeout then redraws the header and frame without it.
    m_liveTimer.setSingleShot(true);
    m_liveTimer.setInterval(kLiveDotMs);
    connect(&m_liveTimer, &QTimer::timeout, this, [this] {
        refreshHeader();
        refreshFrame();
    });

    connect(m_title, &QPushButton::clicked, this, [this] {
        // activated goes first, so the page has made this slot the active one before the search
        // opens.
        emit activated(m_index);
        emit marketSearchRequested(m_index, this);
    });
    connect(m_fullView, &QPushButton::clicked, this, [this] { emit fullViewRequested(m_index); });
    // activated is raised by the user's choice only; setCurrentIndex in syncFromWorkspace does not
    // trigger it.
    connect(m_timeframe, &QComboBox::activated, this, [this](int i) {
        emit activated(m_index);
        m_ws.setChartTimeframe(m_index, m_timeframe->itemData(i).toString());
    });
    connect(m_feed, &ChartRealtimeData::tickUpdate, this, [this] { onLiveBar(); });
    connect(m_feed, &ChartRealtimeData::newCandle, this, [this] { onLiveBar(); });
    connect(m_feed, &ChartRealtimeData::stateChanged, this, [this] { refreshHeader(); });

    // What the chart reports goes to the workspace's synchronisation.
    connect(m_chart, &TradingChart::crosshairTimeChanged, this,
            [this](qint64 time) { m_ws.slotCrosshairMoved(m_index, time); });
    connect(m_chart, &TradingChart::visibleTimeRangeChanged, this, [this](const chart::TimeRange& r) {
        m_ws.slotRangeChanged(m_index, RangeSyncKind::Time, double(r.from), double(r.to));
    });
    connect(m_chart, &TradingChart::visibleLogicalRangeChanged, this, [this](const chart::LogicalRange& r) {
        m_ws.slotRangeChanged(m_index, RangeSyncKind::Logical, r.from, r.to);
    });
    connect(m_chart, &TradingChart::dataLoaded, this, [this] { m_ws.slotDataShown(m_index); });
    connect(m_chart, &TradingChart::orderRequested, this,
            [this](const QString& market, double price, const QString& side) {
                emit activated(m_index);
                m_ws.requestOrderFill(market, price, side);
            });
    connect(m_chart, &TradingChart::indicatorMergeRequested, this,
            [this](const QString& from, const QString& into) {
                // mergeIndicator and reorderIndicator take no slot number, so the slot is made
                // active before the call. In the reverse order the change could land on another
                // chart.
                emit activated(m_index);
                m_ws.mergeIndicator(from, into);
            });
    connect(m_chart, &TradingChart::indicatorReorderRequested, this,
            [this](const QString& from, const QString& before) {
                emit activated(m_index);
                m_ws.reorderIndicator(from, before);
            });

    auto& formats = ctx.service<DisplayFormats>();
    // Run once now and again on every change, so the first display and later updates take the same
    // path. The reference it captures is to the window's service, not to a local object.
    auto applyFormats = [this, &formats] {
        m_chart->setDisplayFormat(formats.displayTimezone(), formats.chartTimeFormat());
    };
    connect(&formats, &DisplayFormats::changed, this, applyFormats);
    applyFormats();
    auto& settings = ctx.service<AppSettingsCache>();
    auto applySettings = [this, &settings] {
        const AppSettingsDto& s = settings.cached();
        m_chart->setPriceLabels(s.chartCandleAreaPriceLabels(), s.chartSeriesPriceLabels());
        m_chart->setVolumeVisible(s.chartVolumeVisible());
    };
    connect(&settings, &AppSettingsCache::changed, this, applySettings);
    applySettings();

    // Comes last, because it uses the chart, the feed, the timeframe box and the header labels.
    syncFromWorkspace();
}

ChartSlotCard::~ChartSlotCard() = default;

void ChartSlotCard::setHeaderVisible(bool on) {
    m_header->setVisible(on);
}

void ChartSlotCard::setActive(bool on) {
    if (m_active == on) return;
    m_active = on;
    refreshFrame();
}

void ChartSlotCard::setInLayout(bool on) {
    m_inLayout = on;
    // A card outside the layout loses its feed here and gets it back when it is placed again.
    updateFeed();
}

void ChartSlotCard::setTheme(const QString& theme) {
    m_theme = theme;
    m_chart->setTheme(theme);
    // Both style sheets carry theme colours, so they have to be written anew.
    refreshHeader();
    refreshFrame();
}

void ChartSlotCard::setReceiveHighlight(bool on) {
    m_highlight = on;
    refreshFrame();
}

void ChartSlotCard::setRealtimeSource(const QString& source) {
    if (m_source == source) return;
    m_source = source;
    // Forgetting the last parameters lets updateFeed get past its early return and configure the
    // feed with the new source.
    m_lastParams = {};
    updateFeed();
}

void ChartSlotCard::setTicker(const TickerData* ticker) {
    std::optional<double> price, change;
    // Null or a price of zero leaves both values empty, and quote then works from the bars alone.
    // The change is kept in percent: a rate of 0.0123 becomes 1.23. The pointer is not stored.
    if (ticker && ticker->tradePrice > 0) {
        price = ticker->tradePrice;
        change = ticker->changeRate * 100.0;
    }
    // Tickers come often and refreshHeader sets several style sheets, so equal values stop here.
    if (price == m_tickerPrice && change == m_tickerChange) return;
    m_tickerPrice = price;
    m_tickerChange = change;
    refreshHeader();
}

void ChartSlotCard::syncFromWorkspace() {
    const ChartState& c = m_ws.chart(m_index);
    m_chart->setMarket(c.symbol, c.timeframe);
    // Slot 0 alone follows the workspace's chart type, mode and tool. The other slots are fixed to
    // candlesticks, plain chart mode and the cursor.
    m_chart->setChartType(chartTypeFromString(m_index == 0 ? c.chartType : u"candlestick"_s));
    m_chart->setLogScale(c.logScale);
    m_chart->setMode(m_index == 0 ? c.mode : u"chart"_s);
    m_chart->setMainChartStyle(styleFromJson(c.mainChartStyle));
    m_chart->setIndicators(m_ws.engineIndicators(m_index));
    m_chart->setActiveTool(m_index == 0 ? m_ws.tool() : u"cursor"_s);
    m_chart->setOrdersEnabled(true);
    const int tf = m_timeframe->findData(c.timeframe);
    if (tf >= 0) m_timeframe->setCurrentIndex(tf);
    // Comes after the chart has its market, and before the header, whose quote depends on the
    // m_demo value set in there.
    updateFeed();
    refreshHeader();
}

void ChartSlotCard::updateFeed() {
    const ChartState& c = m_ws.chart(m_index);
    ChartFeedParams params;
    params.market = c.symbol;
    params.timeframe = c.timeframe;
    // Set before the parameters are completed, because a market that is not from Upbit must not
    // open a live feed; quote reads the flag too.
    m_demo = !isUpbitMarket(c.symbol);
    params.enabled = m_inLayout && m_ws.feedsEnabled() && !m_demo;
    // Separate from the feed switch: a chart with generated bars has its feed off but still has to
    // draw while the page shows.
    m_chart->setPageVisible(m_inLayout && m_ws.chartVisible());
    if (m_demo) {
        const QString key = c.symbol + u'|' + c.timeframe;
        // Generates bars only when the market or timeframe changed, as this method also runs on
        // every show, hide and layout change. The live feed is detached before the generated bars
        // are set, so it cannot deliver bars of its own over them.
        if (key != m_demoKey) {
            m_demoKey = key;
            m_demoBars = generateBars(c.symbol, c.timeframe, QDateTime::currentSecsSinceEpoch());
            m_chart->attachFeed(nullptr);
            m_chart->setBars(m_demoBars, c.symbol);
        }
    } else if (!m_demoKey.isEmpty()) {
        m_demoKey.clear();
        m_demoBars.clear();
        m_chart->attachFeed(m_feed);
    }
    // Many events lead here without changing anything, and they should not configure the feed
    // again. The source is compared as well, since it is not part of the parameters.
    if (params == m_lastParams && m_feed->source() == chartRealtimeSourceFromString(m_source)) return;
    m_lastParams = params;
    m_feed->configure(params, chartRealtimeSourceFromString(m_source));
}

void ChartSlotCard::onLiveBar() {
    // Read before the timer restarts. If it was lit already, the frame keeps its colour and only
    // the header needs new values.
    const bool wasLit = m_liveTimer.isActive();
    m_liveTimer.start();
    if (!wasLit) refreshFrame();
    refreshHeader();
}

QString ChartSlotCard::titleText() const {
    const QString market = m_ws.chart(m_index).symbol;
    return UpbitApi::of(m_ctx.runtime()).getKoreanName(market);
}

ChartLiveQuote ChartSlotCard::quote() const {
    if (m_demo) {
        std::optional<OHLCVBar> last;
        if (!m_demoBars.empty()) last = m_demoBars.back();
        return resolveChartLiveQuote(nullptr, last, m_demoBars);
    }
    const ChartFeedState& st = m_feed->state();
    // After a change of market the feed may still hold bars of the previous one. They are left
    // out, so the header does not show one market's price under another's name.
    const bool own = st.barsMarket == m_ws.chart(m_index).symbol;
    std::optional<OHLCVBar> last;
    // The latest live bar comes first, and the last bar of the history fills in when there is
    // none.
    if (own && st.latestBar)
        last = st.latestBar;
    else if (own && !st.bars.empty())
        last = st.bars.back();
    TickerData ticker;
    if (m_tickerPrice) {
        ticker.tradePrice = *m_tickerPrice;
        // Turns the stored percent back into the fraction that TickerData uses, so 1.23 becomes
        // 0.0123.
        ticker.changeRate = m_tickerChange.value_or(0) / 100.0;
    }
    return resolveChartLiveQuote(m_tickerPrice ? &ticker : nullptr, last, own ? st.bars : BarList{});
}

QString ChartSlotCard::priceText() const {
    // The header leaves the currency out; the market name says it.
    return formatUpbitKrwPrice(quote().price);
}

QString ChartSlotCard::changeText() const {
    return formatChartLiveChangePct(quote().changePct);
}

void ChartSlotCard::refreshHeader() {
    const auto& pal = ui::themePalette(m_theme);
    m_header->setStyleSheet(
        u"QWidget { color: %1; background: %2; } QPushButton { border: none; font-weight: 600; }"_s.arg(
            pal.color(u"text"_s).name(), pal.color(u"surface"_s).name()));
    m_title->setText(titleText());
    m_price->setText(priceText());
    const QString change = changeText();
    m_change->setText(change);
    // Only a text that starts with the down mark gets the falling colour; no change and a missing
    // value are drawn in the rising one.
    const QColor changeColor = change.startsWith(u"▼") ? pal.color(u"fall"_s) : pal.color(u"rise"_s);
    m_change->setStyleSheet(u"color: %1;"_s.arg(changeColor.name()));
    m_loading->setVisible(m_feed->state().isLoading);
    const bool connected = m_feed->state().wsStatus == WsStatus::Connected;
    m_live->setText(m_liveTimer.isActive() ? u"● LIVE"_s : u"○ LIVE"_s);
    m_live->setToolTip(connected ? u"실시간 연결됨"_s : u"실시간 연결 대기"_s);
    m_live->setStyleSheet(u"color: %1; font-size: 11px;"_s.arg(
        (m_liveTimer.isActive() ? pal.color(u"rise"_s) : pal.color(u"muted"_s)).name()));
}

void ChartSlotCard::refreshFrame() {
    const auto& pal = ui::themePalette(m_theme);
    QColor border = pal.color(u"border"_s);
    // The later line wins: a live bar with the highlight switched on covers the active slot's
    // accent until the timer ends. Without a visible header the border stays plain.
    if (m_active && m_header->isVisible()) border = pal.color(u"accent"_s);
    if (m_highlight && m_liveTimer.isActive() && m_header->isVisible()) border = pal.color(u"rise"_s);
    // The object name in the selector keeps the border on this card, so the widgets inside do not
    // take it over.
    setStyleSheet(u"QFrame#chartSlotCard { border: 1px solid %1; background: %2; }"_s.arg(
        border.name(), pal.color(u"bg"_s).name()));
}

void ChartSlotCard::mousePressEvent(QMouseEvent* e) {
    // Covers presses that reach the card itself; those on its child widgets are found by
    // ChartPage::eventFilter.
    emit activated(m_index);
    QFrame::mousePressEvent(e);
}

} // namespace kx
