// Indicator plotting figures at 1920 × 1080 on the offscreen platform, 100,000 one-minute
// bars and 20 indicators (7 on the candles, 13 in panes):
//   adding them: wall and process CPU time until every one is drawn, and the longest time
//   the GUI thread was kept from its event loop meanwhile (a 1 ms heartbeat timer, so it
//   includes painting), plus the longest single apply step of the plotter;
//   the 300 ms tick refresh: worker wall and thread CPU time, and the GUI-thread time to
//   write the changed points (a tick on the forming bar, and a new bar).
#include "desktop/chart/plotting/IndicatorPlotter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <benchmark/benchmark.h>
#include <ctime>

using namespace kx;
using namespace kx::indicators;
using namespace Qt::StringLiterals;

namespace {

constexpr int kBars = 100'000;
const QSize kSize(1920, 1080);

BarList makeBars(int n) {
    BarList bars;
    bars.reserve(std::size_t(n));
    quint32 s = 777;
    auto rnd = [&] {
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24);
    };
    double price = 50'000'000;
    for (int i = 0; i < n; ++i) {
        const double o = price, c = o * (1 + (rnd() - 0.5) * 0.006);
        bars.push_back({1'600'000'020 + i * 60LL, o, std::max(o, c) * (1 + rnd() * 0.002),
                        std::min(o, c) * (1 - rnd() * 0.002), c, 1 + rnd() * 30});
        price = c;
    }
    return bars;
}

const BarList& bars() {
    static const BarList b = makeBars(kBars);
    return b;
}

QList<IndicatorConfig> twentyIndicators() {
    const QStringList types{u"SMA"_s,
                            u"EMA"_s,
                            u"BollingerBands"_s,
                            u"IchimokuCloud"_s,
                            u"ParabolicSAR"_s,
                            u"Supertrend"_s,
                            u"KeltnerChannels"_s,
                            u"RSI"_s,
                            u"MACD"_s,
                            u"Stochastic"_s,
                            u"CCI"_s,
                            u"OBV"_s,
                            u"DMI"_s,
                            u"ATR"_s,
                            u"MFI"_s,
                            u"WilliamsPercentRange"_s,
                            u"TRIX"_s,
                            u"StochRSI"_s,
                            u"AwesomeOscillator"_s,
                            u"VolumeOscillator"_s};
    QList<IndicatorConfig> out;
    for (int i = 0; i < types.size(); ++i) {
        IndicatorConfig c;
        c.id = u"ind_%1"_s.arg(i);
        c.type = types[i];
        out << c;
    }
    return out;
}

double cpuMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
double processCpuMs() {
    return cpuMs(CLOCK_PROCESS_CPUTIME_ID);
}
double threadCpuMs() {
    return cpuMs(CLOCK_THREAD_CPUTIME_ID);
}

// Longest stretches the GUI thread spent away from its event loop, as wall time and as
// its own CPU time; on a shared machine the wall gap also counts time the thread waited
// for a core.
struct GuiBlock {
    double wallMs = 0;
    double cpuMs = 0;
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
    void load() {
        cm.setData(bars(), ChartType::Candlestick, u"dark"_s);
        cm.widget()->repaint();
        // What loading the bars left for the event loop is not part of adding indicators.
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 100)
            QApplication::processEvents();
    }
    // Runs the event loop until the plotter is idle; returns the longest gap between two
    // heartbeats, i.e. the longest the GUI thread was busy with one thing.
    GuiBlock runUntilSettled() {
        QElapsedTimer gap;
        GuiBlock longest;
        double cpuAtBeat = threadCpuMs();
        QTimer beat;
        beat.setInterval(1);
        QObject::connect(&beat, &QTimer::timeout, &container, [&] {
            const double cpu = threadCpuMs();
            longest.wallMs = std::max(longest.wallMs, double(gap.nsecsElapsed()) / 1e6);
            longest.cpuMs = std::max(longest.cpuMs, cpu - cpuAtBeat);
            gap.restart();
            cpuAtBeat = cpu;
        });
        gap.start();
        beat.start();
        while (plotter.isBusy())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::processEvents();
        beat.stop();
        return longest;
    }
};

