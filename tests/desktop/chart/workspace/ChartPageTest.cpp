// The chart page on the offscreen platform with the real server fed by the real simulator:
// the single chart and the 2 × 4 grid painted in every theme (screenshots for a person to
// look at), the layout picker, slot activation, keyboard shortcuts and screenshots, the
// hidden page pausing its feeds, and the page's registration.

#include "desktop/chart/workspace/ChartPage.h"

#include "desktop/app/WindowContext.h"
#include "desktop/app/shell/PageRegistry.h"
#include "desktop/app/shell/ShellNavigation.h"
#include "desktop/app/shell/ThemeService.h"
#include "desktop/chart/history/DemoBars.h"
#include "desktop/chart/view/TradingChart.h"
#include "desktop/chart/workspace/ChartSlotCard.h"
#include "desktop/chart/workspace/LayoutPicker.h"
#include "desktop/discovery/MarketPanel.h"
#include "desktop/discovery/MarketTable.h"
#include "desktop/discovery/WatchlistPanel.h"
#include "tests/server/markets/SimulatedExchange.h"
#include "tests/server/support/ServerUnderTest.h"
#include "tests/support/TestEnv.h"

#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace kx;
using namespace kxtest;
using namespace Qt::StringLiterals;

// Qt Test runs the private slots in declaration order on one shared page, so layout, symbol, sync
// switches and theme carry over from one test to the next. A test that needs a certain layout
// therefore sets it first.
class ChartPageTest : public QObject {
    Q_OBJECT
    SimulatedExchange sim;
    ServerUnderTest server;
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<WindowContext> window;
    std::unique_ptr<QWidget> host;
    // Owned by host as a child widget, so the pointer dangles once host is reset.
    ChartPage* page = nullptr;

    // Looks at the slots of the current layout, not at all cards. After the switch to the grid it
    // is polled until the eight charts have painted.
    bool allPainted() {
        for (int i = 0; i < page->workspace().slotCount(); ++i)
            if (!page->card(i)->chart()->isPainted()) return false;
        return true;
    }
    // A failed QVERIFY in here leaves this helper, not the test that called it: the failure is
    // recorded and the caller goes on to its next line.
    void shoot(const QString& name) {
        QTest::qWait(400); // indicator work lands on the next frames
        QVERIFY(host->grab().save(kxtest::outputDir() + u"/chart-page-"_s + name + u".png"_s));
    }

private slots:
    void initTestCase() {
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        // Done before the server starts, so the limit is already off when the server first talks
        // to the simulator.
        sim.control("POST", "/_sim/rate-limit", {{"enabled", false}});
        KX_START_SERVER(server, sim.serverArgs());
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        // The client talks to the test server, whose routes sit under /api, and the two exchange
        // addresses below replace the defaults with the simulator's.
        o.config.apiBase = server.base().toString() + u"/api"_s;
        o.config.exchangeRest = sim.restBase();
        o.config.exchangeWs = sim.wsBase();
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        runtime = std::make_unique<AppRuntime>(o);
        window = std::make_unique<WindowContext>(*runtime, u"main"_s);
        host = std::make_unique<QWidget>();
        // The size bounds the grid: with four columns and two rows a card gets at most 400 × 450
        // pixels.
        host->resize(1600, 900);
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page = new ChartPage(*window, host.get());
        layout->addWidget(page);
        page->workspace().setSaveDelays(200, 200);
        // The host has to be shown, because isVisible() on a card is false as long as an ancestor
        // is hidden.
        host->show();
        QVERIFY(QTest::qWaitForWindowExposed(host.get()));
        // Feeds come on some time after construction. Waiting here means the tests start with a
        // live workspace.
        QTRY_VERIFY_WITH_TIMEOUT(page->workspace().feedsEnabled(), 15000);
    }

