// A one-minute KRW-BTC chart at 1600 × 900 on the offscreen platform, first loaded with 800
// bars through the paged back-end history and five indicators (SMA, EMA, Bollinger bands,
// RSI, MACD), is scrolled to its left edge again and again until it holds 5,000 bars; each
// pause loads one page of 200 older bars from the real kestrix-server, which reads them from
// the real simulator.
//   longestGuiBlock_ms: the longest gap between two beats of a 1 ms heartbeat timer during
//     the whole scroll (merging, indicator recomputation, painting), wall and thread CPU;
//   page_ms: from the end of a scroll pause to the page being on the chart (request, server,
//     merge), mean;
//   indicatorSettle_ms: from then until the plotter has applied the recomputed indicators;
//   longestIndicatorApplyCpu_ms: the plotter's longest single step on the GUI thread.
// BM_PrependPage times the merge alone, ChartManager::prependBars of one page on the GUI
// thread (bars put in front, series reset, view kept, indicator recomputation handed to the
// plotter), on a chart holding 800 and 4,800 bars.

#include "core/market/CandleTypes.h"
#include "desktop/app/WindowContext.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/chart/history/HistoryLoader.h"
#include "desktop/chart/plotting/IndicatorPlotter.h"
#include "desktop/market/realtime/BackendCandleHistory.h"
#include "tests/server/markets/SimulatedExchange.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <ctime>

using namespace kx;
using namespace kx::indicators;
using namespace Qt::StringLiterals;

namespace {

constexpr int kTarget = 5000;
const QSize kSize(1600, 900);

struct Env {
    kxtest::SimulatedExchange sim;
    kxtest::ServerUnderTest server;
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<WindowContext> window;
    QString error;

    bool start() {
        if (!sim.start()) return fail(sim.error());
        sim.control("POST", "/_sim/rate-limit", {{"enabled", false}});
        if (!server.start(sim.serverArgs())) return fail(server.error());
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = server.base().toString() + u"/api"_s;
        o.config.exchangeRest = sim.restBase();
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        runtime = std::make_unique<AppRuntime>(o);
        window = std::make_unique<WindowContext>(*runtime, "main");
        return true;
    }
    bool fail(const QString& why) {
        error = why;
        return false;
    }
    BackendClient& backend() { return window->service<BackendClient>(); }
};
Env* g_env = nullptr;

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

QList<IndicatorConfig> fiveIndicators() {
    QList<IndicatorConfig> out;
    const QStringList types{u"SMA"_s, u"EMA"_s, u"BollingerBands"_s, u"RSI"_s, u"MACD"_s};
    for (int i = 0; i < types.size(); ++i) {
        IndicatorConfig c;
        c.id = u"ind_%1"_s.arg(i);
        c.type = types[i];
        out << c;
    }
    return out;
}

void spinUntil(const std::function<bool()>& done, int timeoutMs = 60000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// The longest gaps between beats of a 1 ms timer while it runs.
struct Heartbeat {
    QTimer beat;
    QElapsedTimer gap;
    double cpuAtBeat = 0;
    double wallMs = 0, cpuMs = 0;
    explicit Heartbeat(QObject* context) {
        beat.setInterval(1);
        beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&beat, &QTimer::timeout, context, [this] {
            const double cpu = threadCpuMs();
            wallMs = std::max(wallMs, double(gap.nsecsElapsed()) / 1e6);
            cpuMs = std::max(cpuMs, cpu - cpuAtBeat);
            gap.restart();
            cpuAtBeat = cpu;
        });
    }
    void start() {
        cpuAtBeat = threadCpuMs();
        gap.start();
        beat.start();
    }
    void stop() { beat.stop(); }
};

struct Chart {
    QWidget container;
    ChartManager cm;
    IndicatorPlotter plotter;
    Chart()
        : cm(&container, u"dark"_s)
        , plotter(&cm, IndicatorPlotterOptions{u"KRW-BTC"_s, u"1m"_s, nullptr, {}, nullptr}) {
        container.resize(kSize);
        container.show();
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
    }
    bool load(const BarList& bars) {
        cm.setData(bars, ChartType::Candlestick, u"dark"_s);
        plotter.addIndicatorsBatch(fiveIndicators());
        spinUntil([this] { return !plotter.isBusy(); });
        cm.widget()->repaint();
        return plotter.indicatorIds().size() == 5;
    }
};

BarList firstLoad() {
    std::optional<Result<BarList>> out;
    QObject context;
    fetchBacktestHistoryCandles(g_env->backend(), u"KRW-BTC"_s, u"1m"_s, 800, std::nullopt, &context,
                                [&](Result<BarList> r) { out = std::move(r); });
    spinUntil([&] { return out.has_value(); });
    return out && out->ok() ? out->value() : BarList{};
}

void BM_ScrollLeftTo5000Bars(benchmark::State& state) {
    const BarList initial = firstLoad();
    if (initial.size() != 800) return state.SkipWithError("the first load did not give 800 bars");
    double block = 0, blockCpu = 0, applyCpu = 0, pageMs = 0, settleMs = 0;
    int pages = 0;
    for (auto _ : state) {
        Chart c;
        if (!c.load(initial)) return state.SkipWithError("indicators were not added");
        HistoryLoader loader(g_env->backend());
        loader.setChart(&c.cm);
        loader.setSource(u"KRW-BTC"_s, u"1m"_s, true);

        bool prepended = false;
        QObject::connect(&loader, &HistoryLoader::barsPrepended, &c.container, [&] { prepended = true; });

        Heartbeat hb(&c.container);
        c.plotter.resetLongestApply();
        hb.start();
        QElapsedTimer total;
        total.start();
        while (c.cm.getRawBarsLength() < kTarget && loader.moreAvailable()) {
            prepended = false;
            const auto r = c.cm.getVisibleLogicalRange();
            const double span = r ? r->to - r->from : 200;
            c.cm.applyVisibleLogicalRange({10, 10 + span}); // the user reaches the left edge
            QElapsedTimer page;
            bool pauseOver = false;
            QTimer::singleShot(300, &c.container, [&] {
                pauseOver = true;
                page.start();
            });
            spinUntil([&] { return prepended || !loader.moreAvailable(); });
            if (!prepended) break;
            const double ms = pauseOver ? double(page.nsecsElapsed()) / 1e6 : 0;
            QElapsedTimer settle;
            settle.start();
            spinUntil([&] { return !c.plotter.isBusy(); });
            settleMs += double(settle.nsecsElapsed()) / 1e6;
            pageMs += ms;
            ++pages;
        }
        hb.stop();
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9);
        block = std::max(block, hb.wallMs);
        applyCpu = std::max(applyCpu, c.plotter.longestApplyCpuMs());
        blockCpu = std::max(blockCpu, hb.cpuMs);
        if (c.cm.getRawBarsLength() < kTarget) return state.SkipWithError("history ended before 5,000 bars");
    }
    state.counters["longestGuiBlock_ms"] = block;
    state.counters["longestGuiBlockCpu_ms"] = blockCpu;
    state.counters["longestIndicatorApplyCpu_ms"] = applyCpu;
    state.counters["pages"] = double(pages) / double(state.iterations());
    state.counters["page_ms"] = pages ? pageMs / pages : 0;
    state.counters["indicatorSettle_ms"] = pages ? settleMs / pages : 0;
}
BENCHMARK(BM_ScrollLeftTo5000Bars)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

