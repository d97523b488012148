// The endpoint families against a loopback port nobody listens on (every quiet call answers
// its substitute) and against a scripted loopback HTTP fixture (request shapes, the rules
// that send no request, counts, and the messages of the throwing and verification forms).

#include "desktop/app/StorageKeys.h"
#include "desktop/backend/AdminRequests.h"
#include "desktop/backend/BacktestRequests.h"
#include "desktop/backend/DashboardRequests.h"
#include "desktop/backend/LiveStrategyRequests.h"
#include "desktop/backend/LiveTradingRequests.h"
#include "desktop/backend/PaperRequests.h"
#include "desktop/backend/StrategyRequests.h"
#include "desktop/backend/TradeSignalRequests.h"
#include "desktop/backend/TrendSearchRequests.h"
#include "desktop/backend/VerificationRequests.h"
#include "desktop/backend/WatchlistRequests.h"
#include "desktop/backend/WorkspaceRequests.h"
#include "tests/desktop/support/ScriptedHttpServer.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using kxtest::ScriptedAnswer;

namespace {

// QJsonDocument holds only an array or an object at its top level, so the value is wrapped in a
// one-element array and the outer brackets are cut off again: null becomes [null] and then null.
QByteArray compact(const QJsonValue& v) {
    const QByteArray wrapped = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// One printable form for every kind of answer, so a table can hold the expected one.
QByteArray show(const JsonRecord& r) {
    // QJsonObject keeps its keys sorted, so the expected texts in the tables list members
    // alphabetically, whatever order the server or the caller used.
    return compact(r.raw());
}
// An empty list prints as [], which differs from the text "nothing" of an absent record.
template <typename R> QByteArray show(const QList<R>& list) {
    return compact(recordsToJson(list));
}
// An empty optional prints as "nothing", so a missing answer cannot be mistaken for a record
// without members, which prints as {}.
template <typename R> QByteArray show(const std::optional<R>& v) {
    return v ? show(*v) : QByteArray("nothing");
}
// Has to stand above the Result template: argument-dependent lookup finds nothing for a built-in
// integer, so show(*r) for a Result<qint64> sees only overloads declared before it.
QByteArray show(qint64 n) {
    return QByteArray::number(n);
}
// As a non-template this is preferred to the QList template above, which would hand plain strings
// to recordsToJson.
QByteArray show(const QStringList& list) {
    return compact(QJsonArray::fromStringList(list));
}
// Rebuilds the nested map, role to menu to flag, as JSON objects. Their sorted keys make the text
// independent of the iteration order of the map.
QByteArray show(const RolePermissionMap& map) {
    QJsonObject o;
    for (auto it = map.begin(); it != map.end(); ++it) {
        QJsonObject menus;
        for (auto m = it.value().begin(); m != it.value().end(); ++m)
            menus.insert(m.key(), m.value());
        o.insert(it.key(), menus);
    }
    return compact(o);
}
// Prints the ok flag alone, as ok=1 or ok=0. Being a non-template, it is chosen ahead of the
// generic optional overload.
QByteArray show(const std::optional<PushTestResult>& r) {
    return r ? QByteArray(QByteArray("ok=") + (r->ok ? "1" : "0")) : QByteArray("nothing");
}
// A success prints exactly like its bare value, so a Result holding 0 gives "0". A failure gives
// "error: " and the message, which is the form the failure tables expect.
template <typename T> QByteArray show(const Result<T>& r) {
    return r ? show(*r) : QByteArray(QByteArray("error: ") + r.error().message.toUtf8());
}
// A Status carries no value, so success needs a word of its own: "ok".
QByteArray show(const Status& s) {
    return s ? QByteArray("ok") : QByteArray(QByteArray("error: ") + s.error().message.toUtf8());
}

// A call of the catalogue: runs it on the window and hands its answer, printed, to `out`.
using Call = std::function<void(WindowContext&, QObject*, std::function<void(QByteArray)>)>;

// T has to be named by the caller, since it decides both the callback's signature and the show
// overload. The closure copies out, because the answer usually arrives after the call that set it
// up has returned.
template <typename T> std::function<void(T)> printer(std::function<void(QByteArray)> out) {
    return [out](T v) { out(show(v)); };
}
// For calls whose callback takes no argument. "done" proves that the callback ran, not that the
// server accepted anything.
std::function<void()> finished(std::function<void(QByteArray)> out) {
    return [out] { out("done"); };
}

// Every quiet call with the answer it gives when no server answers.
QList<std::tuple<const char*, Call, QByteArray>> quietCalls() {
    using L = std::function<void(QByteArray)>;
    const QByteArray empty = "[]";
    const QByteArray nothing = "nothing";
    // Compared as text with the printed page. It stays at page 0 and size 50 even for the paper
    // trades row that asks for page 1 with size 20, so the substitute does not echo the request.
    const QByteArray emptyPage = R"({"content":[],"page":0,"size":50,"totalElements":0,"totalPages":0})";
    // Each entry is the row name, the call and the printed substitute. A new quiet call added here
    // gets its server-down row through serverDown_data without further work.
    return {
        {"admin users",
         [](WindowContext& c, QObject* o, L out) {
             c.service<AdminRequests>().users(o, printer<QList<UserDto>>(out));
         },
         empty},
        {"admin role permissions",
         [](WindowContext& c, QObject* o, L out) {
             // The substitute is an empty map, printed as {} and not as [].
             c.service<AdminRequests>().rolePermissions(o, printer<RolePermissionMap>(out));
         },
         "{}"},
        {"workspace load",
         [](WindowContext& c, QObject* o, L out) {
             c.service<WorkspaceRequests>().load(o, printer<std::optional<WorkspaceDto>>(out));
         },
         nothing},
        {"workspace save",
         [](WindowContext& c, QObject* o, L out) {
             c.service<WorkspaceRequests>().save("1", {}, {}, o, printer<std::optional<WorkspaceDto>>(out));
         },
         nothing},
        {"workspace layout",
         [](WindowContext& c, QObject* o, L out) {
             // Layout and slot saves report completion only. Their callbacks must run on failure
             // too, or the row would end as "no answer".
             c.service<WorkspaceRequests>().saveLayout("2v", {}, o, finished(out));
         },
         "done"},
        {"workspace slot",
         [](WindowContext& c, QObject* o, L out) {
             c.service<WorkspaceRequests>().saveSlot(1, {}, o, finished(out));
         },
         "done"},
        {"watchlist",
         [](WindowContext& c, QObject* o, L out) {
             c.service<WatchlistRequests>().watchlist(o, printer<QList<WatchlistItemDto>>(out));
         },
         empty},
        {"watchlist add",
         [](WindowContext& c, QObject* o, L out) {
             c.service<WatchlistRequests>().addToWatchlist("KRW-BTC", "비트코인", {}, o,
                                                           printer<std::optional<WatchlistItemDto>>(out));
         },
         nothing},
        {"watchlist remove",
         [](WindowContext& c, QObject* o, L out) {
             c.service<WatchlistRequests>().removeFromWatchlist("KRW-BTC", o, finished(out));
         },
         "done"},
        {"watchlist order",
         [](WindowContext& c, QObject* o, L out) {
             c.service<WatchlistRequests>().reorderWatchlist({"KRW-ETH"}, o, finished(out));
         },
         "done"},
        {"holdings",
         [](WindowContext& c, QObject* o, L out) {
             c.service<WatchlistRequests>().holdings(o, printer<QList<HoldingDto>>(out));
         },
         empty},
        {"holding add",
         [](WindowContext& c, QObject* o, L out) {
             c.service<WatchlistRequests>().addHolding({"KRW-BTC", {}, {}, 1.0, 2.0}, o,
                                                       printer<std::optional<HoldingDto>>(out));
         },
         nothing},
        {"holding remove",
         [](WindowContext& c, QObject* o, L out) {
             c.service<WatchlistRequests>().removeHolding("KRW-BTC", o, finished(out));
         },
         "done"},
        {"strategy delete",
         [](WindowContext& c, QObject* o, L out) {
             c.service<StrategyRequests>().deleteStrategy(4, o, finished(out));
         },
         "done"},
        {"strategy timeframes",
         [](WindowContext& c, QObject* o, L out) {
             // The fallback is a usable list with one timeframe, not an empty list, so a caller
             // has something to select even without a server.
             c.service<StrategyRequests>().strategyTimeframes(4, o, printer<QStringList>(out));
         },
         R"(["1m"])"},
        {"backtest settings",
         [](WindowContext& c, QObject* o, L out) {
             // The substitute is the full set of default settings. The comparison is textual, so
             // numbers must be spelt as Qt's JSON writer spells them: 0.0005 appears as 5e-04
             // while 0.0015 stays decimal.
             c.service<BacktestRequests>().settings(o, printer<BacktestSettingsDto>(out));
         },
         R"({"analysisMethod":"MARK_TO_MARKET","commissionRate":0.0015,"commissionType":"LINEAR","entryPriceType":"CLOSE","exitPriceType":"CLOSE","initialCapital":10000000,"maxOpenTrades":1,"partialExitEnabled":false,"partialExitPct":50,"positionDirection":"LONG","positionMode":"LONG_ONLY","reentryWaitBars":0,"slippageRate":5e-04,"stopLossEnabled":false,"stopLossPct":2,"takeProfitEnabled":false,"takeProfitPct":5,"tradeSizeType":"CAPITAL_PCT","tradeSizeValue":100,"trailingStopEnabled":false,"trailingStopPct":2})"},
        {"backtest settings save",
         [](WindowContext& c, QObject* o, L out) {
             // Saving differs from reading: when the save fails the answer is nothing, not the
             // defaults, so the caller can tell that nothing was stored.
             c.service<BacktestRequests>().saveSettings(BacktestSettingsDto::defaults(), o,
                                                        printer<std::optional<BacktestSettingsDto>>(out));
         },
         nothing},
        {"backtest run",
         [](WindowContext& c, QObject* o, L out) {
             c.service<BacktestRequests>().run({}, o, printer<std::optional<BacktestResponse>>(out));
         },
         nothing},
        {"backtest results",
         [](WindowContext& c, QObject* o, L out) {
             c.service<BacktestRequests>().results(o, printer<QList<BacktestResultRecord>>(out));
         },
         empty},
        {"backtest result",
         [](WindowContext& c, QObject* o, L out) {
             c.service<BacktestRequests>().result(3, o, printer<std::optional<BacktestResultRecord>>(out));
         },
         nothing},
        {"backtest result delete",
         [](WindowContext& c, QObject* o, L out) {
             c.service<BacktestRequests>().deleteResult(3, o, finished(out));
         },
         "done"},
        {"live settings",
         [](WindowContext& c, QObject* o, L out) {
             // The default record carries the market that was asked for, here KRW-ETH, and a null
             // strategyId, so the caller can use it like a stored one.
             c.service<LiveStrategyRequests>().settings("KRW-ETH", o, printer<LiveStrategySettingsDto>(out));
         },
         R"({"executionType":"CANDLE_CLOSE","isLiveCheck":false,"market":"KRW-ETH","positionMode":"LONG_ONLY","strategyId":null})"},
        {"live settings active",
         [](WindowContext& c, QObject* o, L out) {
             c.service<LiveStrategyRequests>().activeSettings(o,
                                                              printer<QList<LiveStrategySettingsDto>>(out));
         },
         empty},
        {"live settings bulk",
         [](WindowContext& c, QObject* o, L out) {
             c.service<LiveStrategyRequests>().saveBulk({"KRW-ETH"}, {}, o,
                                                        printer<QList<LiveStrategySettingsDto>>(out));
         },
         empty},
        {"live conditions get",
         [](WindowContext& c, QObject* o, L out) {
             c.service<LiveStrategyRequests>().liveConditions(
                 {"KRW-BTC", 3, {}, {}, {}, {}}, o, printer<std::optional<LiveConditionStatusDto>>(out));
         },
         nothing},
        {"live conditions post",
         [](WindowContext& c, QObject* o, L out) {
             // Differs from the row above only in passing QJsonObject{} where that one passes {}.
             // Both must end in the same substitute.
             c.service<LiveStrategyRequests>().liveConditions(
                 {"KRW-BTC", 3, {}, QJsonObject{}, {}, {}}, o,
                 printer<std::optional<LiveConditionStatusDto>>(out));
         },
         nothing},
        {"trade signals",
         [](WindowContext& c, QObject* o, L out) {
             c.service<TradeSignalRequests>().signalHistory("KRW-BTC", o,
                                                            printer<QList<TradeSignalDto>>(out));
         },
         empty},
        {"paper summary",
         [](WindowContext& c, QObject* o, L out) {
             c.service<PaperRequests>().summary({}, o, printer<std::optional<PaperSummaryDto>>(out));
         },
         nothing},
        {"paper summary priced",
         [](WindowContext& c, QObject* o, L out) {
             // With prices the summary goes out as a POST, as the request table shows, so this
             // form needs its own row beside the one without prices.
             c.service<PaperRequests>().summary({{"KRW-BTC", 1e8}}, o,
                                                printer<std::optional<PaperSummaryDto>>(out));
         },
         nothing},
        {"paper trades",
         [](WindowContext& c, QObject* o, L out) {
             c.service<PaperRequests>().trades(o, printer<QList<PaperTradeDto>>(out));
         },
         empty},
        {"paper trades page",
         [](WindowContext& c, QObject* o, L out) {
             // Asks for page 1 with size 20, while the expected substitute still reads page 0 and
             // size 50.
             c.service<PaperRequests>().tradesPage({"KRW-BTC", {}, {}, {}, {}, 1, 20}, o,
                                                   [out](PaperPage<PaperTradeDto> p) { out(show(p)); });
         },
         emptyPage},
        {"paper trades delete",
         [](WindowContext& c, QObject* o, L out) {
             // Two ids are sent but the count is 0: a failed delete must not claim the number of
             // ids as deleted.
             c.service<PaperRequests>().deleteTrades({1, 2}, o, printer<qint64>(out));
         },
         "0"},
        {"paper allocations",
         [](WindowContext& c, QObject* o, L out) {
             c.service<PaperRequests>().allocations(o, printer<QList<PaperAllocationDto>>(out));
         },
         empty},
        {"paper allocations bulk",
         [](WindowContext& c, QObject* o, L out) {
             c.service<PaperRequests>().saveAllocations({}, o, printer<QList<PaperAllocationDto>>(out));
         },
         empty},
        {"paper allocation patch",
         [](WindowContext& c, QObject* o, L out) {
             c.service<PaperRequests>().patchAllocation("KRW-BTC", {}, o,
                                                        printer<std::optional<PaperAllocationDto>>(out));
         },
         nothing},
        {"paper ledger",
         [](WindowContext& c, QObject* o, L out) {
             c.service<PaperRequests>().ledger({}, o,
                                               [out](PaperPage<PaperLedgerEntryDto> p) { out(show(p)); });
         },
         emptyPage},
        {"paper snapshots",
         [](WindowContext& c, QObject* o, L out) {
             c.service<PaperRequests>().dailySnapshots({}, {}, o, printer<QList<PaperDailySnapshotDto>>(out));
         },
         empty},
        {"paper orders",
         [](WindowContext& c, QObject* o, L out) {
             c.service<PaperRequests>().orders(o, printer<QList<PaperOrderDto>>(out));
         },
         empty},
        {"paper order place",
         [](WindowContext& c, QObject* o, L out) {
             // The answer is read as a plain JsonRecord, whereas cancelling in the next row
             // answers a PaperOrderDto.
             c.service<PaperRequests>().placeOrder({}, o, printer<std::optional<JsonRecord>>(out));
         },
         nothing},
        {"paper order cancel",
         [](WindowContext& c, QObject* o, L out) {
             c.service<PaperRequests>().cancelOrder(9, o, printer<std::optional<PaperOrderDto>>(out));
         },
         nothing},
        {"paper reset",
         [](WindowContext& c, QObject* o, L out) {
             c.service<PaperRequests>().reset(o, printer<std::optional<PaperSummaryDto>>(out));
         },
         nothing},
        {"live summary",
         [](WindowContext& c, QObject* o, L out) {
             c.service<LiveTradingRequests>().summary(o, printer<std::optional<LiveSummaryDto>>(out));
         },
         nothing},
        {"live order",
         [](WindowContext& c, QObject* o, L out) {
             c.service<LiveTradingRequests>().placeOrder({"KRW-BTC", "BUY", {}, 5000.0, {}, {}}, o,
                                                         printer<std::optional<LiveTradeDto>>(out));
         },
         nothing},
        {"trend scan",
         [](WindowContext& c, QObject* o, L out) {
             c.service<TrendSearchRequests>().scan({}, o, printer<QList<TrendSearchResultDto>>(out));
         },
         empty},
        {"trend results",
         [](WindowContext& c, QObject* o, L out) {
             c.service<TrendSearchRequests>().lastResults(o, printer<QList<TrendSearchResultDto>>(out));
         },
         empty},
        {"trend detail",
         [](WindowContext& c, QObject* o, L out) {
             c.service<TrendSearchRequests>().detail("KRW-BTC", "1d", o,
                                                     printer<std::optional<TrendSearchResultDto>>(out));
         },
         nothing},
        {"dashboard",
         [](WindowContext& c, QObject* o, L out) {
             c.service<DashboardRequests>().summary(o, printer<std::optional<DashboardSummaryDto>>(out));
         },
         nothing},
        {"push token",
         [](WindowContext& c, QObject* o, L out) {
             c.service<PushRequests>().registerToken("t", o, finished(out));
         },
         "done"},
        {"push test",
         [](WindowContext& c, QObject* o, L out) {
             // The optional is empty when the server could not be asked, which keeps that case
             // apart from a test that ran and reported ok=0.
             c.service<PushRequests>().sendTest(o, printer<std::optional<PushTestResult>>(out));
         },
         nothing},
        {"verification issues",
         [](WindowContext& c, QObject* o, L out) {
             c.service<VerificationRequests>().issues({}, o, printer<QList<VerificationIssueDto>>(out));
         },
         empty},
        {"verification issue",
         [](WindowContext& c, QObject* o, L out) {
             c.service<VerificationRequests>().issue(1, o, printer<std::optional<VerificationIssueDto>>(out));
         },
         nothing},
        {"verification comments",
         [](WindowContext& c, QObject* o, L out) {
             c.service<VerificationRequests>().comments(1, o, printer<QList<VerificationCommentDto>>(out));
         },
         empty},
        {"verification images",
         [](WindowContext& c, QObject* o, L out) {
             c.service<VerificationRequests>().images(1, o, printer<QList<VerificationImageDto>>(out));
         },
         empty},
    };
}

} // namespace

// QtTest keeps column values by meta type, so both types must be declared before addColumn and
// QFETCH can use them. The macro specialises a Qt template and therefore stands outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(kxtest::ScriptedAnswer)

class CatalogueTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test, whereas init and cleanup run around every test function
    // and, for the table-driven ones, around every row.
    void initTestCase();
    void init();
    void cleanup();
    // QtTest pairs a table with its test by the _data suffix, so the two names must change
    // together.
    void serverDown_data();
    void serverDown();
    void noRequest_data();
    void noRequest();
    void requestShapes_data();
    void requestShapes();
    void failureMessages_data();
    void failureMessages();
    void uploadFailureMessage_data();
    void uploadFailureMessage();
    void uploadSendsFileParts();
    void recordsKeepUnknownMembers();

private:
    // Replaces the current runtime and window with fresh ones that talk to apiBase. References to
    // services and values in the local store from before the call are gone afterwards.
    void startWindow(const QString& apiBase);
    // Runs one call to its end and returns its printed answer, or "no answer" or "answered twice"
    // when the callback did not run exactly once.
    QByteArray run(const Call& call);
    // Writes a user id into the store of the current window, so it must follow startWindow. The
    // value 77 comes back as the x-user-id header checked in requestShapes. Without this call the
    // window acts as a guest.
    void signIn() { m_ctx->localStore().set(QString(keys::USER_ID), QStringLiteral("77")); }