    void singleChartAndGridInEveryTheme() {
        ChartWorkspace& ws = page->workspace();
        for (const char* type : {"RSI", "MACD", "BollingerBands"})
            ws.addIndicator(QString::fromLatin1(type));
        QTRY_VERIFY_WITH_TIMEOUT(page->card(0)->chart()->isPainted(), 20000);
        QVERIFY(!page->isLoadingCoverShown());
        auto& theme = window->service<ThemeService>();
        for (const QString& t : {u"dark"_s, u"light"_s, u"blue"_s}) {
            theme.setTheme(t);
            shoot(u"single-"_s + t);
        }

        // Cards 0 to 3 form the first row and 4 to 7 the second, so 0 against 3 compares columns
        // and 0 against 4 compares rows.
        ws.setLayout(u"8-2x4"_s);
        QCOMPARE(ws.slotCount(), 8);
        for (int i = 0; i < 8; ++i) {
            QVERIFY(page->card(i)->isVisible());
            QVERIFY(page->card(i)->chart()->isVisible());
        }
        // The first row's cards share the width, the two rows the height.
        QVERIFY(qAbs(page->card(0)->width() - page->card(3)->width()) <= 2);
        // Two pixels of slack, because a size that does not divide evenly leaves some cards a
        // pixel larger: 1597 over four columns gives 399 and 400.
        QVERIFY(qAbs(page->card(0)->height() - page->card(4)->height()) <= 2);
        // Equal heights would also hold if card 4 stood beside card 0. The larger y shows that it
        // is in a lower row.
        QVERIFY(page->card(4)->y() > page->card(0)->y());
        QTRY_VERIFY_WITH_TIMEOUT(allPainted(), 30000);
        QTRY_VERIFY(!page->isLoadingCoverShown());
        QVERIFY(page->card(3)->titleText().size() > 0);
        for (const QString& t : {u"dark"_s, u"light"_s, u"blue"_s}) {
            theme.setTheme(t);
            shoot(u"grid-2x4-"_s + t);
        }
        // Leaves the dark theme behind for the tests that follow.
        theme.setTheme(u"dark"_s);
    }

    void layoutPickerAndSlotActivation() {
        ChartWorkspace& ws = page->workspace();
        ws.setLayout(u"1"_s);
        QTest::mouseClick(page->layoutButton(), Qt::LeftButton);
        LayoutPicker* picker = page->layoutPicker();
        QTRY_VERIFY(picker->isVisible());
        for (const char* key : {"symbol", "interval", "crosshair", "time", "dateRange"})
            QVERIFY(picker->syncBox(QString::fromLatin1(key)));
        QCOMPARE(picker->syncBox(u"dateRange"_s)->text(), u"Date range"_s);
        QCheckBox* interval = picker->syncBox(u"interval"_s);
        // Clicks near the left edge, where the box itself is. The default position is the widget's
        // centre, and a check box ignores a click outside its own click area, which can happen
        // when it is stretched wider than its label.
        QTest::mouseClick(interval, Qt::LeftButton, {}, QPoint(6, interval->height() / 2));
        QVERIFY(ws.syncOptions().interval);
        QTest::mouseClick(picker->layoutButton(u"4-big"_s), Qt::LeftButton);
        QCOMPARE(ws.layoutId(), u"4-big"_s);
        QVERIFY(!picker->isVisible());
        // "2fr 1fr": the big slot is twice as wide as the right column.
        QTRY_VERIFY(page->card(0)->width() > page->card(1)->width() * 3 / 2);
        // Layout "4-big" uses slots 0 to 3, so card 4, which the grid test had shown, must be
        // hidden again.
        QVERIFY(!page->card(4)->isVisible());

        // A press inside a slot's chart makes it the active slot.
        QWidget* inner = page->card(2)->chart()->chartHost();
        // Sent to the chart's inner widget and not to the card, so this covers a press that the
        // chart receives first.
        QTest::mousePress(inner, Qt::LeftButton, {}, QPoint(40, 40));
        QTest::mouseRelease(inner, Qt::LeftButton, {}, QPoint(40, 40));
        QCOMPARE(ws.activeSlot(), 2);
        QVERIFY(page->card(2)->isActive());
        QVERIFY(!page->card(0)->isActive());
        // Takes back the interval sync switched on above, since the workspace is shared with the
        // later tests. The options are copied, changed and set as a whole.
        SyncOptions s = ws.syncOptions();
        s.interval = false;
        ws.setSyncOptions(s);
    }

