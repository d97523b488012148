// indicatorDefaultsFingerprint over all drafts of the settings list (106 types), and
// mergeGlobalDefaultsOntoChartIndicators for 8 charts of 20 instances each, with stored
// defaults for every type the charts use.

#include "core/indicators/IndicatorRegistry.h"
#include "desktop/indicators/IndicatorDefaults.h"
#include "desktop/indicators/IndicatorLists.h"

#include <QJsonArray>
#include <benchmark/benchmark.h>

using namespace kx::indicators;

namespace {

GlobalIndicatorDefaults storedDefaults() {
    GlobalIndicatorDefaults g;
    for (const auto& def : INDICATOR_REGISTRY()) {
        QJsonObject params = def.defaultParamsObject();
        for (auto it = params.begin(); it != params.end(); ++it)
            if (it.value().isDouble()) it.value() = it.value().toDouble() + 1;
        g.params.insert(def.type, params);
        QJsonArray plots;
        for (const auto& p : def.plots) {
            QJsonObject plot = p.toJson();
            plot.insert(QStringLiteral("color"), QStringLiteral("#FF6D00"));
            plots.append(plot);
        }
        g.visual.insert(def.type, QJsonObject{{QStringLiteral("plots"), plots}});
    }
    return g;
}

void BM_FingerprintAllDrafts(benchmark::State& state) {
    const auto drafts = buildAllIndicatorDraftMap(storedDefaults());
    for (auto _ : state) {
        QString fp = indicatorDefaultsFingerprint(drafts);
        benchmark::DoNotOptimize(fp);
    }
    state.counters["drafts"] = double(drafts.size());
}
BENCHMARK(BM_FingerprintAllDrafts)->Unit(benchmark::kMillisecond);

void BM_MergeDefaultsOntoCharts(benchmark::State& state) {
    const GlobalIndicatorDefaults g = storedDefaults();
    const QStringList types = getSettingsIndicatorTypes().mid(0, 20);
    QList<QList<IndicatorConfig>> charts;
    int n = 0;
    for (int c = 0; c < 8; ++c)
        charts.append(buildIndicatorConfigsFromTypes(types, {}, GlobalIndicatorDefaults{},
                                                     [&] { return QStringLiteral("ind_%1").arg(++n); }));
    const bool withCheck = state.range(0) != 0;
    for (auto _ : state) {
        int refreshed = 0;
        for (const auto& chart : charts) {
            const auto merged = mergeGlobalDefaultsOntoChartIndicators(chart, g);
            if (withCheck) refreshed += chartIndicatorsNeedDefaultsRefresh(chart, merged) ? 1 : 0;
            benchmark::DoNotOptimize(merged);
        }
        benchmark::DoNotOptimize(refreshed);
    }
    state.counters["instances"] = 8 * 20;
}
// Argument 1: with the fingerprint comparison that decides whether a chart is replaced.
BENCHMARK(BM_MergeDefaultsOntoCharts)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