    // One server serves all tests. The members below it are destroyed in reverse order, so the
    // window goes before the runtime it was built on, then the data directory, and the server
    // last.
    kxtest::ScriptedHttpServer m_http;
    // Owns the data directory of the runtime. Destroying or replacing it deletes the directory, so
    // the runtime must be gone first.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppRuntime> m_rt;
    std::unique_ptr<WindowContext> m_ctx;
};

void CatalogueTest::initTestCase() {
    QVERIFY(m_http.start());
}

void CatalogueTest::init() {
    // The server outlives each row, and several tests count its requests from zero. Leftovers from
    // the previous row would break those counts.
    m_http.clear();
    // The /api suffix is part of the base address, which is why the expected targets begin with
    // /api although the calls never mention it.
    startWindow(m_http.baseUrl().toString() + QStringLiteral("/api"));
}

void CatalogueTest::cleanup() {
    // The window was built on a reference to the runtime, so it has to go first.
    m_ctx.reset();
    m_rt.reset();
}

void CatalogueTest::startWindow(const QString& apiBase) {
    // The same order as in cleanup. Both must be gone before m_dir is replaced, because that
    // assignment deletes the old directory. Here it also allows a second start within one test, as
    // serverDown does.
    m_ctx.reset();
    m_rt.reset();
    // A new directory for each start means an empty store: no user id and no settings carry over
    // from another row.
    m_dir = std::make_unique<QTemporaryDir>();
    AppRuntime::Options o;
    o.config = AppConfig::buildDefaults();
    o.config.apiBase = apiBase;
    o.dataDir = m_dir->path();
    o.tokenBackend = TokenStore::Backend::FileOnly;
    m_rt = std::make_unique<AppRuntime>(o);
    m_ctx = std::make_unique<WindowContext>(*m_rt, QStringLiteral("main"));
}

