/*
 * Builds the chart page and keeps its widgets in step with the window's ChartWorkspace. User
 * actions call the workspace, whose signals come back here and refresh the cards, the toolbar, the
 * tickers and the grid, so the widgets follow the workspace rather than each other. One card per
 * possible slot is made up front; a layout change only shows, hides and places them. Theme, app
 * settings and local display switches meet in applyChartDisplay, which passes on real changes
 * only. Showing and hiding the page switches the feeds through the workspace's visible flag.
 */
#include "desktop/chart/workspace/ChartPage.h"

#include "core/market/Timeframe.h"
#include "core/util/Log.h"
#include "desktop/app/WindowContext.h"
#include "desktop/app/settings/AppSettingsCache.h"
#include "desktop/app/settings/UiPreferencesStore.h"
#include "desktop/app/shell/PageRegistry.h"
#include "desktop/app/shell/ShellNavigation.h"
#include "desktop/app/shell/ShellSession.h"
#include "desktop/app/shell/ThemeService.h"
#include "desktop/chart/chrome/PaneSeparatorLayer.h"
#include "desktop/chart/view/TradingChart.h"
#include "desktop/chart/workspace/ChartSlotCard.h"
#include "desktop/chart/workspace/LayoutPicker.h"
#include "desktop/discovery/FavoritesCache.h"
#include "desktop/discovery/MarketPanel.h"
#include "desktop/discovery/MarketSearchPanel.h"
#include "desktop/discovery/WatchlistPanel.h"
#include "desktop/market/UpbitApi.h"
#include "desktop/market/realtime/UpbitMarketFeeds.h"
#include "desktop/market/realtime/UpbitWsBroker.h"
#include "desktop/ui/ThemeStyle.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace kx {

namespace {

// Local store key: the 9- and 20-day new-high and new-low labels on every chart ("1"/"0").
const QString kPriceExtremeLabelsKey = QStringLiteral("kx_chartPriceExtremeLabels");

// Drawing tools reachable by a letter in the trading view.
QString toolForKey(int key) {
    // An empty result means the key is no tool letter; keyPressEvent relies on that to pass the
    // key on.
    switch (key) {
    case Qt::Key_H:
        return u"horizontalLine"_s;
    case Qt::Key_V:
        return u"verticalLine"_s;
    case Qt::Key_T:
        return u"trendLine"_s;
    case Qt::Key_M:
        return u"measure"_s;
    case Qt::Key_R:
        return u"rectangle"_s;
    case Qt::Key_Z:
        return u"fibTimeZone"_s;
    default:
        return {};
    }
}

} // namespace

