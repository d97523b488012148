// The chart workspace model against the real kestrix-server: layout switching, toolbar
// choices with and without sync, loading (unknown layout, stale answers of an old session,
// the watch list), saving (nothing for the loaded state, one POST after a burst, the grid
// slot's own PUT), crosshair and range synchronisation, and the indicator list rules.
// Requests are counted on the runtime's network manager.

#include "desktop/chart/workspace/ChartWorkspace.h"

#include "desktop/app/StorageKeys.h"
#include "desktop/app/WindowContext.h"
#include "desktop/app/settings/AppSettingsCache.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/chart/workspace/WorkspaceChartIndicators.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using namespace kxtest;
using namespace Qt::StringLiterals;

namespace {

// Save delay given to the workspace, in milliseconds. The tests wait in multiples of it: half
// (150) to look before a save is due, double (600) to show that none follows.
constexpr int kDelayMs = 300;

// Text that does not parse gives an empty object and no error, so a typing mistake in a literal
// shows up only in later checks.
QJsonObject parse(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

// One client with its own data directory and request log, built anew in each test while the server
// is shared. Tests that leave out start() work on the model in memory.
class Desktop {
public:
    // The log is connected before a test can call start(), so the first load is counted too. A
    // request is logged when its reply finishes, not when it is sent, so counts are polled or read
    // after a wait.
    explicit Desktop(const QString& apiBase) {
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = apiBase;
        o.dataDir = m_dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        rt = std::make_unique<AppRuntime>(o);
        ctx = std::make_unique<WindowContext>(*rt, u"main"_s);
        QObject::connect(
            &rt->network(), &QNetworkAccessManager::finished, ctx.get(), [this](QNetworkReply* r) {
                // Entries read like "PUT /api/chart/slot/2": the verb, a space and the path
                // without the query. A custom request carries its verb in an attribute, because
                // the operation alone does not tell it.
                requests.append(
                    r->operation() == QNetworkAccessManager::CustomOperation
                        ? r->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray()
                        : verb(r->operation()));
                requests.last() += ' ' + r->url().path().toUtf8();
            });
        ws().setSaveDelays(kDelayMs, kDelayMs);
    }
    static QByteArray verb(QNetworkAccessManager::Operation op) {
        switch (op) {
        case QNetworkAccessManager::GetOperation:
            return "GET";
        case QNetworkAccessManager::PostOperation:
            return "POST";
        case QNetworkAccessManager::PutOperation:
            return "PUT";
        case QNetworkAccessManager::DeleteOperation:
            return "DELETE";
        default:
            return "OTHER";
        }
    }
    ChartWorkspace& ws() { return ctx->service<ChartWorkspace>(); }
    AppSettingsCache& settings() { return ctx->service<AppSettingsCache>(); }
    // The caller the server sees before sign-in: a device id with no user id and no token. Tests
    // use it to seed or read this client's data directly.
    Caller guest() { return Caller{ctx->service<BackendClient>().deviceId().toUtf8(), {}, {}}; }
    int count(const QByteArray& request) const { return int(requests.count(request)); }
    // Returns false if the feeds are not ready within 15 seconds. Data the client should load must
    // be seeded before this call.
    bool start() {
        ws().start();
        return QTest::qWaitFor([&] { return ws().feedsReady(); }, 15000);
    }
    // The order matters: the settings are told before the user id and token are replaced, and
    // again afterwards, so whatever the second notice starts finds the new identity in place.
    void signIn(const Caller& user) {
        settings().onSessionChanging();
        ctx->localStore().set(keys::USER_ID, QString::fromLatin1(user.userId));
        rt->tokens().setToken(QString::fromLatin1(user.token));
        settings().onSessionChanged();
    }

    // Declared before ctx, which is built on it. Members are destroyed in reverse order, so the
    // context goes before its runtime.
    std::unique_ptr<AppRuntime> rt;
    std::unique_ptr<WindowContext> ctx;
    QList<QByteArray> requests;

private:
    QTemporaryDir m_dir;
};

} // namespace

class ChartWorkspaceTest : public QObject {
    Q_OBJECT
    ServerUnderTest server;
    // Numbers the accounts (wsuser1, wsuser2 and so on), because they all live on the one server
    // and names must not collide.
    int m_users = 0;