QByteArray CatalogueTest::run(const Call& call) {
    // An optional, so that an answer whose text is empty still differs from no answer yet.
    std::optional<QByteArray> out;
    int answers = 0;
    // The receiver handed to the call. It is declared after the locals that the callback captures
    // by reference, so it is destroyed before them when the function returns.
    QObject guard;
    call(*m_ctx, &guard, [&](QByteArray v) {
        out = std::move(v);
        ++answers;
    });
    // Spins the event loop so that network replies can arrive, and returns early once the answer
    // is in. A callback that ran at once, as for calls that send nothing, passes without waiting.
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 10000)) return "no answer";
    // One more pass through the event loop, so that a second answer already queued is delivered
    // and counted.
    QTest::qWait(0);
    return answers == 1 ? *out : QByteArray("answered twice");
}

void CatalogueTest::serverDown_data() {
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("substitute");
    // The range expression is a temporary list that lives until the loop ends, so the bound
    // references stay valid. The row names come from the table and should be unique to tell
    // failures apart.
    for (const auto& [name, call, substitute] : quietCalls())
        QTest::newRow(name) << call << substitute;
}

void CatalogueTest::serverDown() {
    QFETCH(Call, call);
    QFETCH(QByteArray, substitute);
    // A loopback port that was free a moment ago: every connection is refused.
    QTcpServer probe;
    // Without a port argument the system picks a free one, so the test does not depend on a fixed
    // number.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    // The port has to be read before close, as a closed server reports 0.
    const quint16 port = probe.serverPort();
    probe.close();
    // Replaces the window that init pointed at the scripted server. The services of this row
    // therefore use the dead port only.
    startWindow(QStringLiteral("http://127.0.0.1:%1/api").arg(port));
    signIn(); // so that the calls kept from guests really try
    // Also checks the number of answers, since run gives a different text when a failed call
    // answers twice or never.
    QCOMPARE(run(call), substitute);
}