// prependBars of 200 one-minute bars in front of `range(0)` bars with five indicators, the
// GUI-thread call alone (the recomputation it starts finishes off the timed part).
constexpr int kPrependPages = 20;
void BM_PrependPage(benchmark::State& state) {
    const int held = int(state.range(0));
    BarList all;
    const int n = held + 200 * kPrependPages;
    const qint64 start = 1'700'000'000 - 60LL * n;
    double p = 90'000'000;
    for (int i = 0; i < n; ++i) {
        const double c = p * (1 + ((i * 7919) % 101 - 50) * 1e-5);
        all.push_back(
            {start + 60LL * i, p, std::max(p, c) + 1000, std::min(p, c) - 1000, c, double(1 + i % 13)});
        p = c;
    }
    Chart c;
    if (!c.load(BarList(all.end() - held, all.end())))
        return state.SkipWithError("indicators were not added");
    int page = 0;
    double maxMs = 0, cpuTotal = 0;
    for (auto _ : state) {
        const auto end = all.end() - held - 200 * page;
        const BarList older(end - 200, end);
        ++page;
        QElapsedTimer t;
        t.start();
        const double cpu0 = threadCpuMs();
        const int added = c.cm.prependBars(older);
        const double ms = double(t.nsecsElapsed()) / 1e6;
        cpuTotal += threadCpuMs() - cpu0;
        state.SetIterationTime(ms / 1e3);
        maxMs = std::max(maxMs, ms);
        if (added != 200) return state.SkipWithError("the page was not merged");
        state.PauseTiming();
        spinUntil([&] { return !c.plotter.isBusy(); });
        c.cm.widget()->repaint();
        state.ResumeTiming();
    }
    state.counters["max_ms"] = maxMs;
    state.counters["threadCpu_ms"] = cpuTotal / double(state.iterations());
}
BENCHMARK(BM_PrependPage)
    ->Arg(800)
    ->Arg(4800)
    ->UseManualTime()
    ->Iterations(kPrependPages)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    qputenv("KX_SERVER_BIN", KX_SERVER_BIN);
    qputenv("KX_SIM_BIN", KX_SIM_BIN);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Env env;
    if (!env.start()) {
        fprintf(stderr, "bench_chart_history: %s\n", qPrintable(env.error));
        return 1;
    }
    g_env = &env;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_env = nullptr;
    return 0;
}
