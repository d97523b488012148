// A chart's first load (800 candles of one market) by the desktop against the real
// simulator, on both paths a chart can take:
//   - straight from the exchange: UpbitApi::fetchUpbitCandles, pages of 200 walking back
//     with `to`, 100 ms apart;
//   - through the real server: one GET /api/candles/history?count=800, which the server
//     pages upstream through its shared relay (cold: a market it has not read yet; warm:
//     the same market again).
// And eight chart slots opening the same market and timeframe at once, on both paths: the
// wall time until all eight have their bars, and the exchange requests they cost (counted
// at the simulator in one extra run after the timed ones, since counting delays each
// request by 1 ms).
//
// The simulator runs on a virtual clock, so every load reads the same candles.

#include "core/util/Clock.h"
#include "desktop/market/MarketHttp.h"
#include "desktop/market/UpbitApi.h"
#include "tests/server/markets/SimulatedExchange.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <memory>

using namespace kx;

namespace {

constexpr int kChartLoad = 800;
constexpr int kSlots = 8;
const QString kTimeframe = QStringLiteral("1m");

struct Env {
    kxtest::SimulatedExchange sim;
    kxtest::ServerUnderTest server;
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> runtime;
    QStringList markets; // KRW markets of the simulator, handed out one per cold load
    int nextMarket = 0;
    QString error;

    bool start() {
        if (!sim.start()) return fail(sim.error());
        if (!server.start(sim.serverArgs())) return fail(server.error());
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = server.base().toString() + QStringLiteral("/api");
        o.config.exchangeRest = sim.restBase();
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        runtime = std::make_unique<AppRuntime>(o);
        for (const QJsonValue& v :
             QJsonDocument::fromJson(sim.getRaw(QStringLiteral("/v1/market/all"))).array())
            if (const QString m = v.toObject().value(QStringLiteral("market")).toString();
                m.startsWith(u"KRW-"))
                markets << m;
        if (markets.size() < 8) return fail(QStringLiteral("the simulator lists too few markets"));
        return true;
    }
    bool fail(const QString& why) {
        error = why;
        return false;
    }
    // A market no earlier load has read, so that the server's relay starts cold.
    QString coldMarket() { return markets.at(nextMarket++ % markets.size()); }
};

Env* g_env = nullptr;

// Runs the event loop until `pending` reaches 0 (or a minute passes).
void waitFor(const int& pending) {
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (pending <= 0) loop.quit();
    });
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
}

// Lets the exchange's one-second request window pass between timed runs, so that every run
// starts with the whole allowance, as a chart opened on its own does.
void settle() {
    QEventLoop loop;
    QTimer::singleShot(1100, &loop, &QEventLoop::quit);
    loop.exec();
}

std::unique_ptr<UpbitApi> freshApi() {
    return std::make_unique<UpbitApi>(*g_env->runtime);
}

// Starts one direct load; `bars` gets the count (-1 on failure).
void loadDirect(UpbitApi& api, const QString& market, bool shared, QObject* context, int& pending,
                int& bars) {
    ++pending;
    auto done = [&pending, &bars](CandleResult r) {
        bars = r ? int(r->size()) : -1;
        --pending;
    };
    if (shared)
        api.fetchUpbitCandlesCached(market, kTimeframe, kChartLoad, false, context, done);
    else
        api.fetchUpbitCandles(market, kTimeframe, kChartLoad, std::nullopt, context, done);
}

void loadThroughServer(const QString& market, QObject* context, int& pending, int& bars) {
    ++pending;
    const QUrl url(g_env->runtime->config().apiBase +
                   QStringLiteral("/candles/history?market=%1&type=1m&count=%2").arg(market).arg(kChartLoad));
    marketGet(*g_env->runtime, url, context, [&pending, &bars](const HttpAnswer& a) {
        const QJsonDocument doc = QJsonDocument::fromJson(a.body);
        bars = a.ok() && doc.isArray() ? int(doc.array().size()) : -1;
        --pending;
    });
}

bool checkBars(benchmark::State& state, int bars) {
    if (bars == kChartLoad) return true;
    state.SkipWithError(qPrintable(QStringLiteral("expected %1 bars, got %2").arg(kChartLoad).arg(bars)));
    return false;
}