void CatalogueTest::noRequest_data() {
    using L = std::function<void(QByteArray)>;
    // False leaves the window as a guest, true signs in first, so each row states which condition
    // alone must keep the request from being sent.
    QTest::addColumn<bool>("registered");
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("answer");
    // Only three members are printed: the market asked for and two defaults. The guest gets the
    // same kind of substitute as a user whose server is down.
    QTest::newRow("live settings, guest") << false << Call([](WindowContext& c, QObject* o, L out) {
        c.service<LiveStrategyRequests>().settings("KRW-XRP", o, [out](LiveStrategySettingsDto s) {
            out(QByteArray(s.market().toUtf8() + ' ' + s.executionType().toUtf8() + ' ' +
                           s.positionMode().toUtf8()));
        });
    }) << QByteArray("KRW-XRP CANDLE_CLOSE LONG_ONLY");
    QTest::newRow("active live settings, guest") << false << Call([](WindowContext& c, QObject* o, L out) {
        c.service<LiveStrategyRequests>().activeSettings(o, printer<QList<LiveStrategySettingsDto>>(out));
    }) << QByteArray("[]");
    // Prices are given, so the request would have a body to send. Being a guest is enough to stop
    // it.
    QTest::newRow("paper summary, guest") << false << Call([](WindowContext& c, QObject* o, L out) {
        c.service<PaperRequests>().summary({{"KRW-BTC", 1.0}}, o,
                                           printer<std::optional<PaperSummaryDto>>(out));
    }) << QByteArray("nothing");
    // A guest gets the one-timeframe fallback, the same list as when the server is down or answers
    // an empty list.
    QTest::newRow("strategy timeframes, guest") << false << Call([](WindowContext& c, QObject* o, L out) {
        c.service<StrategyRequests>().strategyTimeframes(3, o, printer<QStringList>(out));
    }) << QByteArray(R"(["1m"])");
    // Signed in, so the empty selection is the only reason to send nothing. The Result is a
    // success with count 0, not an error.
    QTest::newRow("no signals selected") << true << Call([](WindowContext& c, QObject* o, L out) {
        c.service<TradeSignalRequests>().deleteSignals({}, o, printer<Result<qint64>>(out));
    }) << QByteArray("0");
    // The same rule for the quiet form, whose callback takes a bare count.
    QTest::newRow("no paper fills selected") << true << Call([](WindowContext& c, QObject* o, L out) {
        c.service<PaperRequests>().deleteTrades({}, o, printer<qint64>(out));
    }) << QByteArray("0");
}

void CatalogueTest::noRequest() {
    QFETCH(bool, registered);
    QFETCH(Call, call);
    QFETCH(QByteArray, answer);
    if (registered) signIn();
    // A call that did ask would meet a failure and might still print the expected substitute. The
    // request count below is what exposes it.
    m_http.setDefault(ScriptedAnswer{500, "must not be asked"});
    QCOMPARE(run(call), answer);
    QCOMPARE(m_http.requests().size(), 0);
}