ChartPage::ChartPage(WindowContext& ctx, QWidget* parent)
    : QWidget(parent)
    , m_ctx(ctx)
    , m_ws(ctx.service<ChartWorkspace>()) {
    setObjectName(u"chartPage"_s);
    setFocusPolicy(Qt::StrongFocus);
    // The hooks below keep a reference to this cache, so it has to outlive the workspace's use of
    // them.
    auto& favorites = discovery::FavoritesCache::forWindow(ctx);
    m_ws.setFavoritesHooks([&favorites] { return favorites.getFavorites(); },
                           [&favorites](const QStringList& codes) { favorites.initFavoritesFromDb(codes); });

    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    buildToolbar();
    v->addWidget(m_toolbar);
    m_gridHost = new QWidget(this);
    m_grid = new QGridLayout(m_gridHost);
    m_grid->setContentsMargins(2, 2, 2, 2);
    m_grid->setSpacing(3);
    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    body->addWidget(m_gridHost, 1);
    v->addLayout(body, 1);
    // All cards exist from the start and stay hidden until rebuildGrid places them. A layout
    // change therefore keeps each chart with its data, and an index below MAX_CHART_SLOTS finds a
    // card whether it is shown or not.
    for (int i = 0; i < MAX_CHART_SLOTS; ++i) {
        auto* card = new ChartSlotCard(ctx, m_ws, i, m_gridHost);
        card->hide();
        m_cards[std::size_t(i)] = card;
        connect(card, &ChartSlotCard::activated, this, [this](int index) { m_ws.setActiveSlot(index); });
        connect(card, &ChartSlotCard::fullViewRequested, this,
                [this](int index) { m_ws.showSlotFullView(index); });
        connect(card, &ChartSlotCard::marketSearchRequested, this,
                [this](int index, QWidget* anchor) { openMarketSearch(index, anchor); });
        // Each painted chart may be the last one the loading cover waits for.
        connect(card->chart(), &TradingChart::painted, this, [this] { refreshCover(); });
    }
    m_cover = new QLabel(u"차트 로딩중..."_s, m_gridHost);
    m_cover->setAlignment(Qt::AlignCenter);
    // The cover lies over the cards, so presses have to pass through to them.
    m_cover->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Comes after m_cover is created, because eventFilter resizes the cover on every resize of the
    // host.
    m_gridHost->installEventFilter(this);

    m_ticker = new MarketTicker(ctx.service<UpbitWsBroker>(), UpbitApi::of(ctx.runtime()), {}, this);
    connect(m_ticker, &MarketTicker::changed, this, [this] { refreshTickers(); });
    m_marketPanel = new discovery::MarketPanel(ctx, *m_ticker, this);
    m_marketPanel->setFixedWidth(340);
    connect(m_marketPanel, &discovery::MarketPanel::marketSelected, this,
            [this](const QString& market) { m_ws.chooseSymbol(market); });
    // The watch list sits under the market panel and opens and closes with it.
    m_watchPanel = new discovery::WatchlistPanel(ctx, this);
    m_watchPanel->setFixedWidth(340);
    m_watchPanel->setFixedHeight(260);
    m_watchPanel->setSymbols(m_ws.watchlist());
    connect(m_watchPanel, &discovery::WatchlistPanel::marketSelected, this,
            [this](const QString& market) { m_ws.chooseSymbol(market); });
    connect(m_watchPanel, &discovery::WatchlistPanel::symbolsChanged, this,
            [this](const QStringList& symbols) { m_ws.setWatchlist(symbols); });
    auto* side = new QVBoxLayout;
    side->setContentsMargins(0, 0, 0, 0);
    side->setSpacing(0);
    side->addWidget(m_marketPanel, 1);
    side->addWidget(m_watchPanel);
    body->addLayout(side);
    // The saved state is restored before toggled is connected, so setting the button does not
    // write the preference back.
    setSidePanelsOpen(uiPreferences(ctx).panelOpen(u"chartMarketPanel"_s, false));
    // The page itself is not shown yet, so isVisible would be false here; isVisibleTo tells
    // whether the panel will show once the page does.
    m_marketToggle->setChecked(m_marketPanel->isVisibleTo(this));
    connect(m_marketToggle, &QPushButton::toggled, this, [this](bool on) {
        setSidePanelsOpen(on);
        uiPreferences(m_ctx).setPanelOpen(u"chartMarketPanel"_s, on);
    });

    connect(&m_ws, &ChartWorkspace::layoutChanged, this, [this] { rebuildGrid(); });
    connect(&m_ws, &ChartWorkspace::activeSlotChanged, this, [this] { refreshActive(); });
    // The card is synchronised for every changed chart, but the toolbar and the shell's current
    // market follow only the current one.
    connect(&m_ws, &ChartWorkspace::chartChanged, this, [this](int index) {
        m_cards[std::size_t(index)]->syncFromWorkspace();
        if (index == m_ws.currentChartIndex()) {
            refreshToolbar();
            m_ctx.service<ShellNavigation>().setCurrentChartMarket(m_ws.current().symbol);
        }
    });
    connect(&m_ws, &ChartWorkspace::chartSourceChanged, this, [this](int index) {
        // Fresh candles for a newly chosen market, not the cached ones.
        UpbitApi::of(m_ctx.runtime()).invalidateMarketCache(m_ws.chart(index).symbol);
        refreshTickers();
    });
    connect(&m_ws, &ChartWorkspace::syncOptionsChanged, this, [this] { refreshToolbar(); });
    connect(&m_ws, &ChartWorkspace::watchlistChanged, this, [this](const QStringList& symbols) {
        // An edit in the panel goes to the workspace and comes back through this signal. The
        // comparison stops it from resetting the panel that made it.
        if (m_watchPanel->symbols() != symbols) m_watchPanel->setSymbols(symbols);
        refreshTickers();
    });
    connect(&m_ws, &ChartWorkspace::feedsEnabledChanged, this, [this] {
        for (ChartSlotCard* c : m_cards)
            c->updateFeed();
    });
    // Only slot 0 takes its chart type, mode and drawing tool from the workspace, so the other
    // cards need no sync here. The magnet applies to every chart and goes through
    // applyChartDisplay.
    connect(&m_ws, &ChartWorkspace::sessionStateChanged, this, [this] {
        m_cards[0]->syncFromWorkspace();
        applyChartDisplay();
    });
    connect(&m_ws, &ChartWorkspace::crosshairSyncRequested, this, [this](int slot, qint64 time) {
        ChartManager* chart = m_cards[std::size_t(slot)]->chart()->chartManager();
        // The binary search needs bars in ascending time. The crosshair is set only on an exact
        // match: with bars at 60 and 120, time 90 finds the bar at 120, the times differ and the
        // crosshair is cleared. A time of zero or less clears it too.
        const BarList& bars = chart->rawBars();
        const auto it = std::lower_bound(bars.begin(), bars.end(), time,
                                         [](const OHLCVBar& bar, qint64 t) { return bar.time < t; });
        const bool hasBar = time > 0 && it != bars.end() && it->time == time;
        if (hasBar)
            chart->setCrosshairAtTime(time);
        else
            chart->clearCrosshairPosition();
    });
    connect(&m_ws, &ChartWorkspace::rangeSyncRequested, this,
            [this](int slot, RangeSyncKind kind, double from, double to) {
                ChartManager* chart = m_cards[std::size_t(slot)]->chart()->chartManager();
                // Both kinds of range travel as doubles. Times go back to whole numbers here,
                // while logical ranges keep their fractions.
                if (kind == RangeSyncKind::Time)
                    chart->applyVisibleTimeRange(chart::TimeRange{qint64(from), qint64(to)});
                else
                    chart->applyVisibleLogicalRange(chart::LogicalRange{from, to});
            });
    // A market asked for before the workspace had loaded is still waiting in ShellNavigation; this
    // is the moment it can be taken.
    connect(&m_ws, &ChartWorkspace::loadedChanged, this, [this] { takePendingMarket(); });

    auto& nav = ctx.service<ShellNavigation>();
    connect(&nav, &ShellNavigation::pendingChartMarketChanged, this, [this] { takePendingMarket(); });
    // Edits still waiting for their save belong to the owner who made them.
    connect(&ctx.service<ShellSession>(), &ShellSession::sessionChanging, this,
            [this] { m_ws.flushPendingSaves(); });
    auto& theme = ctx.service<ThemeService>();
    connect(&theme, &ThemeService::themeChanged, this, [this](const QString& t) { applyTheme(t); });
    connect(&ctx.service<AppSettingsCache>(), &AppSettingsCache::changed, this, [this] { applySettings(); });
    // Another window changed a display switch; this window's own settings page is caught
    // when the page shows again.
    connect(&ctx.localStore(), &LocalStoreView::changed, this, [this](const QString& key) {
        if (key == kPriceExtremeLabelsKey) applyChartDisplay();
    });
    // A filter on the application sees mouse presses on the inner widgets of a chart, which would
    // not reach the page otherwise. The destructor takes it off again.
    qApp->installEventFilter(this);

    // This order matters. applyTheme touches the picker, the cover, the panels and all cards, so
    // they must exist by now. start comes after the connections, so that signals it raises find
    // their handlers. The last call covers a market that was requested before this page was
    // created; it does nothing if loading is still under way.
    applyTheme(theme.theme());
    applySettings();
    rebuildGrid();
    m_ws.start();
    takePendingMarket();
}

