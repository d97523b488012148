// Local store: writes of 1 KB values with five window contexts subscribed. Each iteration
// is one write including the change notification to the four other contexts; the run
// reports p50 and p99 per write (microseconds) over 1,000 writes.

#include "desktop/app/WindowContext.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <memory>
#include <vector>

namespace {

void BM_LocalStoreWrite(benchmark::State& state) {
    QTemporaryDir dir;
    kx::AppRuntime::Options o;
    o.config = kx::AppConfig::buildDefaults();
    o.dataDir = dir.path();
    o.tokenBackend = kx::TokenStore::Backend::FileOnly;
    kx::AppRuntime rt(o);
    std::vector<std::unique_ptr<kx::WindowContext>> contexts;
    long delivered = 0;
    for (int i = 0; i < 5; ++i) {
        contexts.push_back(std::make_unique<kx::WindowContext>(
            rt, i == 0 ? QStringLiteral("main") : QStringLiteral("widget-%1").arg(i)));
        QObject::connect(&contexts.back()->localStore(), &kx::LocalStoreView::changed, contexts.back().get(),
                         [&delivered](const QString&, const std::optional<QString>& v) {
                             delivered += v ? v->size() : 0;
                         });
    }
    const QString value(1024, QChar(u'k'));
    std::vector<double> samples;
    samples.reserve(size_t(state.max_iterations));
    int i = 0;
    QElapsedTimer t;
    for (auto _ : state) {
        const QString key = QStringLiteral("bench_key_%1").arg(i++ % 50);
        t.start();
        contexts[0]->localStore().set(key, value);
        samples.push_back(double(t.nsecsElapsed()) / 1000.0);
    }
    std::sort(samples.begin(), samples.end());
    auto pct = [&](double p) {
        return samples[std::min(samples.size() - 1, size_t(p * double(samples.size())))];
    };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["max_us"] = samples.back();
    state.counters["fanout_per_write"] = double(delivered) / double(samples.size()) / 1024.0;
}
BENCHMARK(BM_LocalStoreWrite)->Iterations(1000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
