// Candle history through the real kestrix-server fed by the real simulator: the paged first
// load and a scroll load on a real chart meet without a gap or a repeat.

#include "core/market/CandleTypes.h"
#include "desktop/app/WindowContext.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/chart/ChartManager.h"
#include "desktop/chart/history/HistoryLoader.h"
#include "desktop/market/realtime/BackendCandleHistory.h"
#include "tests/server/markets/SimulatedExchange.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using namespace kxtest;

// The tests share one simulator, one server and one window context, which initTestCase builds in
// that order because each step needs addresses or objects from the one before. The members are
// declared in the same order, so destruction runs backwards and the window goes before the runtime
// it was built on.
class HistoryServerTest : public QObject {
    Q_OBJECT
    SimulatedExchange sim;
    ServerUnderTest server;
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<WindowContext> window;

    // Turns the callback-style fetch into a plain return value: it spins the event loop until the
    // callback fills out, for at most 20 s, and gives failure -1 if nothing came.
    Result<BarList> firstLoad(const QString& market, const QString& tf, int total,
                              std::optional<qint64> end = std::nullopt) {
        QObject context;
        std::optional<Result<BarList>> out;
        fetchBacktestHistoryCandles(window->service<BackendClient>(), market, tf, total, end, &context,
                                    [&](Result<BarList> r) { out = std::move(r); });
        // The QTRY macros leave with a bare return on failure, which only compiles in a void
        // function, hence the lambda called on the spot.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(out, 20000); }();
        return out.value_or(Result<BarList>::failure(-1, "no answer"));
    }

    // step is in seconds. Lists of no or one bar pass, so callers check the size first.
    static void verifyContiguous(const BarList& bars, qint64 step) {
        for (std::size_t i = 1; i < bars.size(); ++i)
            QVERIFY2(
                bars[i].time - bars[i - 1].time == step,
                qPrintable(
                    QStringLiteral("gap at %1: %2 → %3").arg(i).arg(bars[i - 1].time).arg(bars[i].time)));
    }

private slots:
    void initTestCase() {
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        // Switched off before the server starts, so that the loads do not run into the simulator's
        // limit.
        sim.control("POST", "/_sim/rate-limit", {{"enabled", false}});
        KX_START_SERVER(server, sim.serverArgs());
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = server.base().toString() + "/api";
        o.config.exchangeRest = sim.restBase();
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        runtime = std::make_unique<AppRuntime>(o);
        window = std::make_unique<WindowContext>(*runtime, "main");
    }

    void firstLoadIsCappedAndContiguous() {
        const Result<BarList> bars = firstLoad("KRW-BTC", "1m", 1000);
        QVERIFY2(bars.ok(), qPrintable(bars.ok() ? QString() : bars.error().message));
        QCOMPARE(int(bars->size()), 800);
        verifyContiguous(*bars, 60);

        // Ending before a time: the newest bar is the one before it, the same candle as above.
        const qint64 end = (*bars)[500].time;
        const Result<BarList> older = firstLoad("KRW-BTC", "1m", 300, end);
        QVERIFY(older.ok());
        QCOMPARE(int(older->size()), 300);
        QCOMPARE(older->back(), (*bars)[499]);
        // end is exclusive, so 300 bars back from index 499 begin at 499 - 299 = 200.
        QCOMPARE(older->front(), (*bars)[200]);

        const Result<BarList> wrong = firstLoad("KRW-NOPE", "1m", 200);
        QVERIFY(!wrong.ok());
        QCOMPARE(wrong.error().message, QStringLiteral("캔들 로딩 실패 (404)"));
    }

    void scrollLoadJoinsTheChart() {
        const Result<BarList> first = firstLoad("KRW-ETH", "1h", 800);
        QVERIFY(first.ok());
        QCOMPARE(int(first->size()), 800);
        QWidget container;
        container.resize(900, 500);
        ChartManager chart(&container, "dark");
        container.show();
        QVERIFY(QTest::qWaitForWindowExposed(&container));
        chart.setData(*first, ChartType::Candlestick, "dark");

        HistoryLoader loader(window->service<BackendClient>());
        loader.setChart(&chart);
        loader.setSource("KRW-ETH", "1h", true);
        QSignalSpy prepended(&loader, &HistoryLoader::barsPrepended);
        // Nothing calls the loader directly: bringing the left edge to 5 bars from the oldest one
        // is what starts the fetch.
        chart.applyVisibleLogicalRange({5, 205});
        QTRY_COMPARE_WITH_TIMEOUT(prepended.size(), 1, 20000);
        QCOMPARE(prepended.front().at(0).toInt(), 200);
        QCOMPARE(chart.getRawBarsLength(), 1000);
        verifyContiguous(chart.rawBars(), 3600);
        // The 200 new bars take indices 0 to 199, so the former first bar moves to 200, and 800 +
        // 200 gives the 1000 above.
        QCOMPARE(chart.rawBars()[200], first->front());
    }
};

QTEST_MAIN(HistoryServerTest)
#include "HistoryServerTest.moc"