    QString apiBase() const { return server.base().toString() + u"/api"_s; }
    // Asks the server and not the model, so it shows what was really stored.
    QJsonObject stored(const Caller& who) {
        return server.api().call(who, "GET", u"/api/chart/workspace"_s).object();
    }
    // Searches by slotIndex and not by position in the array, and returns an empty object when
    // there is no match. An entry without the key reads as index 0.
    QJsonObject storedSlot(const Caller& who, int index) {
        for (const QJsonValue& s : stored(who).value(u"slots"_s).toArray())
            if (s.toObject().value(u"slotIndex"_s).toInt() == index) return s.toObject();
        return {};
    }
    // The status check returns from this helper only. The calling test goes on after a failure,
    // though the failure is recorded.
    void seed(const Caller& who, const QJsonObject& workspace) {
        QCOMPARE(server.api().call(who, "POST", u"/api/chart/workspace"_s, workspace).status, 200);
    }
    // The answer to the account creation is not looked at. A failure shows up as an empty token
    // from the login, which the caller has to check.
    Caller newUser(const QByteArray& deviceId) {
        const QString name = u"wsuser%1"_s.arg(++m_users);
        server.api().call(
            server.admin(), "POST", u"/api/admin/users"_s,
            QJsonObject{{u"username"_s, name}, {u"password"_s, u"pw-12345678"_s}, {u"role"_s, u"USER"_s}});
        return server.api().login(name, u"pw-12345678"_s, deviceId);
    }

private slots:
    void initTestCase() {
        // QSignalSpy stores signal arguments as QVariant, so the project's own argument types have
        // to be known to the meta type system before a spy records them.
        qRegisterMetaType<kx::TradeOrderFillRequest>();
        qRegisterMetaType<kx::RangeSyncKind>();
        KX_START_SERVER(server);
    }

    // Each row names the slot active in the grid and what the single chart must show after
    // switching back: slot 0's own values, or those of slot 2.
    void layoutRoundTripKeepsOrRestoresTheActiveSlot_data() {
        QTest::addColumn<int>("active");
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("timeframe");
        QTest::addColumn<QString>("indicator");
        QTest::newRow("slot 0 stayed active") << 0 << u"KRW-ETH"_s << u"4h"_s << u"RSI"_s;
        QTest::newRow("slot 2 was active") << 2 << u"KRW-SOL"_s << u"15m"_s << u"MACD"_s;
    }
    void layoutRoundTripKeepsOrRestoresTheActiveSlot() {
        QFETCH(int, active);
        QFETCH(QString, symbol);
        QFETCH(QString, timeframe);
        QFETCH(QString, indicator);
        Desktop d(apiBase());
        QVERIFY(d.start());
        ChartWorkspace& ws = d.ws();
        ws.chooseSymbol(u"KRW-ETH"_s);
        ws.chooseTimeframe(u"4h"_s);
        QVERIFY(ws.addIndicator(u"RSI"_s));

        // Going up to four slots keeps slot 0 active and its symbol and indicators untouched.
        ws.setLayout(u"4"_s);
        QCOMPARE(ws.slotCount(), 4);
        QCOMPARE(ws.activeSlot(), 0);
        QCOMPARE(ws.chart(0).symbol, u"KRW-ETH"_s);
        QCOMPARE(ws.chart(0).indicators.size(), 1);
        ws.setActiveSlot(active);
        if (active == 2) {
            ws.chooseSymbol(u"KRW-SOL"_s);
            ws.chooseTimeframe(u"15m"_s);
            QVERIFY(ws.addIndicator(u"MACD"_s));
        }
        // Back to one chart, the slot that was active becomes the chart shown. With slot 2 active
        // that is KRW-SOL on 15m with MACD.
        ws.setLayout(u"1"_s);
        QCOMPARE(ws.current().symbol, symbol);
        QCOMPARE(ws.current().timeframe, timeframe);
        // One indicator in both rows: the second row would have two if slot 0's RSI were merged
        // with slot 2's MACD. The check also guards front() below.
        QCOMPARE(ws.current().indicators.size(), 1);
        QCOMPARE(ws.current().indicators.front().type, indicator);
    }

