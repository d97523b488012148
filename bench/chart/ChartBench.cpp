// Chart engine figures at 1920 × 1080 on the offscreen platform:
//   frame (100,000 bars, 200 visible, main + volume + 35 lines + 50 markers), fully zoomed
//   out frame, crosshair move, updateBar, setData to first paint, memory of a loaded chart,
//   and the same 100,000 candles drawn by Qt Charts for comparison.
#include "desktop/chart/ChartManager.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QWidget>
#include <benchmark/benchmark.h>

#ifdef KX_BENCH_QTCHARTS
#include <QtCharts/QCandlestickSeries>
#include <QtCharts/QCandlestickSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#endif

#include <cmath>
#include <memory>

using namespace kx;
using namespace kx::chart;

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
        bars.push_back({1'600'000'000 + i * 60LL, o, std::max(o, c) * (1 + rnd() * 0.002),
                        std::min(o, c) * (1 - rnd() * 0.002), c, 1 + rnd() * 30});
        price = c;
    }
    return bars;
}

const BarList& bars() {
    static const BarList b = makeBars(kBars);
    return b;
}

// Moving averages of the closes: stand-ins for indicator lines of realistic shape.
std::vector<SeriesPoint> movingAverage(const BarList& b, int period, double scale = 1, double offset = 0) {
    std::vector<SeriesPoint> pts;
    pts.reserve(b.size());
    double sum = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        sum += b[i].close;
        if (i >= std::size_t(period)) sum -= b[i - std::size_t(period)].close;
        if (i + 1 < std::size_t(period)) continue;
        SeriesPoint p;
        p.time = b[i].time;
        p.value = sum / period * scale + offset;
        pts.push_back(p);
    }
    return pts;
}

struct Chart {
    QWidget container;
    std::unique_ptr<ChartManager> cm;
    explicit Chart(int lineSeries, int markers, bool volume = true) {
        container.resize(kSize);
        cm = std::make_unique<ChartManager>(&container, QStringLiteral("dark"),
                                            ChartManagerOptions{std::nullopt, false, volume});
        container.show();
        cm->setData(bars(), ChartType::Candlestick, QStringLiteral("dark"));
        // Lines: 20 overlays on the candles, the rest three to a pane below.
        for (int i = 0; i < lineSeries; ++i) {
            const bool overlay = i < 20;
            SeriesOptions o;
            o.color = QColor::fromHsv((i * 37) % 360, 200, 230);
            o.lineWidth = 1 + i % 2;
            o.lastValueVisible = false;
            const int pane = overlay ? 0 : cm->firstIndicatorPane() + (i - 20) / 3;
            const SeriesId id = cm->model().addSeries(SeriesType::Line, o, pane);
            cm->model().setSeriesData(id, overlay ? movingAverage(bars(), 5 + i * 3)
                                                  : movingAverage(bars(), 5 + i, 1e-6, i));
            IndicatorEntry e;
            e.id = QStringLiteral("ind_%1").arg(i);
            e.type = QStringLiteral("SMA");
            e.overlay = overlay;
            e.pane = cm->model().seriesPane(id);
            e.series.push_back({QStringLiteral("plot0"), false, o.color, id});
            cm->registerIndicator(e);
        }
        std::vector<BacktestSignal> sigs;
        for (int i = 0; i < markers; ++i) {
            const auto& b = bars()[bars().size() - 1 - std::size_t(i) * 4];
            sigs.push_back({b.time, i % 2 ? QStringLiteral("SELL") : QStringLiteral("BUY"), b.close});
        }
        cm->setBacktestMarkers(sigs);
        cm->resetPaneHeights(kSize.height());
        settle();
    }
    // Lets the window system expose the window so that repaints really paint.
    void settle() {
        for (int i = 0; i < 20; ++i)
            QApplication::processEvents();
        cm->widget()->repaint();
    }
    void frame() {
        cm->model().invalidateAll(Invalidation::Light);
        cm->widget()->repaint();
    }
};

Chart& fullChart() {
    static Chart c(35, 50);
    return c;
}

void BM_Frame200Visible(benchmark::State& state) {
    auto& c = fullChart();
    c.cm->setInitialVisibleRange(200, 0);
    for (auto _ : state)
        c.frame();
}
BENCHMARK(BM_Frame200Visible)->Unit(benchmark::kMillisecond);