// Exchange requests one more (untimed) run of `once` costs.
template <typename F> int countUpstream(F once) {
    settle();
    const int counter = g_env->sim.startCounting(QStringLiteral("/v1/candles/*"));
    once();
    const int n = g_env->sim.counted(counter);
    g_env->sim.stopCounting(counter);
    return n;
}

void BM_ChartLoadDirect(benchmark::State& state) {
    QObject context;
    const QString market = QStringLiteral("KRW-BTC");
    for (auto _ : state) {
        state.PauseTiming();
        settle();
        auto api = freshApi();
        int pending = 0, bars = 0;
        state.ResumeTiming();
        loadDirect(*api, market, false, &context, pending, bars);
        waitFor(pending);
        if (!checkBars(state, bars)) return;
    }
    state.counters["upstream_requests"] = countUpstream([&] {
        auto api = freshApi();
        int pending = 0, bars = 0;
        loadDirect(*api, market, false, &context, pending, bars);
        waitFor(pending);
    });
}

void BM_ChartLoadThroughServer(benchmark::State& state) {
    const bool warm = state.range(0) != 0;
    QObject context;
    const QString warmMarket = QStringLiteral("KRW-ETH");
    if (warm) { // read once so the server holds the pages
        int pending = 0, bars = 0;
        loadThroughServer(warmMarket, &context, pending, bars);
        waitFor(pending);
    }
    for (auto _ : state) {
        state.PauseTiming();
        settle();
        const QString market = warm ? warmMarket : g_env->coldMarket();
        int pending = 0, bars = 0;
        state.ResumeTiming();
        loadThroughServer(market, &context, pending, bars);
        waitFor(pending);
        if (!checkBars(state, bars)) return;
    }
    state.counters["upstream_requests"] = countUpstream([&] {
        int pending = 0, bars = 0;
        loadThroughServer(warm ? warmMarket : g_env->coldMarket(), &context, pending, bars);
        waitFor(pending);
    });
}

void BM_EightSlotsDirect(benchmark::State& state) {
    QObject context;
    const QString market = QStringLiteral("KRW-XRP");
    auto eightSlots = [&] {
        auto api = freshApi(); // a cold cache: the first chart page of a new window
        int pending = 0;
        std::vector<int> bars(kSlots, 0);
        for (int i = 0; i < kSlots; ++i)
            loadDirect(*api, market, true, &context, pending, bars[std::size_t(i)]);
        waitFor(pending);
        return bars;
    };
    for (auto _ : state) {
        state.PauseTiming();
        settle();
        state.ResumeTiming();
        const std::vector<int> bars = eightSlots();
        for (int b : bars)
            if (!checkBars(state, b)) return;
    }
    state.counters["upstream_requests"] = countUpstream(eightSlots);
}

void BM_EightSlotsThroughServer(benchmark::State& state) {
    QObject context;
    auto eightSlots = [&](const QString& market) {
        int pending = 0;
        std::vector<int> bars(kSlots, 0);
        for (int i = 0; i < kSlots; ++i)
            loadThroughServer(market, &context, pending, bars[std::size_t(i)]);
        waitFor(pending);
        return bars;
    };
    for (auto _ : state) {
        state.PauseTiming();
        settle();
        const QString market = g_env->coldMarket();
        state.ResumeTiming();
        const std::vector<int> bars = eightSlots(market);
        for (int b : bars)
            if (!checkBars(state, b)) return;
    }
    state.counters["upstream_requests"] = countUpstream([&] { eightSlots(g_env->coldMarket()); });
}

BENCHMARK(BM_ChartLoadDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ChartLoadThroughServer)
    ->ArgName("warm")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK(BM_EightSlotsDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_EightSlotsThroughServer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    qputenv("KX_SERVER_BIN", KX_SERVER_BIN);
    qputenv("KX_SIM_BIN", KX_SIM_BIN);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Env env;
    if (!env.start()) {
        fprintf(stderr, "bench_market_load: %s\n", qPrintable(env.error));
        return 1;
    }
    g_env = &env;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_env = nullptr;
    return 0;
}