    void toolbarChoicesFollowTheSyncSwitches() {
        Desktop d(apiBase());
        QVERIFY(d.start());
        ChartWorkspace& ws = d.ws();
        ws.setLayout(u"4"_s);
        ws.setActiveSlot(1);
        // The timeframes of the three inactive slots, kept to show that a choice in slot 1 leaves
        // them alone while sync is off.
        const QStringList before{ws.chart(0).timeframe, ws.chart(2).timeframe, ws.chart(3).timeframe};
        ws.chooseTimeframe(u"1h"_s);
        QCOMPARE(ws.chart(1).timeframe, u"1h"_s);
        // The extra parentheses keep the macro from splitting the braced list at its commas.
        QCOMPARE((QStringList{ws.chart(0).timeframe, ws.chart(2).timeframe, ws.chart(3).timeframe}), before);
        ws.chooseSymbol(u"KRW-XRP"_s);
        QCOMPARE(ws.chart(1).symbol, u"KRW-XRP"_s);
        QVERIFY(ws.chart(0).symbol != u"KRW-XRP"_s);
        // The chosen timeframe also becomes the default in the app settings, even with sync off.
        // It reaches the server later, so the server is polled.
        QTRY_COMPARE(server.api()
                         .call(d.guest(), "GET", u"/api/app-settings"_s)
                         .object()
                         .value(u"defaultTimeframe"_s)
                         .toString(),
                     u"1h"_s);

        SyncOptions sync = ws.syncOptions();
        // With both switches on, a choice made in slot 1 must reach slots 0 to 3.
        sync.interval = sync.symbol = true;
        ws.setSyncOptions(sync);
        ws.chooseTimeframe(u"5m"_s);
        ws.chooseSymbol(u"KRW-ADA"_s);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(ws.chart(i).timeframe, u"5m"_s);
            QCOMPARE(ws.chart(i).symbol, u"KRW-ADA"_s);
        }
        // The model keeps a state for slots outside the layout as well. Slot 4 still has its
        // earlier symbol, so sync stops at the visible slots.
        QCOMPARE(ws.chart(4).symbol, u"KRW-DOGE"_s); // not in the layout
        QTRY_VERIFY(server.api()
                        .call(d.guest(), "GET", u"/api/app-settings"_s)
                        .object()
                        .value(u"syncOptions"_s)
                        .toObject()
                        .value(u"interval"_s)
                        .toBool());
    }

    void unknownLayoutLoadsWithTheCurrentLayoutAndSlotZero() {
        Desktop d(apiBase());
        // The layout id matches no known layout, yet the rest of the body must still be used: the
        // slots, including slot 3 that a single chart does not show, and the sync switches.
        seed(
            d.guest(),
            parse(
                R"({"layoutId":"7-gone","syncOptions":{"symbol":true,"crosshair":false},"slots":[{"slotIndex":0,"symbol":"KRW-ETH","timeframe":"4h","logScale":true,"mode":"trading","indicators":[{"id":"ind_1_1","type":"RSI","params":{"length":9}}],"drawings":[{"id":"d1","type":"horizontalLine"}]},{"slotIndex":3,"symbol":"KRW-DOT","timeframe":"1h"}]})"));
        QVERIFY(d.start());
        ChartWorkspace& ws = d.ws();
        QCOMPARE(ws.layoutId(), u"1"_s);
        const ChartState& c = ws.chart(0);
        QCOMPARE(c.symbol, u"KRW-ETH"_s);
        QCOMPARE(c.timeframe, u"4h"_s);
        QCOMPARE(c.mode, u"trading"_s);
        QVERIFY(c.logScale);
        QCOMPARE(c.indicators.size(), 1);
        QCOMPARE(c.indicators.front().params.value(u"length"_s).toInt(), 9);
        QCOMPARE(c.drawings.size(), 1);
        QCOMPARE(ws.chart(3).symbol, u"KRW-DOT"_s);
        QCOMPARE(ws.chart(3).timeframe, u"1h"_s);
        QVERIFY(ws.syncOptions().symbol);
        // The stored false has to win over the default, which is on: the crosshair test below
        // broadcasts without switching it on.
        QVERIFY(!ws.syncOptions().crosshair);
    }