ChartPage::~ChartPage() {
    qApp->removeEventFilter(this);
}

void ChartPage::buildToolbar() {
    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(u"chartPageToolbar"_s);
    auto* h = new QHBoxLayout(m_toolbar);
    h->setContentsMargins(8, 4, 8, 4);
    h->setSpacing(6);
    m_marketButton = new QPushButton(m_toolbar);
    m_marketButton->setToolTip(u"종목 검색"_s);
    // Index -1 stands for the current chart, whichever slot that is when a market is picked.
    connect(m_marketButton, &QPushButton::clicked, this, [this] { openMarketSearch(-1, m_marketButton); });
    m_timeframe = new QComboBox(m_toolbar);
    for (const auto& [code, label] : TIMEFRAME_LABELS())
        m_timeframe->addItem(label, code);
    // activated fires for a choice by the user only, so setCurrentIndex in refreshToolbar does not
    // come back as a new choice.
    connect(m_timeframe, &QComboBox::activated, this,
            [this](int i) { m_ws.chooseTimeframe(m_timeframe->itemData(i).toString()); });
    m_layoutButton = new QPushButton(m_toolbar);
    m_layoutButton->setToolTip(u"레이아웃"_s);
    m_picker = new LayoutPicker(this);
    connect(m_layoutButton, &QPushButton::clicked, this, [this] {
        // The picker holds its own copy of the choice, so it is brought up to date right before it
        // opens.
        m_picker->setCurrent(m_ws.layoutId(), m_ws.syncOptions());
        m_picker->popupBelow(m_layoutButton);
    });
    connect(m_picker, &LayoutPicker::layoutChosen, this, [this](const QString& id) { m_ws.setLayout(id); });
    connect(m_picker, &LayoutPicker::syncOptionsChosen, this,
            [this](const SyncOptions& s) { m_ws.setSyncOptions(s); });
    m_marketToggle = new QPushButton(u"마켓"_s, m_toolbar);
    m_marketToggle->setCheckable(true);
    m_marketToggle->setToolTip(u"마켓 패널"_s);
    m_fullScreen = new QPushButton(u"전체화면"_s, m_toolbar);
    m_fullScreen->setToolTip(u"전체화면"_s);
    connect(m_fullScreen, &QPushButton::clicked, this, [this] {
        QWidget* w = window();
        if (w->isFullScreen())
            w->showNormal();
        else
            w->showFullScreen();
    });
    h->addWidget(m_marketButton);
    h->addWidget(m_timeframe);
    h->addWidget(m_layoutButton);
    h->addStretch(1);
    h->addWidget(m_marketToggle);
    h->addWidget(m_fullScreen);
}

