// Chart overlay figures at 1600 × 900 on the offscreen platform: 2,000 hourly bars, MACD,
// RSI and CCI panes, 40 back-test signals. The loupe frame is the cost paid up to 30
// times a second while it is open; the others run on layout, crosshair and viewport
// changes.
#include "desktop/chart/chrome/ChartChrome.h"
#include "desktop/chart/chrome/Loupe.h"
#include "desktop/chart/chrome/SignalLabelLayer.h"
#include "desktop/chart/plotting/IndicatorPlotter.h"

#include <QApplication>
#include <QElapsedTimer>
#include <benchmark/benchmark.h>

using namespace kx;

namespace {

BarList walk(int n) {
    BarList bars;
    quint32 s = 99;
    double price = 50'000'000;
    auto rnd = [&] {
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24);
    };
    for (int i = 0; i < n; ++i) {
        const double o = price;
        const double c = o * (1 + (rnd() - 0.5) * 0.02);
        bars.push_back({1'700'000'000 + i * 3600LL, o, std::max(o, c) * 1.003, std::min(o, c) * 0.997, c, 5});
        price = c;
    }
    return bars;
}

indicators::IndicatorConfig cfg(const char* id, const char* type) {
    indicators::IndicatorConfig c;
    c.id = QString::fromLatin1(id);
    c.type = QString::fromLatin1(type);
    return c;
}

struct Scene {
    QWidget host;
    ChartManager cm{&host, QStringLiteral("dark")};
    IndicatorPlotter plotter{&cm, IndicatorPlotterOptions{QStringLiteral("KRW-BTC"), QStringLiteral("1h")}};
    std::unique_ptr<ChartChrome> chrome;
    BarList bars = walk(2000);
    Scene() {
        host.resize(1600, 900);
        host.show();
        cm.setData(bars, ChartType::Candlestick, QStringLiteral("dark"));
        plotter.addIndicatorsBatch({cfg("macd", "MACD"), cfg("rsi", "RSI"), cfg("cci", "CCI")});
        QElapsedTimer t;
        t.start();
        while (plotter.isBusy() && t.elapsed() < 20000)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::vector<BacktestSignal> marks;
        for (int i = 1800; i < 2000; i += 5)
            marks.push_back({bars[std::size_t(i)].time,
                             i % 10 ? QStringLiteral("SELL") : QStringLiteral("BUY"),
                             bars[std::size_t(i)].close});
        cm.setBacktestMarkers(marks);
        chrome = std::make_unique<ChartChrome>(&cm, &plotter, &host);
        cm.widget()->flushPaint();
        QApplication::processEvents();
    }
};

Scene& scene() {
    static Scene s;
    return s;
}

void BM_FullRelayout(benchmark::State& state) {
    auto& s = scene();
    for (auto _ : state)
        s.chrome->refresh();
}
BENCHMARK(BM_FullRelayout)->Unit(benchmark::kMicrosecond);

void BM_CrosshairLegendValues(benchmark::State& state) {
    auto& s = scene();
    const auto pane = *s.cm.getIndicatorPaneScreenLayout(QStringLiteral("rsi"));
    int i = 1500;
    for (auto _ : state) {
        const double x = *s.cm.timeToX(s.bars[std::size_t(1800 + (i++ % 190))].time);
        emit s.cm.crosshairMoved(s.cm.model().pointerEventAt(QPointF(x, pane.top + pane.height / 2)));
    }
}
BENCHMARK(BM_CrosshairLegendValues)->Unit(benchmark::kMicrosecond);

void BM_SignalLabelsAfterPan(benchmark::State& state) {
    auto& s = scene();
    for (auto _ : state)
        s.chrome->signalLabelLayer()->refresh(s.cm);
    state.counters["labels"] = double(s.chrome->signalLabelLayer()->drawn().size());
}
BENCHMARK(BM_SignalLabelsAfterPan)->Unit(benchmark::kMicrosecond);

void BM_LoupeFrame(benchmark::State& state) {
    auto& s = scene();
    s.chrome->showLoupe();
    auto* loupe = s.chrome->loupe();
    loupe->setXYFactor(state.range(0) / 10.0);
    const int before = loupe->framesCaptured();
    for (auto _ : state)
        loupe->captureFrame();
    state.counters["frames"] = double(loupe->framesCaptured() - before);
    state.counters["framePx"] = double(loupe->frame().width() * loupe->frame().height());
    s.chrome->hideLoupe();
}
BENCHMARK(BM_LoupeFrame)->Arg(15)->Arg(25)->Arg(80)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