    void withoutAWorkspaceTheSettingsDecide() {
        Desktop d(apiBase());
        // Dividing by 100 accepts any 2xx status: 200 and 204 both give 2.
        QCOMPARE(
            server.api()
                    .call(
                        d.guest(), "PUT", u"/api/app-settings"_s,
                        parse(
                            R"({"defaultLayoutId":"2h","defaultTimeframe":"15m","syncOptions":{"interval":true}})"))
                    .status /
                100,
            2);
        QVERIFY(d.start());
        QCOMPARE(d.ws().layoutId(), u"2h"_s);
        // The default timeframe goes to both slots of "2h", not just to the first.
        QCOMPARE(d.ws().chart(0).timeframe, u"15m"_s);
        QCOMPARE(d.ws().chart(1).timeframe, u"15m"_s);
        QVERIFY(d.ws().syncOptions().interval);
        // Twice the save delay without a POST shows that a state built from the settings is not
        // written back as a workspace.
        QTest::qWait(kDelayMs * 2);
        QCOMPARE(d.count("POST /api/chart/workspace"), 0);
    }

    void theLoadedStateIsNotSavedAndABurstSavesOnce() {
        Desktop d(apiBase());
        seed(d.guest(),
             parse(R"({"layoutId":"1","slots":[{"slotIndex":0,"symbol":"KRW-SOL","timeframe":"1D"}]})"));
        QVERIFY(d.start());
        ChartWorkspace& ws = d.ws();
        // Long enough for a save to have happened if loading counted as a change.
        QTest::qWait(kDelayMs * 2);
        QCOMPARE(d.count("POST /api/chart/workspace"), 0);

        ws.chooseSymbol(u"KRW-ETH"_s);
        ws.chooseTimeframe(u"1h"_s);
        QVERIFY(ws.addIndicator(u"RSI"_s));
        ws.setLogScale(true);
        // Half the delay after the last change no save may have gone out. One POST must then
        // follow, and the 600 ms after it show that the four changes did not queue a second.
        QTest::qWait(kDelayMs / 2);
        QCOMPARE(d.count("POST /api/chart/workspace"), 0);
        QTRY_COMPARE(d.count("POST /api/chart/workspace"), 1);
        QTest::qWait(kDelayMs * 2);
        QCOMPARE(d.count("POST /api/chart/workspace"), 1);
        // The stored slot holds all four changes, so the one request was built from the final
        // state and not from the first change.
        const QJsonObject slot0 = storedSlot(d.guest(), 0);
        QCOMPARE(slot0.value(u"symbol"_s).toString(), u"KRW-ETH"_s);
        QCOMPARE(slot0.value(u"timeframe"_s).toString(), u"1h"_s);
        QVERIFY(slot0.value(u"logScale"_s).toBool());
        QCOMPARE(slot0.value(u"indicators"_s).toArray().size(), 1);
        // With a single chart the whole workspace is posted. The slot's own PUT belongs to grid
        // layouts, as the next test shows.
        QCOMPARE(d.count("PUT /api/chart/slot/0"), 0);
    }