void ChartPage::rebuildGrid() {
    const LayoutDef& layout = m_ws.layout();
    while (m_grid->count() > 0)
        m_grid->takeAt(0);
    // QGridLayout remembers stretch factors after its items are gone, so tracks of the previous
    // layout would still take up space. Four rows and five columns are the largest counts in the
    // catalogue ("4h" and "5v"); a larger layout needs these limits raised.
    for (int r = 0; r < 4; ++r)
        m_grid->setRowStretch(r, 0);
    for (int c = 0; c < 5; ++c)
        m_grid->setColumnStretch(c, 0);
    const QList<SlotPlacement> places = slotPlacements(layout);
    for (int i = 0; i < MAX_CHART_SLOTS; ++i) {
        ChartSlotCard* card = m_cards[std::size_t(i)];
        // The areas decide here, not the layout's count: "4-big" counts four but places three, so
        // card 3 is hidden. setInLayout also runs for hidden cards, because that is what turns
        // their feeds off.
        const bool in = i < places.size();
        card->setInLayout(in);
        // A single chart needs no header of its own, since the page toolbar shows its market and
        // timeframe.
        card->setHeaderVisible(places.size() > 1);
        if (!in) {
            card->hide();
            continue;
        }
        const SlotPlacement& p = places[i];
        m_grid->addWidget(card, p.row, p.col, p.rowSpan, p.colSpan);
        card->show();
    }
    // Fractional tracks become stretch factors.
    for (int r = 0; r < layout.rows.size(); ++r)
        m_grid->setRowStretch(r, layout.rows[r]);
    for (int c = 0; c < layout.cols.size(); ++c)
        m_grid->setColumnStretch(c, layout.cols[c]);
    const auto& pal = ui::themePalette(m_theme);
    m_layoutButton->setIcon(layoutIcon(layout.id, pal.color(u"text"_s), pal.color(u"surfaceRaised"_s), 20));
    m_layoutButton->setText(layout.label);
    refreshActive();
    refreshToolbar();
    refreshCover();
}