void BM_FrameZoomedOut100kVisible(benchmark::State& state) {
    auto& c = fullChart();
    c.cm->fitContent();
    for (auto _ : state)
        c.frame();
    c.cm->setInitialVisibleRange(200, 0);
}
BENCHMARK(BM_FrameZoomedOut100kVisible)->Unit(benchmark::kMillisecond);

void BM_CrosshairMove(benchmark::State& state) {
    auto& c = fullChart();
    c.cm->setInitialVisibleRange(200, 0);
    c.frame();
    QWidget* w = c.cm->widget();
    int step = 0;
    for (auto _ : state) {
        ++step;
        const QPointF pos(400 + (step % 50) * 17, 300 + (step % 7) * 40);
        QMouseEvent move(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(w, &move);
        QApplication::processEvents(); // the repaint of the crosshair strips
    }
}
BENCHMARK(BM_CrosshairMove)->Unit(benchmark::kMicrosecond);

void BM_UpdateBar(benchmark::State& state) {
    auto& c = fullChart();
    OHLCVBar tick = c.cm->rawBars().back();
    int i = 0;
    for (auto _ : state) {
        tick.close = tick.open * (1 + 0.0001 * (i++ % 20));
        tick.high = std::max(tick.high, tick.close);
        c.cm->updateBar(tick);
    }
    QApplication::processEvents();
}
BENCHMARK(BM_UpdateBar)->Unit(benchmark::kMicrosecond);

void BM_UpdateBarAndRepaint(benchmark::State& state) {
    auto& c = fullChart();
    OHLCVBar tick = c.cm->rawBars().back();
    int i = 0;
    for (auto _ : state) {
        tick.close = tick.open * (1 + 0.0001 * (i++ % 20));
        c.cm->updateBar(tick);
        c.cm->widget()->repaint();
    }
}
BENCHMARK(BM_UpdateBarAndRepaint)->Unit(benchmark::kMillisecond);

void BM_SetDataToFirstPaint(benchmark::State& state) {
    QWidget container;
    container.resize(kSize);
    ChartManager cm(&container, QStringLiteral("dark"));
    container.show();
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
    for (auto _ : state) {
        cm.setData(bars(), ChartType::Candlestick, QStringLiteral("dark"));
        cm.widget()->repaint();
    }
}
BENCHMARK(BM_SetDataToFirstPaint)->Unit(benchmark::kMillisecond);

double residentMb() {
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const auto parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toDouble() * 4096.0 / (1024.0 * 1024.0) : 0;
}

void BM_MemoryOneChart100kBars20Series(benchmark::State& state) {
    bars();
    for (auto _ : state) {
        const double before = residentMb();
        auto c = std::make_unique<Chart>(20, 0);
        c->frame();
        state.counters["chart_MB"] = residentMb() - before;
    }
}
BENCHMARK(BM_MemoryOneChart100kBars20Series)->Iterations(1)->Unit(benchmark::kMillisecond);

// --- the same 100,000 candles, every one on screen, grabbed into a pixmap by both.

void BM_OursCandles100kGrab(benchmark::State& state) {
    static Chart c(0, 0, false);
    c.cm->fitContent();
    for (auto _ : state) {
        c.cm->model().invalidateAll(Invalidation::Light);
        benchmark::DoNotOptimize(c.cm->widget()->grab());
    }
}
BENCHMARK(BM_OursCandles100kGrab)->Unit(benchmark::kMillisecond);

#ifdef KX_BENCH_QTCHARTS
void BM_QtChartsCandles100kGrab(benchmark::State& state) {
    auto* series = new QCandlestickSeries;
    series->setIncreasingColor(QColor(0xff, 0x6b, 0x6b));
    series->setDecreasingColor(QColor(0x4d, 0xab, 0xf7));
    QList<QCandlestickSet*> sets;
    sets.reserve(kBars);
    for (const auto& b : bars())
        sets << new QCandlestickSet(b.open, b.high, b.low, b.close, double(b.time) * 1000);
    series->append(sets);
    auto* chart = new QChart;
    chart->addSeries(series);
    chart->createDefaultAxes();
    chart->legend()->hide();
    chart->setAnimationOptions(QChart::NoAnimation);
    QChartView view(chart);
    view.resize(kSize);
    view.show();
    for (auto _ : state) {
        view.viewport()->update();
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(BM_QtChartsCandles100kGrab)->Iterations(3)->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
