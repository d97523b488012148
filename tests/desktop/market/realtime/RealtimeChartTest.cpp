// End to end: the simulator's trades move a chart's last bar through both live sources —
// the back end's candle stream (kestrix-server fed by the simulator) and the exchange
// socket (the simulator itself).

#include "desktop/app/WindowContext.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/chart/ChartManager.h"
#include "desktop/market/UpbitApi.h"
#include "desktop/market/realtime/ChartRealtimeData.h"
#include "tests/server/markets/SimulatedExchange.h"
#include "tests/server/support/ServerUnderTest.h"
#include "tests/support/TestEnv.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>

using namespace kx;
using namespace kxtest;

// One scenario runs the whole chain: a trade injected into the simulator has to come back as a
// changed last bar in a real chart widget, first through the server's STOMP stream and then
// through the exchange socket. Members are destroyed in reverse order, so the window goes before
// its runtime and the server before the simulator that feeds it.
class RealtimeChartTest : public QObject {
    Q_OBJECT
    SimulatedExchange sim;
    ServerUnderTest server;
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<WindowContext> window;

    void trade(const QString& market, double price, double volume) {
        sim.control(
            "POST", "/_sim/trades",
            {{"market", market},
             {"trades", QJsonArray{QJsonObject{{"price", price}, {"volume", volume}, {"side", "ASK"}}}}});
    }

private slots:
    void initTestCase() {
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        // Done before the server starts, so the limiter is already off when the server and the
        // client begin asking for candles.
        sim.control("POST", "/_sim/rate-limit", {{"enabled", false}});
        KX_START_SERVER(server, sim.serverArgs());
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = server.base().toString() + "/api";
        // REST and socket both lead to the simulator, which also feeds the server, so the two
        // sources show the same market.
        o.config.exchangeRest = sim.restBase();
        o.config.exchangeWs = sim.wsBase();
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        runtime = std::make_unique<AppRuntime>(o);
        window = std::make_unique<WindowContext>(*runtime, "main");
    }

    void tradesMoveTheLastBarThroughBothSources() {
        QWidget container;
        container.resize(800, 500);
        ChartManager chart(&container, "dark");
        container.show();
        ChartRealtimeData data(*window);
        const QString market = "KRW-ETH";
        // Replaces the whole series, but only once the state holds bars of this market; states
        // reported while loading would otherwise blank the chart.
        auto load = [&] {
            const ChartFeedState& s = data.state();
            if (s.barsMarket == market && !s.bars.empty())
                chart.setData(s.bars, ChartType::Candlestick, "dark");
        };
        // Connected before configure(), so the first loaded state can't be missed.
        connect(&data, &ChartRealtimeData::stateChanged, &chart, load);
        connect(&data, &ChartRealtimeData::tickUpdate, &chart,
                [&](const OHLCVBar& b) { chart.updateBar(b); });
        connect(&data, &ChartRealtimeData::newCandle, &chart, [&](const OHLCVBar& b) { chart.appendBar(b); });

        auto& stomp = window->service<StompTopicBroker>();
        auto& upbit = window->service<UpbitWsBroker>();
        const ChartFeedParams params{market, "1m"};

        data.configure(params, ChartRealtimeSource::BackendStomp);
        QTRY_VERIFY_WITH_TIMEOUT(chart.getRawBarsLength() >= 2, 15000);
        QTRY_VERIFY(stomp.isStompChartConnected());
        QCOMPARE(upbit.listenerCount(), 0); // the exchange feed is off
        // The server follows the market's trades from its first subscriber on; until then a
        // trade publishes nothing, so it is repeated.
        bool moved = false;
        // At most 30 tries of 500 ms each, about 15 seconds; the loop ends at the first trade that
        // reaches the chart.
        for (int i = 0; i < 30 && !moved; ++i) {
            trade(market, 5123000, 0.4);
            moved = QTest::qWaitFor([&] { return chart.rawBars().back().close == 5123000.0; }, 500);
        }
        QVERIFY(moved);

        data.configure(params, ChartRealtimeSource::UpbitDirect);
        // Checked without waiting: the switch must drop the old subscription within configure()
        // itself.
        QCOMPARE(stomp.handlerCount("/sub/charts/KRW-ETH/1m"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(upbit.isConnected() && data.state().barsMarket == market, 15000);
        // The client may count itself connected before the simulator lists it, and a trade sent in
        // between could go to nobody.
        QTRY_VERIFY(!sim.control("GET", "/_sim/ws/clients").toObject().value("clients").toArray().isEmpty());
        sim.control("POST", "/_sim/clock/advance", {{"ms", 1000}, {"stream", true}});
        // A price different from the earlier 5123000, so the old close can't satisfy the check.
        trade(market, 5124000, 0.3);
        QTRY_COMPARE_WITH_TIMEOUT(chart.rawBars().back().close, 5124000.0, 5000);
        // A lower bound, because other trades of the same minute also add to the bar.
        QVERIFY(chart.rawBars().back().volume >= 0.3);
        chart.widget()->grab().save(kxtest::outputDir() + "/realtime-chart-live.png");
    }
};

// The chart is a widget, so this test needs a full QApplication.
QTEST_MAIN(RealtimeChartTest)
#include "RealtimeChartTest.moc"