void BM_Add20IndicatorsOn100kBars(benchmark::State& state) {
    Chart c;
    GuiBlock block;
    double apply = 0, applyCpu = 0, cpu = 0;
    for (auto _ : state) {
        c.load();
        c.plotter.resetLongestApply();
        QElapsedTimer t;
        t.start();
        const double cpu0 = processCpuMs();
        c.plotter.addIndicatorsBatch(twentyIndicators());
        const GuiBlock b = c.runUntilSettled();
        block.wallMs = std::max(block.wallMs, b.wallMs);
        block.cpuMs = std::max(block.cpuMs, b.cpuMs);
        c.cm.widget()->repaint(); // all drawn
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
        cpu = processCpuMs() - cpu0;
        apply = std::max(apply, c.plotter.longestApplyMs());
        applyCpu = std::max(applyCpu, c.plotter.longestApplyCpuMs());
        if (c.plotter.indicatorIds().size() != 20) state.SkipWithError("not every indicator was added");
    }
    state.counters["longestGuiBlock_ms"] = block.wallMs;
    state.counters["longestGuiBlockCpu_ms"] = block.cpuMs;
    state.counters["longestApplyStep_ms"] = apply;
    state.counters["longestApplyStepCpu_ms"] = applyCpu;
    state.counters["processCpu_ms"] = cpu;
    state.counters["indicatorPanes"] = c.cm.model().paneCount() - c.cm.firstIndicatorPane();
}
BENCHMARK(BM_Add20IndicatorsOn100kBars)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

Chart& loadedChart() {
    static Chart* c = [] {
        auto* chart = new Chart;
        chart->load();
        chart->plotter.addIndicatorsBatch(twentyIndicators());
        chart->runUntilSettled();
        return chart;
    }();
    return *c;
}

// One refresh as the 300 ms timer runs it, without waiting for the timer.
const LiveRefreshStats& refreshNow(Chart& c) {
    bool done = false;
    auto conn = QObject::connect(&c.plotter, &IndicatorPlotter::liveRefreshApplied, &c.container,
                                 [&] { done = true; });
    c.cm.cancelPendingIndicatorUpdates();
    if (c.plotter.refreshLastPoints(c.cm.rawBars(), c.cm.dataGeneration()))
        while (!done)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    QObject::disconnect(conn);
    return c.plotter.lastLiveRefreshStats();
}

struct RefreshTotals {
    double wall = 0, cpu = 0, apply = 0, applyCpu = 0, points = 0;
    void add(const LiveRefreshStats& s) {
        wall += s.computeWallMs;
        cpu += s.computeCpuMs;
        apply += s.applyMs;
        applyCpu += s.applyCpuMs;
        points += double(s.points);
    }
    void report(benchmark::State& state) const {
        const double n = double(state.iterations());
        state.counters["workerWall_ms"] = wall / n;
        state.counters["workerCpu_ms"] = cpu / n;
        state.counters["guiApply_ms"] = apply / n;
        state.counters["guiApplyCpu_ms"] = applyCpu / n;
        state.counters["pointsWritten"] = points / n;
    }
};

void BM_TickRefresh20Indicators(benchmark::State& state) {
    Chart& c = loadedChart();
    refreshNow(c); // the first run builds the incremental states
    RefreshTotals totals;
    int i = 0;
    for (auto _ : state) {
        OHLCVBar tick = c.cm.rawBars().back();
        tick.close *= (++i % 2) ? 1.001 : 0.999;
        tick.high = std::max(tick.high, tick.close);
        tick.low = std::min(tick.low, tick.close);
        tick.volume += 1;
        c.cm.updateBar(tick);
        const auto& s = refreshNow(c);
        state.SetIterationTime(s.computeWallMs / 1e3);
        totals.add(s);
    }
    totals.report(state);
}
BENCHMARK(BM_TickRefresh20Indicators)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

void BM_NewBarRefresh20Indicators(benchmark::State& state) {
    Chart& c = loadedChart();
    refreshNow(c);
    RefreshTotals totals;
    for (auto _ : state) {
        OHLCVBar bar = c.cm.rawBars().back();
        bar.time += 60;
        bar.open = bar.close;
        c.cm.cancelPendingIndicatorUpdates();
        // appendBar runs the refresh itself; wait for it.
        bool done = false;
        auto conn = QObject::connect(&c.plotter, &IndicatorPlotter::liveRefreshApplied, &c.container,
                                     [&] { done = true; });
        c.cm.appendBar(bar);
        while (!done)
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QObject::disconnect(conn);
        c.cm.cancelPendingIndicatorUpdates();
        const auto& s = c.plotter.lastLiveRefreshStats();
        state.SetIterationTime(s.computeWallMs / 1e3);
        totals.add(s);
    }
    totals.report(state);
}
BENCHMARK(BM_NewBarRefresh20Indicators)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
