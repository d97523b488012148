// A chart view opened on a market as a chart page opens it: a TradingChart following the
// back-end chart feed (800 one-minute candles through the real kestrix-server, which reads
// them from the real simulator) with five indicators (SMA, Bollinger Bands, Ichimoku, RSI,
// MACD), 1400 × 900 px on the offscreen platform.
//
// Figures per run, from creating the view:
//   bars_ms       — the feed's bars have arrived (network and JSON);
//   candles_ms    — the candles are first painted;
//   indicators_ms — every indicator is drawn (dataLoaded), which is also the timed figure.
// The server has read the market once before the timed runs (a warm relay), as when a
// second chart opens the market.

#include "core/indicators/IndicatorNormalize.h"
#include "desktop/app/AppRuntime.h"
#include "desktop/app/WindowContext.h"
#include "desktop/chart/plotting/IndicatorPlotter.h"
#include "desktop/chart/view/TradingChart.h"
#include "desktop/market/realtime/ChartRealtimeData.h"
#include "tests/server/markets/SimulatedExchange.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <memory>

extern const char* const kxServerBinary;
extern const char* const kxSimBinary;

using namespace kx;
using namespace Qt::StringLiterals;

namespace {

struct Env {
    kxtest::SimulatedExchange sim;
    kxtest::ServerUnderTest server;
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<WindowContext> ctx;
    QString error;

    bool start() {
        if (!sim.start()) return fail(sim.error());
        if (!server.start(sim.serverArgs())) return fail(server.error());
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = server.base().toString() + u"/api"_s;
        o.config.exchangeRest = sim.restBase();
        o.config.exchangeWs = sim.wsBase();
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        runtime = std::make_unique<AppRuntime>(o);
        ctx = std::make_unique<WindowContext>(*runtime, u"main"_s);
        return true;
    }
    bool fail(const QString& why) {
        error = why;
        return false;
    }
};

Env* g_env = nullptr;

QList<indicators::IndicatorConfig> fiveIndicators() {
    QList<indicators::IndicatorConfig> out;
    int n = 0;
    for (const auto& type : {u"SMA"_s, u"BollingerBands"_s, u"IchimokuCloud"_s, u"RSI"_s, u"MACD"_s}) {
        indicators::IndicatorConfig c;
        c.id = QStringLiteral("ind_%1_bench").arg(++n);
        c.type = type;
        out.append(indicators::enrichIndicatorConfig(c));
    }
    return out;
}

struct Run {
    double barsMs = -1, candlesMs = -1, indicatorsMs = -1;
    int bars = 0;
    int indicators = 0;
};

Run openChart(const QString& market) {
    Run run;
    QWidget window;
    window.resize(1400, 900);
    window.show();
    QElapsedTimer clock;
    clock.start();
    auto* chart = new TradingChart({}, &window);
    chart->setGeometry(window.rect());
    chart->show();
    ChartRealtimeData feed(*g_env->ctx);
    TradingChartProps p;
    p.market = market;
    p.timeframe = u"1m"_s;
    p.indicators = fiveIndicators();
    chart->setProps(p);
    QObject::connect(&feed, &ChartRealtimeData::stateChanged, &window, [&] {
        if (run.barsMs < 0 && !feed.state().bars.empty()) run.barsMs = double(clock.nsecsElapsed()) / 1e6;
    });
    QObject::connect(chart, &TradingChart::painted, &window,
                     [&] { run.candlesMs = double(clock.nsecsElapsed()) / 1e6; });
    QEventLoop loop;
    QObject::connect(chart, &TradingChart::dataLoaded, &loop, [&] {
        run.indicatorsMs = double(clock.nsecsElapsed()) / 1e6;
        loop.quit();
    });
    chart->attachFeed(&feed);
    feed.configure({market, u"1m"_s}, ChartRealtimeSource::BackendStomp);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    loop.exec();
    run.bars = chart->chartManager()->getRawBarsLength();
    run.indicators = int(chart->plotter()->indicatorIds().size());
    chart->attachFeed(nullptr);
    feed.configure({market, u"1m"_s, false}, ChartRealtimeSource::BackendStomp);
    return run;
}

void BM_TradingChartFirstLoad(benchmark::State& state) {
    const QString market = u"KRW-BTC"_s;
    openChart(market); // the server reads the market once
    double bars = 0, candles = 0, indicators = 0;
    int runs = 0;
    for (auto _ : state) {
        const Run r = openChart(market);
        if (r.indicatorsMs < 0 || r.candlesMs < 0 || r.bars < 800 || r.indicators != 5) {
            state.SkipWithError(qPrintable(
                QStringLiteral("incomplete load: %1 bars, %2 indicators").arg(r.bars).arg(r.indicators)));
            return;
        }
        state.SetIterationTime(r.indicatorsMs / 1000.0);
        bars += r.barsMs;
        candles += r.candlesMs;
        indicators += r.indicatorsMs;
        ++runs;
    }
    if (runs == 0) return;
    state.counters["bars_ms"] = bars / runs;
    state.counters["candles_ms"] = candles / runs;
    state.counters["indicators_ms"] = indicators / runs;
}

BENCHMARK(BM_TradingChartFirstLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(8);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The programs built with this benchmark, unless the caller names others.
    if (qEnvironmentVariableIsEmpty("KX_SERVER_BIN")) qputenv("KX_SERVER_BIN", kxServerBinary);
    if (qEnvironmentVariableIsEmpty("KX_SIM_BIN")) qputenv("KX_SIM_BIN", kxSimBinary);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Env env;
    if (!env.start()) {
        fprintf(stderr, "bench_chart_view: %s\n", qPrintable(env.error));
        return 1;
    }
    g_env = &env;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_env = nullptr;
    return 0;
}