    void keyboardShortcuts() {
        ChartWorkspace& ws = page->workspace();
        ws.setLayout(u"1"_s);
        page->setFocus();
        // The key toggles, so the expected value is derived from whatever state the earlier tests
        // left.
        const bool log = ws.current().logScale;
        QTest::keyClick(page, Qt::Key_L);
        QCOMPARE(ws.current().logScale, !log);

        // Typing in a text field is not a shortcut.
        QLineEdit field(page);
        field.show();
        field.setFocus();
        // Two checks belong together: the "l" in the field shows that the key arrived, and the
        // unchanged log scale shows that the page did not act on it as well.
        QTest::keyClick(&field, Qt::Key_L);
        QCOMPARE(ws.current().logScale, !log);
        QCOMPARE(field.text(), u"l"_s);
        field.hide();
        page->setFocus();

        // The H key picks the line tool in trading mode. Further down the same key in chart mode
        // must leave the tool at "cursor", where Escape had put it.
        ws.setMode(u"trading"_s);
        QTest::keyClick(page, Qt::Key_H);
        QCOMPARE(ws.tool(), u"horizontalLine"_s);
        QTest::keyClick(page, Qt::Key_Escape);
        QCOMPARE(ws.tool(), u"cursor"_s);
        // Setting the list makes one undo step from the empty list to one drawing, so undo gives
        // zero entries and redo gives one.
        ws.setDrawings(QJsonArray{QJsonObject{{u"id"_s, u"a"_s}}});
        QTest::keyClick(page, Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(ws.chart(0).drawings.isEmpty());
        QTest::keyClick(page, Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(ws.chart(0).drawings.size(), 1);
        ws.setMode(u"chart"_s);
        QTest::keyClick(page, Qt::Key_H);
        QCOMPARE(ws.tool(), u"cursor"_s);

        // A fresh directory, so the count of one can only be this screenshot. It is listed right
        // after the key press without waiting, so the file must be written before the key handler
        // returns.
        QTemporaryDir shots;
        page->setScreenshotDir(shots.path());
        QTest::keyClick(page, Qt::Key_S, Qt::AltModifier);
        const QStringList files = QDir(shots.path()).entryList({u"*.png"_s});
        QCOMPARE(files.size(), 1);
        QVERIFY2(
            QRegularExpression(u"^chart_KRW-[A-Z]+_[0-9a-zA-Z]+_\\d{13}\\.png$"_s).match(files[0]).hasMatch(),
            qPrintable(files[0]));
        // A file that cannot be decoded gives a null image of width 0, so this also proves that
        // the PNG is readable.
        QVERIFY(QImage(shots.filePath(files[0])).width() > 100);
    }

    void hiddenPagePausesFeedsAndPendingMarketIsTakenOnce() {
        ChartWorkspace& ws = page->workspace();
        // Checked without waiting: hiding the page must stop the feeds within the hide() call
        // itself, and show() must bring them back the same way.
        page->hide();
        QVERIFY(!ws.feedsEnabled());
        QVERIFY(!page->card(0)->chart()->isPageVisible());
        // The hidden page takes the market at once and clears the pending entry, so showing it
        // later does not apply the same market a second time.
        window->service<ShellNavigation>().goToMarketChart(u"KRW-XRP"_s);
        QCOMPARE(ws.current().symbol, u"KRW-XRP"_s);
        QVERIFY(!window->service<ShellNavigation>().pendingChartMarket());
        page->show();
        QVERIFY(ws.feedsEnabled());
        QCOMPARE(window->service<ShellNavigation>().currentChartMarket(), u"KRW-XRP"_s);
    }

    // The watch list opens with the market panel, shows the workspace's list, follows a
    // removal, and a click on an entry opens that market on the chart.
    void watchlistPanelBesideMarketPanel() {
        ChartWorkspace& ws = page->workspace();
        ws.setLayout(u"1"_s);
        discovery::WatchlistPanel* panel = page->watchlistPanel();
        QVERIFY(panel);
        // The toggle may already be on, and an unconditional click would then close the panels.
        if (!page->marketPanelToggle()->isChecked())
            QTest::mouseClick(page->marketPanelToggle(), Qt::LeftButton);
        QTRY_VERIFY(panel->isVisible());
        QVERIFY(page->marketPanel()->isVisible());
        QCOMPARE(panel->symbols(), ws.watchlist());
        QTRY_VERIFY_WITH_TIMEOUT(!page->card(0)->chart()->isLoadingShown(), 20000);
        shoot(u"side-panels"_s);

        QString target;
        // Ends with the last entry that is not the current symbol. Clicking the current one would
        // pass even if the click did nothing.
        for (const QString& s : ws.watchlist())
            if (s != ws.current().symbol) target = s;
        QVERIFY(!target.isEmpty());
        auto* view = panel->findChild<discovery::MarketTableView*>();
        const int row = int(ws.watchlist().indexOf(target));
        // The rows are expected in watch list order and may arrive late, so the row is awaited
        // first and its market checked before the click.
        QTRY_VERIFY(view->model()->rowCount() > row);
        const QModelIndex index = view->model()->index(row, 0);
        QCOMPARE(index.data(discovery::roles::Market).toString(), target);
        // A row outside the visible part has a rectangle outside the viewport, and a click at its
        // centre would miss.
        view->scrollTo(index);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
        QCOMPARE(ws.current().symbol, target);

        panel->removeSymbol(target);
        QVERIFY(!ws.watchlist().contains(target));
        QTest::mouseClick(page->marketPanelToggle(), Qt::LeftButton);
        QVERIFY(!panel->isVisible());
        QVERIFY(!page->marketPanel()->isVisible());
    }

    // A stored symbol that is no exchange market shows generated bars and a quote from them,
    // and an exchange market afterwards takes the live feed again.
    void demonstrationSymbolShowsGeneratedBars() {
        ChartWorkspace& ws = page->workspace();
        ws.setLayout(u"1"_s);
        ws.chooseSymbol(u"AAPL"_s);
        ChartSlotCard* card = page->card(0);
        // The expected count comes from the same generator with the same symbol and timeframe, so
        // the test does not depend on a fixed number of bars.
        QTRY_COMPARE_WITH_TIMEOUT(card->chart()->chartManager()->getRawBarsLength(),
                                  int(generateBars(u"AAPL"_s, ws.current().timeframe, 0).size()), 10000);
        QVERIFY(card->priceText() != u"-"_s);
        QVERIFY(!card->changeText().isEmpty());
        ws.chooseSymbol(u"KRW-BTC"_s);
        // Waiting for the bars first also guarantees that back() below has an element to return.
        QTRY_VERIFY_WITH_TIMEOUT(card->chart()->chartManager()->getRawBarsLength() >= 200, 20000);
        QVERIFY(card->chart()->chartManager()->rawBars().back().close > 1000);
    }

    void registeredForTheChartMenu() {
        PageRegistry pages(*window);
        registerChartPage(pages);
        QVERIFY(!pages.isPlaceholder(MenuPage::Chart));
        QVERIFY(pages.options(MenuPage::Chart).keptAlive);
    }

    void cleanupTestCase() {
        // Reverse order of creation: the page inside host uses the window context, and the context
        // was built on the runtime.
        host.reset();
        window.reset();
        runtime.reset();
    }
};

// Starts a QApplication, which widgets need. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(ChartPageTest)
#include "ChartPageTest.moc"