    void aGridSlotSavesItselfWithTheFixedBody() {
        Desktop d(apiBase());
        QVERIFY(d.start());
        ChartWorkspace& ws = d.ws();
        ws.setLayout(u"4"_s);
        ws.setActiveSlot(2);
        ws.chooseSymbol(u"KRW-DOGE"_s);
        ws.chooseTimeframe(u"5m"_s);
        QVERIFY(ws.addIndicator(u"MACD"_s));
        // Three changes in slot 2 end in one PUT for that slot, and the sum further down shows
        // that its neighbours send none.
        QTRY_COMPARE(d.count("PUT /api/chart/slot/2"), 1);
        QTest::qWait(kDelayMs * 2);
        QCOMPARE(d.count("PUT /api/chart/slot/2"), 1);
        QCOMPARE(d.count("PUT /api/chart/slot/0") + d.count("PUT /api/chart/slot/1") +
                     d.count("PUT /api/chart/slot/3"),
                 0);

        // Indicators added in a grid slot get ids like sind_1_1, those in the single chart
        // ind_1_1. The anchored pattern tells the two apart.
        const auto macd = ws.chart(2).indicators.front();
        QVERIFY(QRegularExpression(u"^sind_\\d+_\\d+$"_s).match(macd.id).hasMatch());
        QJsonObject expected = parse(
            R"({"slotIndex":2,"symbol":"KRW-DOGE","timeframe":"5m","chartType":"candlestick","mode":"normal","logScale":false,"drawingsLocked":false,"drawingsVisible":true,"drawings":[]})");
        // The id is made at run time, so the expected entry is taken from the model's own
        // indicator and compared with what the server stored.
        expected.insert(u"indicators"_s, QJsonArray{macd.toJson()});
        const QString up = u"#ff6b6b"_s, down = u"#4dabf7"_s;
        expected.insert(u"mainChartStyle"_s, QJsonObject{{u"upColor"_s, up},
                                                         {u"borderUpColor"_s, up},
                                                         {u"wickUpColor"_s, up},
                                                         {u"downColor"_s, down},
                                                         {u"borderDownColor"_s, down},
                                                         {u"wickDownColor"_s, down}});
        const QJsonObject slot = storedSlot(d.guest(), 2);
        // Compares the expected keys one by one, so extra fields in the server's answer do not
        // fail the test and the message names the key that differs.
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QVERIFY2(slot.value(it.key()) == it.value(), qPrintable(it.key()));
        // A key that is absent reads as undefined, one stored without a value as null. Either
        // means that no pane layout was saved.
        QVERIFY(slot.value(u"paneLayout"_s).isNull() || slot.value(u"paneLayout"_s).isUndefined());
    }

    void crosshairIsBroadcastWithoutEcho() {
        Desktop d(apiBase());
        ChartWorkspace& ws = d.ws();
        ws.setLayout(u"4"_s);
        QSignalSpy spy(&ws, &ChartWorkspace::crosshairSyncRequested);
        ws.slotCrosshairMoved(1, 1000);
        // Four slots minus the sender: slot 1's move goes to 0, 2 and 3.
        QCOMPARE(spy.size(), 3);
        QList<int> targets;
        for (const auto& call : spy) {
            targets << call.at(0).toInt();
            QCOMPARE(call.at(1).toLongLong(), 1000);
        }
        QCOMPARE(targets, (QList<int>{0, 2, 3}));
        // The crosshair placed on slot 2 reports back in the same frame: not sent on.
        ws.slotCrosshairMoved(2, 1000);
        QCOMPARE(spy.size(), 3);
        // Lets the echo suppression run out. After that a move in slot 2 counts as the user's own,
        // and its time 0 is passed on like any other value: 3 + 3 = 6 signals.
        QTest::qWait(60);
        ws.slotCrosshairMoved(2, 0);
        QCOMPARE(spy.size(), 6);
        QCOMPARE(spy.last().at(1).toLongLong(), 0);

        SyncOptions off = ws.syncOptions();
        off.crosshair = false;
        ws.setSyncOptions(off);
        // Waits again, so that the silence after the next move is caused by the switch and not by
        // the echo suppression.
        QTest::qWait(60);
        ws.slotCrosshairMoved(1, 2000);
        QCOMPARE(spy.size(), 6);
    }