void ChartPage::refreshActive() {
    // With a single chart no card is marked active. The toolbar follows in the same call because
    // it shows the current chart, which may change with the active slot.
    for (ChartSlotCard* c : m_cards)
        c->setActive(m_ws.isGrid() && c->index() == m_ws.activeSlot());
    refreshToolbar();
}

void ChartPage::refreshToolbar() {
    const ChartState& c = m_ws.current();
    m_marketButton->setText(UpbitApi::of(m_ctx.runtime()).getKoreanName(c.symbol) + u"  "_s + c.symbol);
    if (m_marketPanel) m_marketPanel->setCurrentMarket(c.symbol);
    // A timeframe the box does not list gives -1, and the box then keeps its old entry.
    const int tf = m_timeframe->findData(c.timeframe);
    if (tf >= 0) m_timeframe->setCurrentIndex(tf);
    if (m_picker->isVisible()) m_picker->setCurrent(m_ws.layoutId(), m_ws.syncOptions());
}

bool ChartPage::isLoadingCoverShown() const {
    return m_cover->isVisible();
}

void ChartPage::refreshCover() {
    bool allPainted = true;
    // Runs over the workspace's slots only, so cards outside the layout cannot hold the cover up.
    for (int i = 0; i < m_ws.slotCount(); ++i)
        allPainted = allPainted && m_cards[std::size_t(i)]->chart()->isPainted();
    // The single chart shows its own loading text; the grid waits for every slot.
    m_cover->setVisible(m_ws.isGrid() && !allPainted);
    // isVisible is false while the page is hidden, so the geometry is not set then; showEvent
    // calls this again. Raising keeps the cover above cards that were shown later.
    if (m_cover->isVisible()) {
        m_cover->setGeometry(m_gridHost->rect());
        m_cover->raise();
    }
}

void ChartPage::applyTheme(const QString& theme) {
    m_theme = theme;
    const auto& pal = ui::themePalette(theme);
    for (ChartSlotCard* c : m_cards)
        c->setTheme(theme);
    m_picker->setTheme(theme);
    if (m_marketPanel) m_marketPanel->setTheme(theme);
    if (m_watchPanel) m_watchPanel->setTheme(theme);
    m_toolbar->setStyleSheet(
        u"QWidget#chartPageToolbar { background: %1; border-bottom: 1px solid %2; }"_s.arg(
            pal.color(u"surface"_s).name(), pal.color(u"border"_s).name()));
    m_gridHost->setStyleSheet(u"background: %1;"_s.arg(pal.color(u"bgDeep"_s).name()));
    m_cover->setStyleSheet(u"background: %1; color: %2; font-size: 14px;"_s.arg(
        pal.color(u"bg"_s).name(), pal.color(u"muted"_s).name()));
    // The layout icon is drawn in theme colours, so the grid is rebuilt to make a new one. The
    // separators depend on the theme as well, which is why applyChartDisplay follows.
    rebuildGrid();
    applyChartDisplay();
}

void ChartPage::applySettings() {
    const AppSettingsDto& s = m_ctx.service<AppSettingsCache>().cached();
    // Hidden cards get the settings too, so they are up to date when a later layout shows them.
    for (ChartSlotCard* c : m_cards) {
        c->setReceiveHighlight(s.chartLiveReceiveHighlight());
        c->setRealtimeSource(s.chartRealtimeSource());
    }
    applyChartDisplay();
}