void CatalogueTest::requestShapes_data() {
    using L = std::function<void(QByteArray)>;
    // Each row checks both directions: the request built from the arguments, and the answer read
    // from the scripted reply.
    QTest::addColumn<Call>("call");
    QTest::addColumn<ScriptedAnswer>("reply");
    // The text is always put together with a space after the target, so expectations for requests
    // without a body end in a space.
    QTest::addColumn<QByteArray>("request"); // "METHOD target body"; {device} = this device's id
    QTest::addColumn<QByteArray>("answer");

    // Shared by the three live-condition rows, which differ in how the request is formed and in
    // what they print.
    const ScriptedAnswer status{200, R"({"market":"KRW-BTC","matchRate":50,"overallEntryMet":true})"};
    // In order: time, open, high, low, close, volume, as the posted body below shows with open 1,
    // high 2, low 0.5, close 1.5 and volume 10.
    const BarList bars{{1700000000, 1, 2, 0.5, 1.5, 10}};
    // Bars and a timeframe together select the evaluate endpoint. The unset indicator parameters
    // are left out of the body altogether.
    QTest::newRow("live conditions: bars and timeframe post them")
        << Call([bars](WindowContext& c, QObject* o, L out) {
               c.service<LiveStrategyRequests>().liveConditions(
                   {"KRW-BTC", 3, 1700000000, {}, bars, "15m"}, o,
                   [out](std::optional<LiveConditionStatusDto> s) {
                       out(s ? QByteArray(QByteArray::number(s->matchRate()) + ' ' +
                                          (*s->overallEntryMet() ? "met" : "-"))
                             : QByteArray("nothing"));
                   });
           })
        << status
        << QByteArray(
               R"(POST /api/strategy/live-conditions/evaluate {"barTimeSec":1700000000,"bars":[{"close":1.5,"high":2,"low":0.5,"open":1,"time":1700000000,"volume":10}],"market":"KRW-BTC","strategyId":3,"timeframe":"15m"})")
        << QByteArray("50 met");
    // The same bars without a timeframe are dropped, and the call falls back to a GET with market,
    // strategy and bar time in the query.
    QTest::newRow("live conditions: bars without a timeframe ask with GET")
        << Call([bars](WindowContext& c, QObject* o, L out) {
               c.service<LiveStrategyRequests>().liveConditions(
                   {"KRW-BTC", 3, 1700000000, {}, bars, {}}, o,
                   printer<std::optional<LiveConditionStatusDto>>(out));
           })
        << status
        << QByteArray("GET /api/strategy/live-conditions?market=KRW-BTC&strategyId=3&barTimeSec=1700000000 ")
        << QByteArray(R"({"market":"KRW-BTC","matchRate":50,"overallEntryMet":true})");
    // Indicator parameters alone are enough to choose POST. The bars are passed but have no
    // timeframe, so neither appears in the body, while the unset bar time is sent as an explicit
    // null.
    QTest::newRow("live conditions: indicator parameters post without bars")
        << Call([bars](WindowContext& c, QObject* o, L out) {
               c.service<LiveStrategyRequests>().liveConditions(
                   {"KRW-BTC", 3, {}, QJsonObject{{"RSI", QJsonObject{{"length", 9}}}}, bars, {}}, o,
                   [out](std::optional<LiveConditionStatusDto> s) { out(s ? "status" : "nothing"); });
           })
        << status
        << QByteArray(
               R"(POST /api/strategy/live-conditions/evaluate {"barTimeSec":null,"indicatorParams":{"RSI":{"length":9}},"market":"KRW-BTC","strategyId":3})")
        << QByteArray("status");
    // The template always needs a market. With no market in the list it falls back to KRW-BTC, and
    // the other members given, strategyId 8 and isLiveCheck, pass through unchanged.
    QTest::newRow("bulk live settings for no markets still name KRW-BTC")
        << Call([](WindowContext& c, QObject* o, L out) {
               c.service<LiveStrategyRequests>().saveBulk(
                   {}, LiveStrategySettingsDto(QJsonObject{{"strategyId", 8}, {"isLiveCheck", true}}), o,
                   printer<QList<LiveStrategySettingsDto>>(out));
           })
        << ScriptedAnswer{200, "[]"}
        << QByteArray(
               R"(PUT /api/strategy/settings/bulk {"markets":[],"template":{"isLiveCheck":true,"market":"KRW-BTC","strategyId":8}})")
        << QByteArray("[]");
    // The template's own market, KRW-DOGE, is overwritten by the first of the list, KRW-ETH.
    // Printing the second record of the reply shows that the list is read beyond its first entry.
    QTest::newRow("bulk live settings take the first market")
        << Call([](WindowContext& c, QObject* o, L out) {
               c.service<LiveStrategyRequests>().saveBulk(
                   {"KRW-ETH", "KRW-XRP"}, LiveStrategySettingsDto(QJsonObject{{"market", "KRW-DOGE"}}), o,
                   [out](QList<LiveStrategySettingsDto> l) {
                       out(l.isEmpty() ? QByteArray("-") : l[1].market().toUtf8());
                   });
           })
        << ScriptedAnswer{200, R"([{"market":"KRW-ETH"},{"market":"KRW-XRP"}])"}
        << QByteArray(
               R"(PUT /api/strategy/settings/bulk {"markets":["KRW-ETH","KRW-XRP"],"template":{"market":"KRW-ETH"}})")
        << QByteArray("KRW-XRP");
    // The reply {} has no deleted member, so a successful delete of 4, 5 and 6 reports 3.
    QTest::newRow("batch delete without a count counts the ids sent")
        << Call([](WindowContext& c, QObject* o, L out) {
               c.service<TradeSignalRequests>().deleteSignals({4, 5, 6}, o, printer<Result<qint64>>(out));
           })
        << ScriptedAnswer{200, "{}"} << QByteArray("POST /api/trade-signals/delete-batch [4,5,6]")
        << QByteArray("3");
    // A count in the reply wins over the number of ids: three were sent and the answer is 2.
    QTest::newRow("batch delete with a count") << Call([](WindowContext& c, QObject* o, L out) {
        c.service<TradeSignalRequests>().deleteSignals({4, 5, 6}, o, printer<Result<qint64>>(out));
    }) << ScriptedAnswer{200, R"({"deleted":2})"}
                                               << QByteArray("POST /api/trade-signals/delete-batch [4,5,6]")
                                               << QByteArray("2");
    // No ids are sent here, so there is nothing to fall back on, and the empty 204 reply reads as
    // 0 deleted.
    QTest::newRow("delete all without a count counts 0") << Call([](WindowContext& c, QObject* o, L out) {
        c.service<TradeSignalRequests>().deleteAllSignals(o, printer<Result<qint64>>(out));
    }) << ScriptedAnswer{204, {}} << QByteArray("DELETE /api/trade-signals ")
                                                         << QByteArray("0");
    // Unlike the signals, which POST a bare array, this is a DELETE with a body that wraps the ids
    // in an object.
    QTest::newRow("paper fills batch delete") << Call([](WindowContext& c, QObject* o, L out) {
        c.service<PaperRequests>().deleteTrades({7}, o, printer<qint64>(out));
    }) << ScriptedAnswer{200, R"({"deleted":1})"}
                                              << QByteArray(R"(DELETE /api/paper/trades/batch {"ids":[7]})")
                                              << QByteArray("1");
    // Filters left unset must not appear in the query, not even as empty parameters. Symbol,
    // source and page are given, size is not. The answer 2/6 is the records on this page against
    // the total on the server.
    QTest::newRow("paper fills page sends the given filters only")
        << Call([](WindowContext& c, QObject* o, L out) {
               c.service<PaperRequests>().tradesPage(
                   {"KRW-BTC", {}, "MANUAL", {}, {}, 2, {}}, o, [out](PaperPage<PaperTradeDto> p) {
                       out(QByteArray(QByteArray::number(p.content().size()) + '/' +
                                      QByteArray::number(p.totalElements())));
                   });
           })
        << ScriptedAnswer{200, R"({"content":[{"id":1},{"id":2}],"page":2,"size":2,"totalElements":6})"}
        << QByteArray("GET /api/paper/trades?symbol=KRW-BTC&source=MANUAL&page=2 ") << QByteArray("2/6");
    // The amount arrives as the text "1200.5" and must still read as a number, otherwise the
    // answer would be the default.
    QTest::newRow("paper summary at the caller's prices")
        << Call([](WindowContext& c, QObject* o, L out) {
               c.service<PaperRequests>().summary(
                   {{"KRW-BTC", 100.5}}, o, [out](std::optional<PaperSummaryDto> s) {
                       out(s ? QByteArray::number(s->totalAsset()) : QByteArray("nothing"));
                   });
           })
        << ScriptedAnswer{200, R"({"totalAsset":"1200.5"})"}
        << QByteArray(R"(POST /api/paper/summary {"KRW-BTC":100.5})") << QByteArray("1200.5");
    // investedKrw is handed in but filtered out, so a caller may pass more than it is allowed to
    // change and only budgetPct reaches the server.
    QTest::newRow("allocation patch sends its editable members only")
        << Call([](WindowContext& c, QObject* o, L out) {
               c.service<PaperRequests>().patchAllocation("KRW-BTC",
                                                          QJsonObject{{"budgetPct", 30}, {"investedKrw", 1}},
                                                          o, [out](auto) { out("done"); });
           })
        << ScriptedAnswer{200, "{}"} << QByteArray(R"(PATCH /api/paper/allocations/KRW-BTC {"budgetPct":30})")
        << QByteArray("done");
    // An unencoded slash would split the symbol into two path segments and address another
    // resource. Here / becomes %2F and the space becomes %20.
    QTest::newRow("symbols in paths are percent-encoded") << Call([](WindowContext& c, QObject* o, L out) {
        c.service<WatchlistRequests>().removeFromWatchlist("KRW-A/B C", o, finished(out));
    }) << ScriptedAnswer{204, {}} << QByteArray("DELETE /api/watchlist/KRW-A%2FB%20C ")
                                                          << QByteArray("done");
    // The position in the list becomes displayOrder, counted from 0, so callers pass symbols in
    // the wanted order and no numbers.
    QTest::newRow("watch-list order")
        << Call([](WindowContext& c, QObject* o, L out) {
               c.service<WatchlistRequests>().reorderWatchlist({"KRW-ETH", "KRW-BTC"}, o, finished(out));
           })
        << ScriptedAnswer{204, {}}
        << QByteArray(
               R"(PUT /api/watchlist/order [{"displayOrder":0,"symbol":"KRW-ETH"},{"displayOrder":1,"symbol":"KRW-BTC"}])")
        << QByteArray("done");
    // The query names this device, whose id replaces {device} before the comparison. The stray
    // "junk" text in the reply must not spoil the list: the first record still reads as usual.
    QTest::newRow("back-test results of this device")
        << Call([](WindowContext& c, QObject* o, L out) {
               c.service<BacktestRequests>().results(o, [out](QList<BacktestResultRecord> l) {
                   out(l.isEmpty() ? QByteArray("-")
                                   : QByteArray(l[0].strategyName().toUtf8() + ' ' +
                                                QByteArray::number(l[0].totalTrades())));
               });
           })
        << ScriptedAnswer{200, R"([{"id":1,"strategyName":"골든","totalTrades":12},"junk"])"}
        << QByteArray("GET /api/backtest-results?deviceId={device} ") << QByteArray("골든 12");
    // The device id is added to the caller's request object. It precedes market in the body
    // because JSON keys are sorted.
    QTest::newRow("back-test run carries the device id")
        << Call([](WindowContext& c, QObject* o, L out) {
               c.service<BacktestRequests>().run(
                   QJsonObject{{"market", "KRW-BTC"}}, o, [out](std::optional<BacktestResponse> r) {
                       out(r && r->resultId() ? QByteArray::number(*r->resultId()) : QByteArray("nothing"));
                   });
           })
        << ScriptedAnswer{200, R"({"resultId":31,"signals":[]})"}
        << QByteArray(R"(POST /api/backtesting/run {"deviceId":"{device}","market":"KRW-BTC"})")
        << QByteArray("31");
    // Three cases in one reply: initialCapital is present and used, commissionRate is missing and
    // reads 0.0015, and positionDirection holds the number 7 where text is wanted and so reads
    // LONG.
    QTest::newRow("a partial back-test settings answer reads defaults for the rest")
        << Call([](WindowContext& c, QObject* o, L out) {
               c.service<BacktestRequests>().settings(o, [out](BacktestSettingsDto s) {
                   out(QByteArray(QByteArray::number(qint64(s.initialCapital())) + ' ' +
                                  QByteArray::number(s.commissionRate()) + ' ' +
                                  s.positionDirection().toUtf8()));
               });
           })
        << ScriptedAnswer{200, R"({"id":2,"initialCapital":5000000,"positionDirection":7})"}
        << QByteArray("GET /api/backtest-settings ") << QByteArray("5000000 0.0015 LONG");
    QTest::newRow("strategy timeframes") << Call([](WindowContext& c, QObject* o, L out) {
        c.service<StrategyRequests>().strategyTimeframes(3, o, printer<QStringList>(out));
    }) << ScriptedAnswer{200, R"(["5m","1h"])"}
                                         << QByteArray("GET /api/strategies/3/timeframes ")
                                         << QByteArray(R"(["5m","1h"])");
    // A successful but empty list is treated like no answer and replaced by the fallback, so
    // callers never get an empty choice from it.
    QTest::newRow("strategy timeframes, empty answer") << Call([](WindowContext& c, QObject* o, L out) {
        c.service<StrategyRequests>().strategyTimeframes(3, o, printer<QStringList>(out));
    }) << ScriptedAnswer{200, "[]"} << QByteArray("GET /api/strategies/3/timeframes ")
                                                       << QByteArray(R"(["1m"])");
    // The list sits inside an object under "results", so the call has to unwrap it before reading
    // the records.
    QTest::newRow("last trend results") << Call([](WindowContext& c, QObject* o, L out) {
        c.service<TrendSearchRequests>().lastResults(o, [out](QList<TrendSearchResultDto> l) {
            out(l.isEmpty() ? QByteArray("-") : l[0].market().toUtf8());
        });
    }) << ScriptedAnswer{200, R"({"results":[{"market":"KRW-SOL"}]})"}
                                        << QByteArray("GET /api/trend-search/results ")
                                        << QByteArray("KRW-SOL");
    // The text "yes" under x is dropped, not turned into true, so a malformed value grants
    // nothing. The two booleans come back in sorted order.
    QTest::newRow("role permissions keep booleans only")
        << Call([](WindowContext& c, QObject* o, L out) {
               c.service<AdminRequests>().rolePermissions(o, printer<RolePermissionMap>(out));
           })
        << ScriptedAnswer{200, R"({"USER":{"chart":true,"admin":false,"x":"yes"}})"}
        << QByteArray("GET /api/admin/role-permissions ")
        << QByteArray(R"({"USER":{"admin":false,"chart":true}})");
    // The pin call takes no callback, so the row answers "sent" by itself, possibly before the
    // request has reached the server.
    QTest::newRow("candle watch pin") << Call([](WindowContext& c, QObject*, L out) {
        c.service<BackendClient>().pinCandleWatch("KRW-BTC", "1m");
        out("sent");
    }) << ScriptedAnswer{204, {}} << QByteArray("POST /api/candles/watch?market=KRW-BTC&type=1m ")
                                      << QByteArray("sent");
}