    void rangesWaitForDataAndSkipFreshSlots() {
        Desktop d(apiBase());
        ChartWorkspace& ws = d.ws();
        ws.setLayout(u"4"_s);
        // Time sync is on and date-range sync off, so of the two range kinds reported below just
        // the time range is passed on.
        ws.setSyncOptions(SyncOptions{false, false, true, true, false});
        for (int i : {0, 1, 2})
            ws.slotDataShown(i);
        QSignalSpy spy(&ws, &ChartWorkspace::rangeSyncRequested);
        // Slot 0 is the sender and slot 3 has no data, which leaves slots 1 and 2.
        ws.slotRangeChanged(0, RangeSyncKind::Time, 100, 200);
        QCOMPARE(spy.size(), 2);                              // slot 3 has no data yet
        ws.slotRangeChanged(0, RangeSyncKind::Logical, 1, 2); // date-range sync is off
        QCOMPARE(spy.size(), 2);
        // The range held back for slot 3 is delivered now, starting at 100 as slot 0 had reported
        // it.
        ws.slotDataShown(3);
        QCOMPARE(spy.size(), 3);
        QCOMPARE(spy.last().at(0).toInt(), 3);
        QCOMPARE(spy.last().at(2).toDouble(), 100.0);
        // Puts time between the sends above and the changes below, so that slot 1's missing signal
        // is down to its empty chart.
        QTest::qWait(60);

        // A slot that just changed market reports the range of its empty chart: not sent.
        ws.setChartSymbol(1, u"KRW-SOL"_s);
        ws.slotRangeChanged(1, RangeSyncKind::Time, 5, 6);
        QCOMPARE(spy.size(), 3);
        ws.slotRangeChanged(2, RangeSyncKind::Time, 300, 400);
        QCOMPARE(spy.size(), 5); // slots 0 and 3 at once, slot 1 when its data shows
        // The running count is 3, then 5, then 6. The late slot gets the new range starting at
        // 300, not the older one from 100.
        ws.slotDataShown(1);
        QCOMPARE(spy.size(), 6);
        QCOMPARE(spy.last().at(2).toDouble(), 300.0);
    }

    void aStaleAnswerAfterASessionChangeIsDropped() {
        Desktop d(apiBase());
        // Guest and user get different layouts and symbols, so the result tells whose answer was
        // applied.
        seed(d.guest(), parse(R"({"layoutId":"2v","slots":[{"slotIndex":0,"symbol":"KRW-XRP"}]})"));
        // Logs in with the client's own device id, as signing in on the same device would.
        const Caller user = newUser(d.guest().deviceId);
        QVERIFY(!user.token.isEmpty());
        seed(user, parse(R"({"layoutId":"4","slots":[{"slotIndex":0,"symbol":"KRW-ETH"}]})"));
        QStringList layouts;
        // Records layout changes as they happen. A guest layout applied briefly and then replaced
        // would pass the final check but not this one.
        QObject::connect(&d.ws(), &ChartWorkspace::layoutChanged, d.ctx.get(),
                         [&](const QString& id) { layouts << id; });
        d.ws().start(); // the guest's GET is on its way
        // Follows start() without returning to the event loop, so the guest's answer cannot have
        // been handled before the session changes.
        d.signIn(user);
        QTRY_VERIFY_WITH_TIMEOUT(d.ws().feedsReady(), 15000);
        // Leaves time for a late answer to arrive and do harm before the state is checked.
        QTest::qWait(300);
        QCOMPARE(d.ws().layoutId(), u"4"_s);
        QCOMPARE(d.ws().chart(0).symbol, u"KRW-ETH"_s);
        QVERIFY(!layouts.contains(u"2v"_s));
        // One request for the guest and one for the user. The manager signals finished for an
        // aborted request too, so the count does not depend on how the guest's ends.
        QCOMPARE(d.count("GET /api/chart/workspace"), 2);
    }

