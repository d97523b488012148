// The market search panel, the market panel and the watch-list panel on the offscreen
// platform, against the real server (market list, ticker relay, watch list) and the real
// simulator behind it. Clicks go through the views as a user's would. Screenshots of the
// search panel and the market panel in the three themes go to the test output.

#include "desktop/app/StorageKeys.h"
#include "desktop/app/WindowContext.h"
#include "desktop/backend/WatchlistRequests.h"
#include "desktop/discovery/FavoritesCache.h"
#include "desktop/discovery/MarketPanel.h"
#include "desktop/discovery/MarketSearchPanel.h"
#include "desktop/discovery/MarketTable.h"
#include "desktop/discovery/WatchlistPanel.h"
#include "desktop/market/UpbitApi.h"
#include "desktop/market/realtime/UpbitMarketFeeds.h"
#include "desktop/market/realtime/UpbitWsBroker.h"
#include "tests/server/markets/SimulatedExchange.h"
#include "tests/server/support/ServerUnderTest.h"
#include "tests/support/TestEnv.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using namespace kx::discovery;
using namespace kxtest;
using namespace Qt::StringLiterals;

namespace {

// The back end's address is separate from the exchange addresses, so a test can pair a dead back
// end with a live simulator. Tokens use the file backend and the data goes into the given folder,
// which has to outlive the runtime.
std::unique_ptr<AppRuntime> makeRuntime(const QString& apiBase, const SimulatedExchange& sim,
                                        const QString& dir) {
    AppRuntime::Options o;
    o.config = AppConfig::buildDefaults();
    o.config.apiBase = apiBase;
    o.config.exchangeRest = sim.restBase();
    o.config.exchangeWs = sim.wsBase();
    o.dataDir = dir;
    o.tokenBackend = TokenStore::Backend::FileOnly;
    return std::make_unique<AppRuntime>(o);
}

// Finds the panel's table by its type. Each panel tested here is expected to hold one such table,
// and the result is used without a null check.
QTableView* tableOf(QWidget& w) {
    return w.findChild<MarketTableView*>();
}

// Looks for the market in the order the view shows at this moment. A sort, a filter or a favourite
// can move it, so a row number must not be kept across such a change. A market that is not shown
// gives -1.
int rowOf(QTableView* view, const QString& market) {
    for (int r = 0; r < view->model()->rowCount(); ++r)
        if (view->model()->index(r, 0).data(roles::Market).toString() == market) return r;
    return -1;
}

// Finds the row anew on each call, so the same market can be read before and after a re-sort. The
// market has to be in the view.
QVariant cell(QTableView* view, const QString& market, int column, int role = Qt::DisplayRole) {
    return view->model()->index(rowOf(view, market), column).data(role);
}

// Sends a real mouse click to the middle of a cell. A failed check in here ends this helper but
// not the calling test, which still is marked as failed.
void clickCell(QTableView* view, const QString& market, int column) {
    const int row = rowOf(view, market);
    QVERIFY2(row >= 0, qPrintable(market));
    // A row outside the visible part has no place on the viewport to click, so it is scrolled into
    // view before its rectangle is read.
    view->scrollTo(view->model()->index(row, column));
    const QPoint at = view->visualRect(view->model()->index(row, column)).center();
    // Item views take mouse input on their viewport, and visualRect is given in the viewport's
    // coordinates.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
}

// Clicks the middle of a header section, away from its edges, where a press could start a resize
// instead of a sort. The section position already takes horizontal scrolling into account.
void clickHeader(QTableView* view, int section) {
    QHeaderView* h = view->horizontalHeader();
    QTest::mouseClick(
        h->viewport(), Qt::LeftButton, {},
        QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2));
}