void CatalogueTest::requestShapes() {
    QFETCH(Call, call);
    QFETCH(ScriptedAnswer, reply);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    // Signed in, so that rules for guests do not suppress the request and the user id header can
    // be checked.
    signIn();
    m_http.setDefault(reply);
    QCOMPARE(run(call), answer);
    // Retries, because the candle watch row has its answer before the server has seen the request.
    // For the other rows the count is already 1. A second request for one call fails here as well.
    QTRY_COMPARE(m_http.requests().size(), 1);
    const auto& r = m_http.requests().constFirst();
    // Read from the running window, since every start has a fresh data directory and the id cannot
    // be written into the table.
    const QByteArray device = m_ctx->service<BackendClient>().deviceId().toUtf8();
    // The placeholder is replaced in a copy, because QByteArray::replace changes the array it is
    // called on. Rows without {device} are compared unchanged.
    QCOMPARE(QByteArray(r.method + ' ' + r.target + ' ' + r.body),
             QByteArray(request).replace("{device}", device));
    // The fixture's headers are looked up by lower-case name. Both ids must accompany every
    // request of the table, including the one without a callback.
    QCOMPARE(r.headers.value("x-device-id"), device);
    QCOMPARE(r.headers.value("x-user-id"), QByteArray("77"));
}