    void anEmptyServerWatchlistTakesTheLocalFavourites() {
        Desktop d(apiBase());
        QStringList announced;
        // Set before the start, because loading the watch list is what uses them: the first hook
        // supplies the favourites, the second is handed the resulting codes.
        d.ws().setFavoritesHooks(
            [] {
                return QStringList{u"KRW-ETH"_s, u"KRW-SOL"_s};
            },
            [&](const QStringList& codes) { announced = codes; });
        QVERIFY(d.start());
        QTRY_COMPARE(d.ws().watchlist(), (QStringList{u"KRW-ETH"_s, u"KRW-SOL"_s}));
        QCOMPARE(announced, (QStringList{u"KRW-ETH"_s, u"KRW-SOL"_s}));
        // Two favourites make two POSTs, one for each code, and the list is read twice in all. The
        // order of the favourites is kept.
        QCOMPARE(d.count("POST /api/watchlist"), 2);
        QCOMPARE(d.count("GET /api/watchlist"), 2);
        const QJsonArray onServer = server.api().call(d.guest(), "GET", u"/api/watchlist"_s).json.toArray();
        QCOMPARE(onServer.size(), 2);
    }

    void indicatorListRules() {
        Desktop d(apiBase());
        QVERIFY(d.start());
        ChartWorkspace& ws = d.ws();
        QVERIFY(ws.addIndicator(u"RSI"_s));
        // A second RSI and an unknown type are both refused with false, and the list still has its
        // one entry.
        QVERIFY(!ws.addIndicator(u"RSI"_s));
        QVERIFY(!ws.addIndicator(u"NoSuchIndicator"_s));
        QCOMPARE(ws.current().indicators.size(), 1);
        QVERIFY(
            QRegularExpression(u"^ind_\\d+_\\d+$"_s).match(ws.current().indicators.front().id).hasMatch());

        // Hidden on daily charts by its timeframe switch: on the chart, not in the engine.
        auto list = ws.current().indicators;
        // A timeframe missing from the map counts as visible: 1D is set to false and gives no
        // engine indicators, while 1h has no entry and gives one.
        list.front().timeframeVisibility = QMap<QString, bool>{{u"1D"_s, false}};
        ws.setIndicators(list);
        ws.chooseTimeframe(u"1D"_s);
        QVERIFY(ws.engineIndicators(0).isEmpty());
        ws.chooseTimeframe(u"1h"_s);
        QCOMPARE(ws.engineIndicators(0).size(), 1);

        // Focus mode: overlays stay, other panes go; removing the focused one ends it.
        QVERIFY(ws.addIndicator(u"MACD"_s));
        QVERIFY(ws.addIndicator(u"EMA"_s));
        // The result is used without comparing it to end(), which relies on MACD having been added
        // just above.
        const auto macd =
            std::find_if(ws.current().indicators.begin(), ws.current().indicators.end(), [](const auto& c) {
                return c.type == u"MACD";
            })->id;
        ws.setFocusedIndicator(macd);
        QStringList engine;
        for (const auto& c : ws.engineIndicators(0))
            engine << c.type;
        // Sorted because the order is not under test. RSI is missing as it is neither the focused
        // indicator nor an overlay, while EMA stays as an overlay.
        engine.sort();
        QCOMPARE(engine, (QStringList{u"EMA"_s, u"MACD"_s}));
        ws.removeIndicator(macd);
        QVERIFY(ws.focusedIndicator().isEmpty());
        // RSI and EMA are left and both reach the engine, so RSI came back when the focus ended.
        QCOMPARE(ws.engineIndicators(0).size(), 2);
    }