void ChartPage::applyChartDisplay() {
    const AppSettingsDto& s = m_ctx.service<AppSettingsCache>().cached();
    // Separator colours default by theme, so they are parsed again for the current one.
    const QJsonObject stored = s.chartPaneSeparator(m_theme);
    // Only the text "1" switches the labels on; a missing key reads as "0".
    const bool extremes = m_ctx.localStore().get(kPriceExtremeLabelsKey, u"0"_s) == u"1";
    const bool magnet = m_ws.magnetMode() != u"off";
    // Each setter re-applies the chart's whole display setup: only real changes go through.
    const QString key = QString::fromUtf8(QJsonDocument(stored).toJson(QJsonDocument::Compact)) + m_theme +
                        (extremes ? u"1"_s : u"0"_s);
    // The first call gets past both checks: the key is never empty because it ends in "0" or "1",
    // and m_magnetApplied holds no value yet, which differs from true as well as false.
    const bool displayChanged = key != m_displayKey;
    const bool magnetChanged = magnet != m_magnetApplied;
    if (!displayChanged && !magnetChanged) return;
    m_displayKey = key;
    m_magnetApplied = magnet;
    const PaneSeparatorOptions separators = chrome::parsePaneSeparatorOptions(stored, m_theme);
    for (ChartSlotCard* c : m_cards) {
        TradingChart* chart = c->chart();
        if (displayChanged) {
            chart->setPaneSeparators(separators);
            chart->setPriceExtremeLabels(extremes);
        }
        if (magnetChanged) chart->chartManager()->setCrosshairMagnet(magnet);
    }
}

void ChartPage::setSidePanelsOpen(bool on) {
    m_marketPanel->setVisible(on);
    m_watchPanel->setVisible(on);
}

void ChartPage::refreshTickers() {
    // Runs on every ticker change and whenever a slot's market or the watch list changes. Slots
    // come first and the watch list after them; removeDuplicates keeps the first of equal entries,
    // so a market in both stays in its slot position.
    QStringList markets;
    for (int i = 0; i < m_ws.slotCount(); ++i)
        markets.append(m_ws.chart(i).symbol);
    markets.append(m_ws.watchlist());
    markets.removeDuplicates();
    m_ticker->setPriorityMarkets(markets);
    const auto& tickers = m_ticker->tickers();
    // Hidden cards are served too. A market without a ticker passes null, which clears the price
    // on the card; the pointer is only lent for the call, and the card copies the two numbers it
    // needs.
    for (ChartSlotCard* c : m_cards) {
        const auto it = tickers.constFind(m_ws.chart(c->index()).symbol);
        c->setTicker(it == tickers.constEnd() ? nullptr : &it.value());
    }
}

void ChartPage::takePendingMarket() {
    // Returning before the take leaves the request with ShellNavigation, and loadedChanged calls
    // this again later.
    if (!m_ws.isLoaded()) return;
    if (const auto market = m_ctx.service<ShellNavigation>().takePendingChartMarket())
        m_ws.chooseSymbol(*market);
}

void ChartPage::openMarketSearch(int index, QWidget* anchor) {
    // m_search is a QPointer and turns null once the panel is destroyed, so a panel that closed by
    // itself is not deleted a second time.
    if (m_search) m_search->deleteLater();
    auto* panel = new discovery::MarketSearchPanel(m_ctx, {}, this);
    m_search = panel;
    panel->setTheme(m_theme);
    panel->setCurrentMarket(index < 0 ? m_ws.current().symbol : m_ws.chart(index).symbol);
    // The index is captured, so a search opened from a card changes that card's chart even if
    // another slot has become active since. With -1 the choice is left to chooseSymbol.
    connect(panel, &discovery::MarketSearchPanel::marketSelected, this, [this, index](const QString& market) {
        if (index < 0)
            m_ws.chooseSymbol(market);
        else
            m_ws.setChartSymbol(index, market);
    });
    connect(panel, &discovery::MarketSearchPanel::closed, panel, &QObject::deleteLater);
    // A search from a card in the grid covers that slot; in all other cases it drops down from the
    // widget that opened it.
    if (index >= 0 && m_ws.isGrid())
        panel->openOverSlot(anchor);
    else
        panel->openDropDown(anchor);
}

QString ChartPage::saveScreenshot() {
    const ChartState& c = m_ws.current();
    QString dir = m_screenshotDir;
    // The folder set by the caller comes first, then the pictures folder, then the app's data
    // folder if the platform names no pictures folder.
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(
        chartScreenshotFileName(c.symbol, c.timeframe, QDateTime::currentMSecsSinceEpoch()));
    // Grabs the chart widget of the current slot only, without the card's header or the page
    // toolbar.
    const QImage image = m_cards[std::size_t(m_ws.currentChartIndex())]->chart()->grab().toImage();
    if (image.isNull() || !image.save(path, "PNG")) {
        logWarn("ChartPage", u"screenshot failed"_s);
        return {};
    }
    return path;
}