void CatalogueTest::failureMessages_data() {
    using L = std::function<void(QByteArray)>;
    QTest::addColumn<Call>("call");
    QTest::addColumn<ScriptedAnswer>("reply");
    QTest::addColumn<QByteArray>("answer");
    // The calls are named once and shared by the rows below, so that rows differ only in the reply
    // and the message expected from it.
    const Call deleteSignal = [](WindowContext& c, QObject* o, L out) {
        c.service<TradeSignalRequests>().deleteSignal(5, o, printer<Status>(out));
    };
    const Call saveLive = [](WindowContext& c, QObject* o, L out) {
        c.service<LiveStrategyRequests>().saveSettings(LiveStrategySettingsDto::defaultsFor("KRW-BTC"), o,
                                                       printer<Result<LiveStrategySettingsDto>>(out));
    };
    const Call saveIssue = [](WindowContext& c, QObject* o, L out) {
        c.service<VerificationRequests>().saveIssue(VerificationIssueDto(QJsonObject{{"title", "t"}}), o,
                                                    printer<Result<VerificationIssueDto>>(out));
    };
    const Call deleteComment = [](WindowContext& c, QObject* o, L out) {
        c.service<VerificationRequests>().deleteComment(1, 2, o, printer<Status>(out));
    };
    const Call deleteImage = [](WindowContext& c, QObject* o, L out) {
        c.service<VerificationRequests>().deleteImage(1, 2, o, printer<Status>(out));
    };
    const Call readIssue = [](WindowContext& c, QObject* o, L out) {
        c.service<VerificationRequests>().issue(1, o, printer<std::optional<VerificationIssueDto>>(out));
    };
    // One hundred characters longer than the limit, so that the cut is visible in the result.
    const QByteArray long300 = QByteArray(300, 'x');

    // The message member of a JSON body is shown alone, without the surrounding JSON and without
    // the status.
    QTest::newRow("signal delete: JSON message")
        << deleteSignal << ScriptedAnswer{409, R"({"message":"이미 삭제된 시그널입니다."})"}
        << QByteArray("error: 이미 삭제된 시그널입니다.");
    // With no body to quote, the message falls back to a general text that carries the status in
    // parentheses.
    QTest::newRow("signal delete: empty 500")
        << deleteSignal << ScriptedAnswer{500, {}} << QByteArray("error: 요청 실패 (500)");
    QTest::newRow("signal delete: 204") << deleteSignal << ScriptedAnswer{204, {}} << QByteArray("ok");
    // A body that is not JSON is itself the message.
    QTest::newRow("live settings save: plain text")
        << saveLive << ScriptedAnswer{400, "전략을 찾을 수 없습니다.", "text/plain"}
        << QByteArray("error: 전략을 찾을 수 없습니다.");
    // On success the answer is the record as the server stored it, and the member extra survives
    // although the test never sent it.
    QTest::newRow("live settings save: stored")
        << saveLive << ScriptedAnswer{200, R"({"market":"KRW-BTC","isLiveCheck":true,"extra":1})"}
        << QByteArray(R"({"extra":1,"isLiveCheck":true,"market":"KRW-BTC"})");
    // Of the 300 characters sent, the first 200 are kept, so a long error page cannot fill the
    // message.
    QTest::newRow("verification write: body cut to 200")
        << saveIssue << ScriptedAnswer{400, long300, "text/plain"}
        << QByteArray(QByteArray("error: ") + QByteArray(200, 'x'));
    // Verification writes do not look inside a JSON body: it is shown as it is, whereas a signal
    // delete would show only m.
    QTest::newRow("verification write: JSON body is shown as text")
        << saveIssue << ScriptedAnswer{400, R"({"message":"m"})"} << QByteArray(R"(error: {"message":"m"})");
    QTest::newRow("verification write: empty body")
        << deleteComment << ScriptedAnswer{503, {}} << QByteArray("error: 요청 실패 (503)");
    QTest::newRow("verification write: saved") << saveIssue << ScriptedAnswer{200, R"({"id":4,"title":"t"})"}
                                               << QByteArray(R"({"id":4,"title":"t"})");
    // Deleting an image ignores the body, here "boom", and uses a text of its own with the status.
    QTest::newRow("verification image delete: failure")
        << deleteImage << ScriptedAnswer{500, "boom"} << QByteArray("error: 삭제 실패 (500)");
    QTest::newRow("verification image delete: 204")
        << deleteImage << ScriptedAnswer{204, {}} << QByteArray("ok");
    // The body would parse as an issue, but with status 500 it must not be taken for one. Reads
    // are quiet and answer nothing, where writes carry a message.
    QTest::newRow("verification read: failure is nothing")
        << readIssue << ScriptedAnswer{500, R"({"id":1})"} << QByteArray("nothing");
}

void CatalogueTest::failureMessages() {
    QFETCH(Call, call);
    QFETCH(ScriptedAnswer, reply);
    QFETCH(QByteArray, answer);
    signIn();
    m_http.setDefault(reply);
    QCOMPARE(run(call), answer);
    // No retry is needed, since the answer came from this request. The count also shows that a
    // failed call is not repeated on its own.
    QCOMPARE(m_http.requests().size(), 1);
}

// The rows follow the order of the rules: a JSON message, then signs of an oversized upload in the
// body, then plain text, and at the end the status when the body is JSON without a message, markup
// or empty.
void CatalogueTest::uploadFailureMessage_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");
    const QString tooLarge =
        QStringLiteral("업로드 용량이 너무 큽니다. 이미지를 줄이거나 5MB 이하 파일을 사용하세요.");
    const QString format = QStringLiteral(
        "파일 형식 또는 크기를 확인하세요. (jpeg, png, gif, webp, bmp, zip, hwp, hwpx · 파일당 5MB)");
    // Status 413 has a text of its own, yet the server's message wins.
    QTest::newRow("JSON message first, whatever the status")
        << 413 << QByteArray(R"({"message":"형식 오류"})") << "형식 오류";
    // The raw JSON is not shown. Status 400 selects the hint about file format and size instead.
    QTest::newRow("JSON without message goes by status") << 400 << QByteArray(R"({"error":"x"})") << format;
    // The body decides here: it names 413 although the status is 500, as happens when a proxy's
    // refusal is passed on.
    QTest::newRow("text naming 413") << 500 << QByteArray("HTTP 413 from proxy") << tooLarge;
    QTest::newRow("text saying too large, any case")
        << 500 << QByteArray("Request Entity Too Large") << tooLarge;
    // Markup is never shown to the user, but it is still searched, so the 413 inside it outweighs
    // the status 502.
    QTest::newRow("markup naming 413 is still too large")
        << 502 << QByteArray("<html>413</html>") << tooLarge;
    QTest::newRow("plain text as it is")
        << 500 << QByteArray("디스크가 가득 찼습니다") << "디스크가 가득 찼습니다";
    // 250 characters come in and 200 are kept, the same limit as for other verification writes.
    QTest::newRow("plain text cut at 200") << 500 << QByteArray(250, 'y') << QString(200, u'y');
    // The body names neither 413 nor the size, so the status decides. The leading blanks show that
    // markup is recognised behind white space too.
    QTest::newRow("markup goes by status 413") << 413 << QByteArray("  <html>nginx</html>") << tooLarge;
    QTest::newRow("markup goes by status 400") << 400 << QByteArray("<html>bad</html>") << format;
    // With no text and no special status, the general message names the status so that the cause
    // can still be reported.
    QTest::newRow("empty body, other status") << 502 << QByteArray() << "이미지 업로드에 실패했습니다. (502)";
}

