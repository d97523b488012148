// The chart page's 2 × 4 grid under live data.
//
// BM_Grid2x4Live: a 1600 × 900 chart page on the offscreen platform shows the layout
// "8-2x4"; each slot holds another market on one-minute candles (800 bars loaded through the
// back end) with RSI, MACD, Bollinger bands, EMA and Stochastic. The real simulator (real
// clock) trades every market ten times a second; the real server turns the trades into
// candle messages for the page. After the grid has painted and settled, one iteration
// watches 20 s: gui_cpu_pct is the GUI thread's CPU time over wall time (100 = one core),
// rss_mb the process's resident memory at the end, live_bars_per_s the live bars the eight
// slots received.

#include "desktop/app/WindowContext.h"
#include "desktop/chart/view/TradingChart.h"
#include "desktop/chart/workspace/ChartPage.h"
#include "desktop/chart/workspace/ChartSlotCard.h"
#include "desktop/market/realtime/ChartRealtimeData.h"
#include "tests/server/support/ServerUnderTest.h"
#include "tests/support/ProgramProcess.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <benchmark/benchmark.h>
#include <ctime>

extern const char* const kxServerBinary;
extern const char* const kxSimBinary;

using namespace kx;
using namespace Qt::StringLiterals;

namespace {

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

double residentMb() {
    QFile f(u"/proc/self/status"_s);
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
    return 0;
}

void run(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        run(50);
    }
    return true;
}

const QStringList kMarkets{u"KRW-BTC"_s,  u"KRW-ETH"_s, u"KRW-XRP"_s,  u"KRW-SOL"_s,
                           u"KRW-DOGE"_s, u"KRW-ADA"_s, u"KRW-AVAX"_s, u"KRW-DOT"_s};

void BM_Grid2x4Live(benchmark::State& state) {
    kxtest::ProgramProcess sim;
    if (!sim.start(kxtest::simulatorBinary(), {u"--listen"_s, u"127.0.0.1:0"_s, u"--clock"_s, u"real"_s,
                                               u"--rate-limit"_s, u"off"_s, u"--trade-rate"_s, u"10"_s})) {
        state.SkipWithError(qPrintable(sim.lastError()));
        return;
    }
    const QString simBase = sim.baseUrl().toString();
    const QString simWs = QString(simBase).replace(u"http://"_s, u"ws://"_s) + u"/websocket/v1"_s;
    kxtest::ServerUnderTest server;
    if (!server.start({u"--exchange-rest"_s, simBase + u"/v1"_s, u"--exchange-ws"_s, simWs})) {
        state.SkipWithError(qPrintable(server.error()));
        return;
    }
    QTemporaryDir dir;
    AppRuntime::Options o;
    o.config = AppConfig::buildDefaults();
    o.config.apiBase = server.base().toString() + u"/api"_s;
    o.config.exchangeRest = simBase + u"/v1"_s;
    o.config.exchangeWs = simWs;
    o.dataDir = dir.path();
    o.tokenBackend = TokenStore::Backend::FileOnly;
    AppRuntime runtime(o);
    WindowContext ctx(runtime, u"main"_s);
    {
        QWidget host;
        host.resize(1600, 900);
        auto* layout = new QVBoxLayout(&host);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* page = new ChartPage(ctx, &host);
        layout->addWidget(page);
        host.show();
        ChartWorkspace& ws = page->workspace();
        if (!waitFor([&] { return ws.feedsEnabled(); }, 20000)) {
            state.SkipWithError("the workspace did not load");
            return;
        }
        ws.setLayout(u"8-2x4"_s);
        for (int i = 0; i < 8; ++i) {
            ws.setActiveSlot(i);
            ws.setChartSymbol(i, kMarkets[i]);
            ws.setChartTimeframe(i, u"1m"_s);
            for (const char* type : {"RSI", "MACD", "BollingerBands", "EMA", "Stochastic"})
                ws.addIndicator(QString::fromLatin1(type));
        }
        std::int64_t liveBars = 0;
        for (int i = 0; i < 8; ++i) {
            ChartRealtimeData* feed = page->card(i)->feed();
            QObject::connect(feed, &ChartRealtimeData::tickUpdate, page, [&] { ++liveBars; });
            QObject::connect(feed, &ChartRealtimeData::newCandle, page, [&] { ++liveBars; });
        }
        const bool painted = waitFor(
            [&] {
                for (int i = 0; i < 8; ++i)
                    if (!page->card(i)->chart()->isPainted() || page->card(i)->chart()->isBusy())
                        return false;
                return true;
            },
            60000);
        if (!painted) {
            state.SkipWithError("the grid did not paint");
            return;
        }
        int bars = 0;
        for (int i = 0; i < 8; ++i)
            bars += page->card(i)->chart()->chartManager()->getRawBarsLength();
        run(3000);
        for (auto _ : state) {
            const std::int64_t before = liveBars;
            const double cpu0 = threadCpuSeconds();
            QElapsedTimer wall;
            wall.start();
            run(20000);
            const double seconds = double(wall.nsecsElapsed()) / 1e9;
            state.SetIterationTime(seconds);
            state.counters["gui_cpu_pct"] = (threadCpuSeconds() - cpu0) / seconds * 100.0;
            state.counters["live_bars_per_s"] = double(liveBars - before) / seconds;
            state.counters["rss_mb"] = residentMb();
            state.counters["bars_per_slot"] = bars / 8.0;
            if (liveBars == before) state.SkipWithError("no live bar arrived");
        }
    }
}

BENCHMARK(BM_Grid2x4Live)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("KX_SERVER_BIN", kxServerBinary);
    qputenv("KX_SIM_BIN", kxSimBinary);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
