// One keystroke in the real market search panel over 300 Korean-won markets: the filter and
// sort, the model handing the new order to the view, and the repaint of the visible rows.
// The markets and tickers come from the real server relaying the real simulator (62 listed
// markets plus 238 generated ones) on loopback, as in the application.

#include "desktop/app/WindowContext.h"
#include "desktop/discovery/MarketSearchPanel.h"
#include "tests/server/markets/SimulatedExchange.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <functional>
#include <memory>

using namespace kx;
using namespace kx::discovery;

namespace {

constexpr int kMarkets = 300;
constexpr int kListedKrwMarkets = 62;

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

struct Env {
    kxtest::SimulatedExchange sim;
    kxtest::ServerUnderTest server;
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<WindowContext> ctx;
    std::unique_ptr<MarketSearchPanel> panel;
    QString error;

    bool start() {
        if (!sim.start(
                {QStringLiteral("--synthetic-markets"), QString::number(kMarkets - kListedKrwMarkets)}))
            return fail(sim.error());
        sim.control("POST", "/_sim/rate-limit", {{"enabled", false}});
        if (!server.start(sim.serverArgs())) return fail(server.error());
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = server.base().toString() + QStringLiteral("/api");
        o.config.exchangeRest = sim.restBase();
        o.config.exchangeWs = sim.wsBase();
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        runtime = std::make_unique<AppRuntime>(o);
        ctx = std::make_unique<WindowContext>(*runtime, QStringLiteral("main"));
        panel = std::make_unique<MarketSearchPanel>(*ctx);
        panel->resize(560, 640);
        panel->openDefault();
        if (!waitUntil([&] { return !panel->isLoading() && panel->visibleMarkets().size() >= kMarkets; },
                       30000))
            return fail(QStringLiteral("market list: %1 markets").arg(panel->visibleMarkets().size()));
        // Tickers of every market: the default order is by traded value once they are in.
        waitUntil([] { return false; }, 1500);
        return true;
    }
    bool fail(const QString& why) {
        error = why;
        return false;
    }
};

Env* g_env = nullptr;

const QStringList kTyping{QString(),
                          QStringLiteral("s"),
                          QStringLiteral("si"),
                          QStringLiteral("sim"),
                          QStringLiteral("si"),
                          QStringLiteral("s"),
                          QString(),
                          QStringLiteral("비"),
                          QStringLiteral("비트"),
                          QStringLiteral("비"),
                          QStringLiteral("b"),
                          QStringLiteral("bi")};

void keystrokes(benchmark::State& state, bool paint) {
    MarketSearchPanel& panel = *g_env->panel;
    qsizetype k = 0;
    for (auto _ : state) {
        panel.setQuery(kTyping.at(k++ % kTyping.size()));
        if (paint) panel.repaint();
    }
    panel.setQuery(QString());
    state.counters["markets"] = double(panel.visibleMarkets().size());
}

void BM_PanelKeystroke_Filter(benchmark::State& s) {
    keystrokes(s, false);
}
void BM_PanelKeystroke_FilterAndPaint(benchmark::State& s) {
    keystrokes(s, true);
}
void BM_PanelKeystroke_SortedByName(benchmark::State& s) {
    g_env->panel->clickSort(SortKey::Name);
    keystrokes(s, true);
    g_env->panel->clickSort(SortKey::Value);
}

} // namespace

BENCHMARK(BM_PanelKeystroke_Filter)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PanelKeystroke_FilterAndPaint)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PanelKeystroke_SortedByName)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    qputenv("KX_SERVER_BIN", KX_SERVER_BIN);
    qputenv("KX_SIM_BIN", KX_SIM_BIN);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Env env;
    if (!env.start()) {
        std::fprintf(stderr, "bench_discovery_panel: %s\n", qPrintable(env.error));
        return 1;
    }
    g_env = &env;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_env = nullptr;
    return 0;
}