void CatalogueTest::uploadFailureMessage() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);
    // A static function of status and body, so these rows need no request and no scripted reply.
    QCOMPARE(VerificationRequests::uploadFailureMessage(status, body), message);
}

void CatalogueTest::uploadSendsFileParts() {
    auto& verification = m_ctx->service<VerificationRequests>();
    // The first name contains a quote for the file name check below, and its content starts with a
    // byte outside ASCII. The length 9 counts that byte and the eight characters after it.
    const QList<UploadFile> files{{QStringLiteral("화면\"1.png"), "image/png", QByteArray("\x89PNG-data", 9)},
                                  {QStringLiteral("log.zip"), "application/zip", QByteArray("PK..")}};
    // Sends both files and waits for the result. On a timeout the optional stays empty, so callers
    // must test it before they look at the Result inside.
    auto upload = [&] {
        std::optional<Result<QList<VerificationImageDto>>> out;
        verification.uploadImages(12, files, this,
                                  [&](Result<QList<VerificationImageDto>> r) { out = std::move(r); });
        // The return value is set aside on purpose, since a timeout already shows as an empty
        // result.
        [[maybe_unused]] const bool answered = QTest::qWaitFor([&] { return out.has_value(); }, 10000);
        return out;
    };

    m_http.setDefault(
        ScriptedAnswer{200, R"([{"id":1,"fileName":"화면_1.png"},{"id":2,"fileName":"log.zip"}])"});
    const auto ok = upload();
    // Two conditions: an answer arrived at all, and it was a success. The order matters, as the
    // second reads through the optional.
    QVERIFY(ok && ok->ok());
    QCOMPARE((*ok)->size(), 2);
    QCOMPARE((*ok)->at(1).fileName(), QStringLiteral("log.zip"));
    // The first request of this test. It is examined before the second upload is sent.
    const auto& sent = m_http.requests().constFirst();
    QCOMPARE(sent.method, QByteArray("POST"));
    QCOMPARE(sent.target, QByteArray("/api/verification-issues/12/images"));
    // Only the start is compared, because the boundary is generated for each request.
    QVERIFY(sent.headers.value("content-type").startsWith("multipart/form-data; boundary="));
    QVERIFY(sent.headers.contains("x-device-id"));
    // Both files travel in one request as separate parts that share the field name files.
    QCOMPARE(sent.body.count("Content-Disposition: form-data; name=\"files\"; filename="), 2);
    // A quote in the name would end the parameter early.
    QVERIFY(sent.body.contains(
        QByteArray(QByteArray("filename=\"") + QStringLiteral("화면_1.png").toUtf8() + '"')));
    // The file content must appear in the body unchanged.
    QVERIFY(sent.body.contains("PK.."));

    m_http.setDefault(
        ScriptedAnswer{413, "<html><body>413 Request Entity Too Large</body></html>", "text/html"});
    // The same rule as in the message table, now reached through a real reply, which shows that
    // uploadImages passes status and body on to it.
    const auto refused = upload();
    QVERIFY(refused && !refused->ok());
    QCOMPARE(refused->error().message,
             QStringLiteral("업로드 용량이 너무 큽니다. 이미지를 줄이거나 5MB 이하 파일을 사용하세요."));
}

void CatalogueTest::recordsKeepUnknownMembers() {
    auto& workspace = m_ctx->service<WorkspaceRequests>();
    // The reply holds members without a typed reader in this test: future at the top and
    // paneHeights in the slot. It leaves out syncOptions, timeframe and drawingsVisible.
    m_http.setDefault(ScriptedAnswer{
        200,
        R"({"id":1,"layoutId":"2v","future":{"a":1},"slots":[{"slotIndex":0,"symbol":"KRW-ETH","paneHeights":[3,1]}]})"});
    std::optional<WorkspaceDto> loaded;
    // A separate flag, because an empty workspace is a valid answer and loaded alone could not
    // tell it from no answer yet.
    bool answered = false;
    workspace.load(this, [&](std::optional<WorkspaceDto> w) {
        loaded = std::move(w);
        answered = true;
    });
    QTRY_VERIFY(answered);
    QVERIFY(loaded);
    QCOMPARE(loaded->layoutId(), QStringLiteral("2v"));
    const QList<SlotDto> slots_ = loaded->slotList();
    QCOMPARE(slots_.size(), 1);
    QCOMPARE(slots_[0].symbol(), std::optional<QString>(QStringLiteral("KRW-ETH")));
    // A missing timeframe reads as an empty optional, so the caller can tell it from a chosen one,
    // while drawingsVisible below falls back to true.
    QVERIFY(!slots_[0].timeframe());
    QCOMPARE(slots_[0].drawingsVisible(), true); // missing: its default

    // Edits a copy of the loaded slot instead of building a new one. That is what carries
    // paneHeights along into the save.
    SlotDto edited = slots_[0];
    edited.set(QStringLiteral("timeframe"), QStringLiteral("1h"));
    answered = false;
    // Save takes the layout id, the sync options and the slots, not the whole record, so id and
    // future from the loaded workspace are not part of the body.
    workspace.save(loaded->layoutId(), loaded->syncOptions(), {edited}, this, [&](auto) { answered = true; });
    QTRY_VERIFY(answered);
    // last() picks the save, as the load was the first request. paneHeights is still there beside
    // the new timeframe, and the missing sync options are sent as an empty object.
    QCOMPARE(
        m_http.requests().last().body,
        QByteArray(
            R"({"layoutId":"2v","slots":[{"paneHeights":[3,1],"slotIndex":0,"symbol":"KRW-ETH","timeframe":"1h"}],"syncOptions":{}})"));

    // Typed readers: numbers may come as text; fractions are no ids; wrong types read as defaults.
    const JsonRecord r(QJsonObject{{"a", "12"}, {"b", 2.5}, {"c", true}, {"d", QJsonValue::Null}});
    // The text "12" is accepted as the integer 12, since servers may send numbers as text.
    QCOMPARE(r.integer(u"a"), qint64(12));
    // 2.5 is not rounded or cut to 2: read as an id it counts as absent, while the next line reads
    // it as the number it is.
    QVERIFY(!r.optionalInteger(u"b"));
    QCOMPARE(r.number(u"b"), 2.5);
    // The text "12" is no boolean, so the given default true is returned.
    QCOMPARE(r.flag(u"a", true), true);
    QCOMPARE(r.text(u"c", QStringLiteral("x")), QStringLiteral("x"));
    // A null member counts as absent, the same as a key that does not exist, while true counts as
    // present.
    QVERIFY(!r.has(u"d") && r.has(u"c"));
}

// Creates a QCoreApplication, which supplies the event loop the network calls and waits depend on
// without needing a display.
QTEST_GUILESS_MAIN(CatalogueTest)
#include "CatalogueTest.moc"