// Hidden buttons are found as well, so tests that care about visibility check it themselves.
QPushButton* buttonWithText(QWidget& w, const QString& text) {
    for (QPushButton* b : w.findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Unlike the button search, this skips hidden labels, so a null result means that the text is not
// on screen.
QLabel* shownLabel(QWidget& w, const QString& text) {
    for (QLabel* l : w.findChildren<QLabel*>())
        if (l->isVisible() && l->text() == text) return l;
    return nullptr;
}

// Grabbing renders the widget into an image, and a failed save fails the running test.
void saveShot(QWidget& w, const QString& name) {
    QVERIFY(w.grab().save(outputDir() + u"/"_s + name + u".png"_s));
}

} // namespace

// The tests share one simulator, server, runtime and window, and build their own panels on top.
// Favourites are reset before each test, but holdings and the server's watch list are not, so a
// test that changes those has to undo it for the ones that follow.
class MarketPanelsTest : public QObject {
    Q_OBJECT
    SimulatedExchange sim;
    // Members are destroyed from the last to the first: the window context goes before the runtime
    // it refers to, the runtime before its data folder, and the server before the simulator it was
    // started with.
    ServerUnderTest server;
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<WindowContext> ctx;

    // The server's watch list of this window's device.
    QStringList serverWatchlist() {
        // Turns the asynchronous request into a plain call by running the event loop until the
        // answer is in. On a time-out it returns a marker entry, so a silent server cannot be
        // mistaken for an empty watch list.
        QStringList out;
        bool done = false;
        ctx->service<WatchlistRequests>().watchlist(ctx.get(), [&](const QList<WatchlistItemDto>& items) {
            for (const auto& i : items)
                out.append(i.symbol());
            done = true;
        });
        if (!QTest::qWaitFor([&] { return done; }, 10000)) return {u"<no answer>"_s};
        return out;
    }

    // A search panel of this window, opened with its rows and their tickers.
    void openLoaded(MarketSearchPanel& panel) {
        // Waits in two stages because the data comes in two parts: first the market rows, then the
        // tickers. Until a ticker arrives the price column shows a dash, and the order by traded
        // value would not be settled.
        panel.resize(620, 640);
        panel.openDefault();
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isLoading() && panel.visibleMarkets().size() > 5, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(cell(tableOf(panel), u"KRW-BTC"_s, 2).toString() != u"-"_s, 15000);
    }

private slots:
    void initTestCase() {
        // The order matters: the server is started with the simulator's arguments, and the runtime
        // needs the address the server ended up with.
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        // The tests open panel after panel and poll in quick succession, which the simulated rate
        // limit could otherwise refuse.
        sim.control("POST", "/_sim/rate-limit", {{"enabled", false}});
        KX_START_SERVER(server, sim.serverArgs());
        runtime = makeRuntime(server.base().toString() + u"/api"_s, sim, dir.path());
        ctx = std::make_unique<WindowContext>(*runtime, u"main"_s);
    }
    // Qt Test calls this before each test function. The cache belongs to the shared runtime, so
    // favourites saved by one test would otherwise lead the lists of the next.
    void init() { FavoritesCache::of(*runtime).initFavoritesFromDb({}); }

    // Loading, the filter by English and Korean name, "초기화", the empty text, and Enter
    // choosing the first row and closing the panel.
    void searchFindsAndChooses() {
        MarketSearchPanel panel(*ctx);
        QSignalSpy selected(&panel, &MarketSearchPanel::marketSelected);
        QSignalSpy closed(&panel, &MarketSearchPanel::closed);
        panel.openDefault();
        // Checked before the event loop runs again, so no answer can have arrived yet and the
        // loading text must be showing.
        QVERIFY(panel.isLoading());
        QVERIFY(shownLabel(panel, u"마켓 목록 로딩 중..."_s));
        openLoaded(panel);
        QCOMPARE(panel.tickerIntervalMs(), MarketSearchPanel::kNarrowTickerMs); // a 560 px window
        auto* field = panel.findChild<QLineEdit*>();
        QCOMPARE(field->placeholderText(), u"종목명 또는 심볼 검색"_s);
        // The unfiltered count, against which the filter and the reset are measured.
        const int all = int(panel.visibleMarkets().size());

        // The owner's query goes into the field and filters like typing.
        QSignalSpy queried(&panel, &MarketSearchPanel::queryChanged);
        panel.setQuery(u"ETH"_s);
        QCOMPARE(field->text(), u"ETH"_s);
        // Setting the query from outside announces it once, just as a change in the field does.
        QCOMPARE(queried.count(), 1);
        QVERIFY(panel.visibleMarkets().contains(u"KRW-ETH"_s) &&
                !panel.visibleMarkets().contains(u"KRW-BTC"_s));
        // Emptied again so that the typing below does not append to "ETH".
        panel.setQuery(QString());

        QTest::keyClicks(field, u"bit"_s);
        // The list follows the field directly; there is no delay to wait for.
        QVERIFY(panel.visibleMarkets().contains(u"KRW-BTC"_s));
        QVERIFY(panel.visibleMarkets().size() < all);
        QPushButton* reset = buttonWithText(panel, u"초기화"_s);
        QVERIFY(reset && reset->isVisible());
        // The reset button has to empty the field and bring back the full list.
        QTest::mouseClick(reset, Qt::LeftButton);
        QCOMPARE(field->text(), QString());
        QCOMPARE(panel.visibleMarkets().size(), all);

        field->insert(u"없는종목xyz"_s); // keyClicks types Latin-1 only
        QVERIFY(panel.visibleMarkets().isEmpty());
        QVERIFY(shownLabel(panel, u"검색 결과가 없습니다"_s));
        field->clear();

        field->insert(u"비트"_s);
        // Taken before Enter is pressed, since the first row of this very list is what Enter has
        // to choose.
        const QStringList found = panel.visibleMarkets();
        QVERIFY(found.contains(u"KRW-BTC"_s));
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toString(), found.first());
        QCOMPARE(closed.count(), 1);
        QVERIFY(!panel.isVisible());

        // Escape closes as well.
        panel.openDefault();
        QTRY_VERIFY(field->hasFocus() || !panel.isLoading());
        QTest::keyClick(field, Qt::Key_Escape);
        // Escape adds a second closing but no second choice: the selection count stays at 1.
        QCOMPARE(closed.count(), 2);
        QCOMPARE(selected.count(), 1);
    }

    // No sort chosen: a favourite with the smallest traded value leads (and its star follows a
    // change made elsewhere). Header clicks sort descending, then flip; titles follow.
    void searchOrdersAndHeaders() {
        MarketSearchPanel panel(*ctx);
        openLoaded(panel);
        QTableView* view = tableOf(panel);
        // Without favourites or a chosen sort the list runs by traded value, so its last market is
        // the hardest one to bring to the top.
        const QString last = panel.visibleMarkets().last();
        QCOMPARE(cell(view, last, 0).toString(), u"☆"_s);
        // Saved straight to the cache and not through this panel. The panel has to pick it up from
        // the cache's signal, and the next lines expect that without any waiting.
        FavoritesCache::of(*runtime).saveFavorites({last});
        QCOMPARE(panel.visibleMarkets().first(), last);
        QCOMPARE(cell(view, last, 0).toString(), u"★"_s);
        QCOMPARE(cell(view, last, 0, Qt::ToolTipRole).toString(), u"즐겨찾기 해제"_s);

        QCOMPARE(view->model()->headerData(1, Qt::Horizontal).toString(), u"한글명"_s);
        QCOMPARE(panel.headerToolTip(SortKey::Price), u"현재가 정렬"_s);
        clickHeader(view, 2);
        QCOMPARE(panel.sortState(), (SortState{SortKey::Price, true}));
        // The sorted column's tooltip names the direction now in force, while the other columns
        // keep their plain sort hint.
        QCOMPARE(view->model()->headerData(2, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 u"내림차순 정렬"_s);
        QCOMPARE(view->model()->headerData(1, Qt::Horizontal, Qt::ToolTipRole).toString(), u"한글명 정렬"_s);
        QCOMPARE(panel.visibleMarkets().first(), u"KRW-BTC"_s); // the dearest market of the simulator
        clickHeader(view, 2);
        QCOMPARE(panel.sortState(), (SortState{SortKey::Price, false}));
        QCOMPARE(panel.headerToolTip(SortKey::Price), u"오름차순 정렬"_s);
        QCOMPARE(panel.visibleMarkets().last(), u"KRW-BTC"_s);
        // Price was ascending, but a new column starts out descending whatever the last direction
        // was.
        clickHeader(view, 4);
        QCOMPARE(panel.sortState(), (SortState{SortKey::Value, true}));

        // The drop-down form names the first column "종목명" and keeps its size limits.
        QWidget host;
        host.resize(1200, 900);
        auto* anchor = new QPushButton(u"KRW-BTC"_s, &host);
        anchor->setGeometry(100, 20, 120, 30);
        // The panel is a child of host and also a local variable. Declared after host it is
        // destroyed first and leaves the parent's child list; in the opposite order host would try
        // to delete an object that lives on the stack.
        MarketSearchPanel drop(*ctx, {}, &host);
        host.show();
        drop.openDropDown(anchor);
        QCOMPARE(drop.placement(), SearchPlacement::DropDown);
        QCOMPARE(tableOf(drop)->model()->headerData(1, Qt::Horizontal).toString(), u"종목명"_s);
        QVERIFY(drop.width() >= 420 && drop.width() <= 520);
        QVERIFY(drop.height() >= 320 && drop.height() <= 480);
        // QRect::bottom() is the last row inside the rectangle, 20 + 30 - 1 = 49. Adding 1 gives
        // the edge at 50, and the gap of 4 puts the panel at y = 54.
        QCOMPARE(drop.y(), anchor->geometry().bottom() + 1 + 4);
        QCOMPARE(tableOf(drop)->verticalHeader()->defaultSectionSize(), 34);
        QCOMPARE(drop.tickerIntervalMs(), MarketSearchPanel::kTickerMs); // a 1200 px window
        // Clicks inside the panel or on its button keep it; a click elsewhere closes it.
        QSignalSpy dropClosed(&drop, &MarketSearchPanel::closed);
        QTest::mouseClick(drop.findChild<QLineEdit*>(), Qt::LeftButton);
        // The anchor lies outside the panel, yet a click on it must not close the panel, since
        // that button belongs to it.
        QTest::mouseClick(anchor, Qt::LeftButton);
        QVERIFY(drop.isVisible());
        // The panel starts at y = 54 and is at most 480 high, so it ends by 534, and a click at y
        // = 800 falls on bare host.
        QTest::mouseClick(&host, Qt::LeftButton, {}, QPoint(20, 800));
        QVERIFY(!drop.isVisible());
        QCOMPARE(dropClosed.count(), 1);
        auto* slot = new QWidget(&host);
        slot->setGeometry(600, 100, 500, 400);
        MarketSearchPanel over(*ctx, {}, &host);
        over.openOverSlot(slot);
        // Over a slot the panel leaves the top 30 pixels free and fills the rest: y = 100 + 30 and
        // height = 400 - 30, with the slot's full width.
        QCOMPARE(over.geometry(), QRect(600, 130, 500, 370));
    }

    // The star toggles the favourite on the real server without choosing the row, and the
    // change reaches the window's event bus.
    void starTogglesOnTheServer() {
        MarketSearchPanel panel(*ctx);
        QSignalSpy selected(&panel, &MarketSearchPanel::marketSelected);
        QSignalSpy bus(&ctx->events(), &EventBus::event);
        openLoaded(panel);
        QTableView* view = tableOf(panel);
        FavoritesCache& favs = FavoritesCache::of(*runtime);

        // A second click while the first is under way is refused, not sent twice.
        QTest::ignoreMessage(QtWarningMsg, "[MarketSearchPanel] watchlist toggle failed");
        // Nothing waits for the server between the two clicks, so the first request is still open
        // when the second click arrives.
        clickCell(view, u"KRW-ETH"_s, 0);
        clickCell(view, u"KRW-ETH"_s, 0);
        // The favourite is awaited rather than expected at once, because it is set when the server
        // has answered. The toggling mark is awaited too, since the next click on this star would
        // be refused while it stands.
        QTRY_VERIFY_WITH_TIMEOUT(favs.isFavorite(u"KRW-ETH"_s), 10000);
        QTRY_VERIFY(!favs.isToggling(u"KRW-ETH"_s));
        QCOMPARE(cell(view, u"KRW-ETH"_s, 0).toString(), u"★"_s);
        // Neither star click may count as choosing the market, and the panel stays open.
        QCOMPARE(selected.count(), 0);
        QVERIFY(panel.isVisible());
        QCOMPARE(serverWatchlist(), QStringList{u"KRW-ETH"_s});
        // Other events may travel on the same bus, so the recorded ones are searched for one with
        // the right name and the new favourites as its payload.
        QVERIFY(std::any_of(bus.begin(), bus.end(), [](const QList<QVariant>& e) {
            return e.at(0).toString() == events::FAVORITES_CHANGED &&
                   e.at(1).toStringList() == QStringList{u"KRW-ETH"_s};
        }));

        // The star sits in another row now, since ETH became a favourite and moved up; the helper
        // looks it up again. This click also takes the market off the server's list.
        clickCell(view, u"KRW-ETH"_s, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!favs.isFavorite(u"KRW-ETH"_s), 10000);
        QCOMPARE(serverWatchlist(), QStringList{});
        QCOMPARE(selected.count(), 0);

        // The list re-sorted between press and release: nothing happens to the market that is
        // now under the mouse.
        view->scrollToTop();
        // The point stays fixed from here on, while the market shown at it changes.
        const QPoint top = view->visualRect(view->model()->index(0, 1)).center();
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, top);
        // Making the last market a favourite moves it to the top between press and release, so the
        // button is let go over a different market than the one pressed.
        favs.saveFavorites({panel.visibleMarkets().last()});
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, top);
        QCOMPARE(selected.count(), 0);
        // A full click at the same point does choose, which shows that the silence before came
        // from the re-sort and not from a wrong position.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, top);
        QCOMPARE(selected.count(), 1);
    }

    // A window whose back end does not answer: the market list comes from the exchange, and a
    // star click leaves the favourites as they were and logs the failure.
    void starUnchangedWhenTheServerFails() {
        // Listening for a moment yields a free port number. Once the probe is closed, connections
        // to that port are refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 deadPort = probe.serverPort();
        probe.close();
        QTemporaryDir otherDir;
        auto rt = makeRuntime(u"http://127.0.0.1:%1/api"_s.arg(deadPort), sim, otherDir.path());
        WindowContext other(*rt, u"main"_s);
        FavoritesCache& favs = FavoritesCache::of(*rt);
        // One favourite is set beforehand, so that an unchanged list can be told from an emptied
        // one.
        favs.initFavoritesFromDb({u"KRW-XRP"_s});
        MarketSearchPanel panel(other);
        panel.resize(600, 600);
        panel.openDefault();
        // The rows arrive although the back end is dead, because the panel falls back to the
        // exchange's market list.
        QTRY_VERIFY_WITH_TIMEOUT(panel.visibleMarkets().contains(u"KRW-BTC"_s), 15000);

        QTest::ignoreMessage(QtWarningMsg, "[MarketSearchPanel] watchlist toggle failed");
        clickCell(tableOf(panel), u"KRW-BTC"_s, 0);
        // The toggle is marked as running right after the click, before the failure is known.
        QVERIFY(favs.isToggling(u"KRW-BTC"_s));
        // The mark must be taken off on failure as well, or the star would stay blocked. The wait
        // is long because the request has to be given up first.
        QTRY_VERIFY_WITH_TIMEOUT(!favs.isToggling(u"KRW-BTC"_s), 35000);
        QCOMPARE(favs.getFavorites(), QStringList{u"KRW-XRP"_s});
        QCOMPARE(cell(tableOf(panel), u"KRW-BTC"_s, 0).toString(), u"☆"_s);
    }

    // Add mode, embedded: with the maximum reached an added market can still be removed and
    // the others cannot be added; adding closes the embedded panel, choosing an unadded
    // market selects it and keeps it open.
    void addModeAtTheMaximum() {
        // An embedded panel is simply shown, not opened with openDefault, and loads its markets by
        // itself.
        MarketSearchPanel panel(*ctx, {.embedded = true, .addMode = true});
        QSignalSpy added(&panel, &MarketSearchPanel::addRequested);
        QSignalSpy removed(&panel, &MarketSearchPanel::removeRequested);
        QSignalSpy closed(&panel, &MarketSearchPanel::closed);
        QSignalSpy selected(&panel, &MarketSearchPanel::marketSelected);
        panel.setAddedMarkets({u"KRW-BTC"_s});
        panel.setMaxReached(true);
        panel.resize(400, 500);
        panel.show();
        QTRY_VERIFY_WITH_TIMEOUT(panel.visibleMarkets().contains(u"KRW-ETH"_s), 15000);
        QTableView* view = tableOf(panel);
        // Add mode leaves the action and name columns; price, change and traded value are hidden.
        QVERIFY(view->isColumnHidden(2) && view->isColumnHidden(3) && view->isColumnHidden(4));
        QCOMPARE(cell(view, u"KRW-BTC"_s, 0, Qt::ToolTipRole).toString(), u"투자대상에서 제거"_s);
        // The action cell's tooltip explains why a market cannot be added, while an added one
        // still offers its removal.
        QCOMPARE(cell(view, u"KRW-ETH"_s, 0, Qt::ToolTipRole).toString(),
                 u"투자대상 최대 개수에 도달했습니다"_s);

        saveShot(panel, u"discovery-search-add-mode"_s);
        clickCell(view, u"KRW-ETH"_s, 0);
        // At the maximum the click is swallowed, with no request to the owner.
        QCOMPARE(added.count(), 0);
        clickCell(view, u"KRW-BTC"_s, 0);
        QCOMPARE(removed.count(), 1);
        // The panel reports the wish to remove by a signal; the list of added markets is the
        // owner's and is set through setAddedMarkets.
        QCOMPARE(removed.at(0).at(0).toString(), u"KRW-BTC"_s);
        QCOMPARE(closed.count(), 0);

        // A click on the name column chooses the market, which works even at the maximum.
        clickCell(view, u"KRW-ETH"_s, 1);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(closed.count(), 0);

        panel.setAddedMarkets({});
        panel.setMaxReached(false);
        QCOMPARE(cell(view, u"KRW-ETH"_s, 0, Qt::ToolTipRole).toString(), u"투자대상에 추가"_s);
        clickCell(view, u"KRW-ETH"_s, 0);
        // The count is 1 and not 2, so the click refused earlier was not kept for later.
        QCOMPARE(added.count(), 1);
        // The request carries the code, the Korean name and the English name, in that order.
        QCOMPARE(added.at(0).at(0).toString(), u"KRW-ETH"_s);
        QCOMPARE(added.at(0).at(1).toString(), u"이더리움"_s);
        QCOMPARE(added.at(0).at(2).toString(), u"Ethereum"_s);
        QCOMPARE(closed.count(), 1);
    }

    // The market panel on the window's ticker service: tabs, search, sort marks, holdings,
    // favourites, dollar prices, and the flash of a moving price.
    void marketPanel() {
        // With trading in KRW-ETH halted, its price moves by nothing but the trade posted further
        // down, so the flash can be tied to that trade. The halt is lifted at the end.
        sim.control("POST", "/_sim/halt", {{"market", "KRW-ETH"}, {"halted", true}});
        // The ticker uses the broker and the panel uses the ticker, so they are declared in this
        // order and torn down in reverse.
        UpbitWsBroker broker(QUrl(sim.wsBase()), {});
        MarketTickerOptions opts;
        opts.fullLoadDelayMs = 50;
        MarketTicker ticker(broker, UpbitApi::of(*runtime), opts);
        ticker.setPriorityMarkets({u"KRW-ETH"_s});
        MarketPanel panel(*ctx, ticker);
        panel.resize(420, 700);
        panel.show();
        // The ticker is not running yet, so an empty list counts as no result. Once the full load
        // is enabled, the same empty list reads as loading.
        QCOMPARE(panel.emptyText(), u"검색 결과 없음"_s);
        ticker.setLoadFull(true);
        ticker.setEnabled(true);
        QCOMPARE(panel.emptyText(), u"마켓 정보 로딩 중..."_s);
        QVERIFY(shownLabel(panel, u"마켓 정보 로딩 중..."_s));
        QTRY_VERIFY_WITH_TIMEOUT(panel.visibleMarkets().size() > 5, 15000);
        QTableView* view = tableOf(panel);
        // A halted market still has a last price, so its ticker arrives like the others.
        QTRY_VERIFY_WITH_TIMEOUT(cell(view, u"KRW-ETH"_s, 2).toString() != u"-"_s, 15000);
        QCOMPARE(panel.findChild<QLineEdit*>()->placeholderText(), u"코인명/심볼검색"_s);

        // The title carries the sort mark: ⇅ for a column not in use, ▼ for descending and ▲ for
        // ascending.
        QCOMPARE(panel.headerText(SortKey::Name), u"한글명 ⇅"_s);
        clickHeader(view, 2);
        QCOMPARE(view->model()->headerData(2, Qt::Horizontal).toString(), u"현재가 ▼"_s);
        QCOMPARE(panel.visibleMarkets().first(), u"KRW-BTC"_s);
        clickHeader(view, 2);
        QCOMPARE(panel.headerText(SortKey::Price), u"현재가 ▲"_s);
        QCOMPARE(panel.headerText(SortKey::Change), u"전일대비 ⇅"_s);

        auto* search = panel.findChild<QLineEdit*>();
        QTest::keyClicks(search, u"eth"_s);
        QVERIFY(panel.visibleMarkets().contains(u"KRW-ETH"_s));
        // The first four characters are the "KRW-" prefix, so the check looks at the symbol alone.
        for (const QString& m : panel.visibleMarkets())
            QVERIFY2(m.mid(4).contains(u"ETH"_s), qPrintable(m));

        // Favourites tab: switching clears the search.
        QTest::mouseClick(buttonWithText(panel, u"관심"_s), Qt::LeftButton);
        QCOMPARE(search->text(), QString());
        QCOMPARE(panel.emptyText(), u"관심 종목이 없습니다"_s);
        // The favourites tab follows the cache directly, so the market is expected without
        // waiting.
        FavoritesCache::of(*runtime).saveFavorites({u"KRW-ETH"_s});
        QCOMPARE(panel.visibleMarkets(), QStringList{u"KRW-ETH"_s});
        QCOMPARE(cell(view, u"KRW-ETH"_s, 0, Qt::ToolTipRole).toString(), u"관심 해제"_s);

        // Holdings: the add search lists at most ten, choosing adds; the row's button removes.
        QTest::mouseClick(buttonWithText(panel, u"보유"_s), Qt::LeftButton);
        QCOMPARE(panel.emptyText(), u"보유 종목이 없습니다"_s);
        QVERIFY(buttonWithText(panel, u"+ 보유 종목 추가"_s)->isVisible());
        // An empty search matches more markets than the limit, so the result is cut to exactly the
        // limit.
        QVERIFY(panel.holdingSearch(QString()).size() == MarketPanel::kHoldingSearchLimit);
        const QStringList hits = panel.holdingSearch(u"이더"_s);
        QVERIFY(hits.contains(u"KRW-ETH"_s));
        // The choice is made by position in the result list, so the index comes from the search
        // made just before.
        panel.chooseHoldingSearchResult(int(hits.indexOf(u"KRW-ETH"_s)));
        QCOMPARE(HoldingsCache::of(*runtime).getHoldings(), QStringList{u"KRW-ETH"_s});
        QCOMPARE(panel.visibleMarkets(), QStringList{u"KRW-ETH"_s});
        // In this panel column 4 holds the holdings button; on the holdings tab it takes the
        // market off, and the row disappears with it.
        clickCell(view, u"KRW-ETH"_s, 4);
        QVERIFY(HoldingsCache::of(*runtime).getHoldings().isEmpty());
        QCOMPARE(panel.emptyText(), u"보유 종목이 없습니다"_s);

        // Won tab: the holdings button toggles; a click on the row selects.
        QTest::mouseClick(buttonWithText(panel, u"원화"_s), Qt::LeftButton);
        QCOMPARE(cell(view, u"KRW-BTC"_s, 4).toString(), u"+₩"_s);
        // The same button adds in the won tab: its text goes from "+₩" to "₩" and its tooltip
        // turns to removal.
        clickCell(view, u"KRW-BTC"_s, 4);
        QCOMPARE(cell(view, u"KRW-BTC"_s, 4).toString(), u"₩"_s);
        QCOMPARE(cell(view, u"KRW-BTC"_s, 4, Qt::ToolTipRole).toString(), u"보유 해제"_s);
        QSignalSpy selected(&panel, &MarketPanel::marketSelected);
        clickCell(view, u"KRW-XRP"_s, 1);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toString(), u"KRW-XRP"_s);
        // Holdings live in the shared runtime and are not reset before each test, so the one added
        // above is taken out again.
        HoldingsCache::of(*runtime).removeHolding(u"KRW-BTC"_s);

        // Dollar tab.
        QTest::mouseClick(buttonWithText(panel, u"BTC"_s), Qt::LeftButton);
        // The dollar tab lists the same KRW- codes and changes the way their price is shown.
        QVERIFY(cell(view, u"KRW-BTC"_s, 2).toString().startsWith(u'$'));

        // A trade that moves the price flashes the row, and the flash ends.
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isFlashing(u"KRW-ETH"_s), 3000);
        const double before = ticker.tickers().value(u"KRW-ETH"_s).tradePrice;
        sim.control("POST", "/_sim/trades",
                    {{"market", "KRW-ETH"},
                     {"trades",
                      QJsonArray{QJsonObject{{"price", before + 1000}, {"volume", 0.1}, {"side", "BID"}}}}});
        // The exact price can be awaited because no other trade moves the halted market.
        QTRY_COMPARE_WITH_TIMEOUT(ticker.tickers().value(u"KRW-ETH"_s).tradePrice, before + 1000, 10000);
        // Read at once, since the flash goes out by itself shortly afterwards.
        QVERIFY(panel.isFlashing(u"KRW-ETH"_s));
        QVERIFY(cell(view, u"KRW-ETH"_s, 1, roles::Flash).isValid());
        QTRY_VERIFY_WITH_TIMEOUT(!panel.isFlashing(u"KRW-ETH"_s), 2000);
        // The model's flash role is awaited separately from the panel's own flag, so the row is
        // known to be repainted without the colour.
        QTRY_VERIFY(!cell(view, u"KRW-ETH"_s, 1, roles::Flash).isValid());
        sim.control("POST", "/_sim/halt", {{"market", "KRW-ETH"}, {"halted", false}});

        for (const QString& theme : {u"dark"_s, u"light"_s, u"blue"_s}) {
            // The loop keeps one panel and switches its theme while it is showing, so restyling a
            // live panel is covered too.
            QTest::mouseClick(buttonWithText(panel, u"원화"_s), Qt::LeftButton);
            panel.setTheme(theme);
            panel.setCurrentMarket(u"KRW-BTC"_s);
            saveShot(panel, u"discovery-market-panel-"_s + theme);
        }
        // Stops the ticker service while the panel and broker around it still exist.
        ticker.setEnabled(false);
    }

    // The watch-list panel: Enter adds (trimmed, upper-cased, once) on the server too; the
    // remove button takes it off again; a click selects.
    void watchlistPanel() {
        WatchlistPanel panel(*ctx);
        QSignalSpy changed(&panel, &WatchlistPanel::symbolsChanged);
        QSignalSpy selected(&panel, &WatchlistPanel::marketSelected);
        // Symbols set by the owner are display only: they raise no change signal and are not sent
        // to the server, as the counts and the server's list below show.
        panel.setSymbols({u"KRW-BTC"_s});
        panel.resize(300, 400);
        panel.show();
        auto* field = panel.findChild<QLineEdit*>();
        QCOMPARE(field->placeholderText(), u"심볼 추가..."_s);
        QVERIFY(shownLabel(panel, u"⭐ 관심 종목"_s));

        QTest::keyClicks(field, u" krw-sol "_s);
        QTest::keyClick(field, Qt::Key_Return);
        // The panel updates at once, ahead of the server. The blanks around the typed code are
        // gone and it is in upper case.
        QCOMPARE(panel.symbols(), (QStringList{u"KRW-BTC"_s, u"KRW-SOL"_s}));
        QCOMPARE(changed.count(), 1);
        // The server's list is fetched again on each try until the add has arrived there. KRW-BTC
        // is not in it, since it was only set locally.
        QTRY_COMPARE_WITH_TIMEOUT(serverWatchlist(), QStringList{u"KRW-SOL"_s}, 10000);
        QTest::keyClicks(field, u"KRW-SOL"_s);
        QTest::keyClick(field, Qt::Key_Return);
        // Entering a symbol that is already listed changes nothing and is not announced.
        QCOMPARE(changed.count(), 1);

        QTableView* view = tableOf(panel);
        clickCell(view, u"KRW-SOL"_s, 0);
        QCOMPARE(selected.count(), 1);
        QCOMPARE(selected.at(0).at(0).toString(), u"KRW-SOL"_s);
        // Column 2 holds the remove button, while a click on column 0 chooses the market.
        clickCell(view, u"KRW-SOL"_s, 2);
        QCOMPARE(panel.symbols(), QStringList{u"KRW-BTC"_s});
        QTRY_COMPARE_WITH_TIMEOUT(serverWatchlist(), QStringList{}, 10000);
        // A symbol the server never had: removed here, the failure ignored.
        clickCell(view, u"KRW-BTC"_s, 2);
        QVERIFY(panel.symbols().isEmpty());
    }

    // Builds a new panel for each theme, so the theme is set before the first showing.
    void screenshots() {
        for (const QString& theme : {u"dark"_s, u"light"_s, u"blue"_s}) {
            MarketSearchPanel panel(*ctx);
            panel.setTheme(theme);
            panel.setCurrentMarket(u"KRW-ETH"_s);
            // Gives the picture a filled star, with its market at the top of the list.
            FavoritesCache::of(*runtime).saveFavorites({u"KRW-XRP"_s});
            openLoaded(panel);
            // The highlight marks the current market alone, so one row must have it and another
            // must not.
            QVERIFY(cell(tableOf(panel), u"KRW-ETH"_s, 1, roles::Highlight).toBool());
            QVERIFY(!cell(tableOf(panel), u"KRW-BTC"_s, 1, roles::Highlight).toBool());
            saveShot(panel, u"discovery-search-panel-"_s + theme);
        }
    }
};

// Widgets need a full application object, which this macro creates; the rule tests get by with the
// GUI-less one.
QTEST_MAIN(MarketPanelsTest)
#include "MarketPanelsTest.moc"