    void drawingsUndoRedo() {
        Desktop d(apiBase());
        ChartWorkspace& ws = d.ws();
        const QJsonArray one{QJsonObject{{u"id"_s, u"a"_s}}};
        const QJsonArray two{QJsonObject{{u"id"_s, u"a"_s}}, QJsonObject{{u"id"_s, u"b"_s}}};
        // Two steps make the history empty, one, two, and the undos below walk it backwards to the
        // empty list.
        ws.setDrawings(one);
        ws.setDrawings(two);
        ws.undoDrawings();
        QCOMPARE(ws.chart(0).drawings, one);
        ws.undoDrawings();
        QVERIFY(ws.chart(0).drawings.isEmpty());
        ws.redoDrawings();
        QCOMPARE(ws.chart(0).drawings, one);
        ws.setDrawings(two); // a new change forgets what could be redone
        QVERIFY(!ws.canRedo());
        // Clearing drops the history along with the drawings, so it cannot be undone, although the
        // change before it could have been.
        ws.clearDrawings();
        QVERIFY(!ws.canUndo() && !ws.canRedo() && ws.chart(0).drawings.isEmpty());
    }

    void workspaceIndicatorsAreReadOncePerSession() {
        Desktop d(apiBase());
        seed(
            d.guest(),
            parse(
                R"({"layoutId":"1","slots":[{"slotIndex":0,"indicators":[{"id":"ind_1_1","type":"RSI"},{"id":"ind_2_1","type":"MACD"}]}]})"));
        QList<int> sizes;
        QObject holder;
        // Both calls are made before an answer can arrive. They must share one request, and each
        // callback gets the two seeded indicators.
        for (int i = 0; i < 2; ++i)
            ensureWorkspaceChartIndicators(*d.ctx, 1, &holder,
                                           [&](const auto& list) { sizes << int(list.size()); });
        QTRY_COMPARE(sizes, (QList<int>{2, 2}));
        // Answered from what was read before: the count of GETs stays at one.
        ensureWorkspaceChartIndicators(*d.ctx, 1, &holder,
                                       [&](const auto& list) { sizes << int(list.size()); });
        QTRY_COMPARE(sizes.size(), 3);
        QCOMPARE(d.count("GET /api/chart/workspace"), 1);
        // Forgetting the cached list makes the next call read from the server, which brings the
        // count to two.
        invalidateWorkspaceChartIndicatorsCache(*d.ctx);
        ensureWorkspaceChartIndicators(*d.ctx, 1, &holder,
                                       [&](const auto& list) { sizes << int(list.size()); });
        QTRY_COMPARE(sizes.size(), 4);
        QCOMPARE(d.count("GET /api/chart/workspace"), 2);
    }

    void orderFillRequestsCountUp() {
        Desktop d(apiBase());
        ChartWorkspace& ws = d.ws();
        ws.setLayout(u"2v"_s);
        ws.setActiveSlot(1);
        QSignalSpy spy(&ws, &ChartWorkspace::orderFillRequested);
        ws.requestOrderFill(u"KRW-ETH"_s, 5000000, u"buy"_s);
        ws.requestOrderFill(u"KRW-ETH"_s, 5100000, u"sell"_s);
        // A negative price is refused without a signal, so the spy stays at two.
        ws.requestOrderFill(u"KRW-ETH"_s, -1, u"sell"_s);
        QCOMPARE(spy.size(), 2);
        // Compares the two numbers with each other and not with a fixed start. The rising number
        // lets a receiver tell a repeated request from the one before.
        QCOMPARE(spy.at(0).at(0).value<TradeOrderFillRequest>().seq + 1,
                 spy.at(1).at(0).value<TradeOrderFillRequest>().seq);
        // The request also puts its market on the active slot, here slot 1.
        QCOMPARE(ws.chart(1).symbol, u"KRW-ETH"_s);
    }
};

// No widgets are involved, so a QCoreApplication without a GUI platform is enough to run the event
// loop.
QTEST_GUILESS_MAIN(ChartWorkspaceTest)
#include "ChartWorkspaceTest.moc"