bool ChartPage::typingInTextField() const {
    QWidget* f = QApplication::focusWidget();
    if (!f) return false;
    // An editable box can hold the focus itself while text is typed. A box with a fixed list takes
    // no text, so shortcuts still work there.
    if (auto* combo = qobject_cast<QComboBox*>(f); combo && combo->isEditable()) return true;
    return qobject_cast<QLineEdit*>(f) || qobject_cast<QTextEdit*>(f) || qobject_cast<QPlainTextEdit*>(f) ||
           qobject_cast<QAbstractSpinBox*>(f);
}

void ChartPage::keyPressEvent(QKeyEvent* e) {
    if (typingInTextField()) return QWidget::keyPressEvent(e);
    // Other modifier bits, such as the keypad's, are masked out, so the comparisons with
    // NoModifier below hold for those keys too.
    const auto mods =
        e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
    const bool ctrl = mods & (Qt::ControlModifier | Qt::MetaModifier);
    const int key = e->key();
    // The drawing shortcuts need a single chart in trading mode. Slot 0 is asked because it is the
    // only one whose mode reaches its chart.
    const bool trading = m_ws.chart(0).mode == u"trading" && !m_ws.isGrid();
    if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
        m_ws.setTool(u"cursor"_s);
    } else if (key == Qt::Key_S && mods == Qt::AltModifier) {
        saveScreenshot();
    } else if (key == Qt::Key_F && mods == Qt::NoModifier) {
        m_cards[std::size_t(m_ws.currentChartIndex())]->chart()->chartManager()->fitContent();
    } else if (key == Qt::Key_L && mods == Qt::NoModifier) {
        // Escape, Alt+S, F and L work in every mode; the branches after this one need the trading
        // view.
        m_ws.toggleLogScale();
    } else if (trading && ctrl && key == Qt::Key_Z && (mods & Qt::ShiftModifier)) {
        // Has to come before the plain Ctrl+Z branch, which does not look at Shift and would turn
        // redo into undo.
        m_ws.redoDrawings();
    } else if (trading && ctrl && key == Qt::Key_Z) {
        m_ws.undoDrawings();
    } else if (trading && ctrl && key == Qt::Key_Y) {
        m_ws.redoDrawings();
    } else if (trading && mods == Qt::NoModifier && !toolForKey(key).isEmpty()) {
        m_ws.setTool(toolForKey(key));
    } else {
        // Keys that are not shortcuts go to the base class, which ignores them so that the parent
        // can handle them.
        return QWidget::keyPressEvent(e);
    }
    e->accept();
}

void ChartPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The flag goes first, because each card's updateFeed reads the workspace's visible state.
    m_ws.setChartVisible(true);
    m_ticker->setEnabled(true);
    // Picks up display switches changed while the page was hidden; when nothing changed it returns
    // early.
    applyChartDisplay();
    for (ChartSlotCard* c : m_cards)
        c->updateFeed();
    refreshCover();
}

void ChartPage::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    // As in showEvent, the workspace has to know before the cards update, or they would keep their
    // charts running.
    m_ws.setChartVisible(false);
    m_ticker->setEnabled(false);
    for (ChartSlotCard* c : m_cards)
        c->updateFeed();
}

bool ChartPage::eventFilter(QObject* watched, QEvent* e) {
    if (watched == m_gridHost && e->type() == QEvent::Resize) {
        m_cover->setGeometry(m_gridHost->rect());
    } else if (e->type() == QEvent::MouseButtonPress && m_ws.isGrid()) {
        // A press anywhere inside a slot (its chart's own widgets included) makes it active.
        for (auto* w = qobject_cast<QWidget*>(watched); w && w != this; w = w->parentWidget()) {
            if (auto* card = qobject_cast<ChartSlotCard*>(w)) {
                m_ws.setActiveSlot(card->index());
                break;
            }
        }
    }
    // The base filter returns false, so the press still reaches the widget it was meant for.
    return QWidget::eventFilter(watched, e);
}

void registerChartPage(PageRegistry& pages) {
    pages.registerPage(MenuPage::Chart,
                       [](WindowContext& ctx, QWidget* parent) { return new ChartPage(ctx, parent); });
}

} // namespace kx
