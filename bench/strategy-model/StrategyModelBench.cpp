// What one strategy save costs the server and an import costs the desktop at the size
// limit: reading a 5,000-node tree, checking its limits, writing it back, and encoding an
// editor state of that size.

#include "core/strategy/StrategyFiles.h"
#include "core/strategy/StrategyJsonText.h"
#include "core/strategy/StrategySections.h"
#include "core/strategy/StrategyTypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <benchmark/benchmark.h>

using namespace kx::strategy;
using namespace Qt::StringLiterals;

namespace {

// An OR of AND groups of conditions, `nodes` nodes in all, 3 levels deep.
LogicNode bigTree(int nodes) {
    LogicNode root = LogicNode::makeOperator(LogicNodeType::Or, u"root"_s);
    int made = 1;
    while (made < nodes) {
        LogicNode group = LogicNode::makeOperator(LogicNodeType::And, u"g%1"_s.arg(made++));
        for (int i = 0; i < 9 && made < nodes; ++i) {
            ConditionDSL c;
            c.indicatorType = u"RSI"_s;
            c.conditionType = u"CROSS_UP"_s;
            c.leftField = u"RSI_VALUE"_s;
            c.rightField = u"K_70"_s;
            c.candleRange = 1;
            c.thresholdOverride = false;
            group.children.push_back(LogicNode::makeCondition(u"c%1"_s.arg(made++), c));
        }
        root.children.push_back(std::move(group));
    }
    return root;
}

const QByteArray& bigTreeText() {
    static const QByteArray text =
        QJsonDocument(bigTree(kMaxTreeNodes).toJson()).toJson(QJsonDocument::Compact);
    return text;
}

void BM_ServerSaveChecks(benchmark::State& state) {
    // Parse the body, check the limits on the raw JSON, store compact text.
    const QByteArray body = "{\"name\":\"s\",\"buyCondition\":" + bigTreeText() + "}";
    for (auto _ : state) {
        const QJsonObject o = QJsonDocument::fromJson(body).object();
        benchmark::DoNotOptimize(checkStrategyTreeLimits(o).ok());
        benchmark::DoNotOptimize(
            QJsonDocument(o.value("buyCondition"_L1).toObject()).toJson(QJsonDocument::Compact));
    }
    state.SetLabel("5,000-node tree");
}
BENCHMARK(BM_ServerSaveChecks)->Unit(benchmark::kMillisecond);

void BM_TypedRoundTrip(benchmark::State& state) {
    const QJsonObject o = QJsonDocument::fromJson(bigTreeText()).object();
    for (auto _ : state) {
        const LogicNode n = LogicNode::fromJson(o);
        benchmark::DoNotOptimize(n.toJson());
    }
    state.SetLabel("5,000-node tree, read and write");
}
BENCHMARK(BM_TypedRoundTrip)->Unit(benchmark::kMillisecond);

void BM_EncodeForSave(benchmark::State& state) {
    EditorConditionState s = emptyEditorConditionState();
    s.root = bigTree(kMaxTreeNodes);
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeConditionForSave(s));
    state.SetLabel("5,000-node section");
}
BENCHMARK(BM_EncodeForSave)->Unit(benchmark::kMillisecond);

void BM_ExportFileText(benchmark::State& state) {
    const QJsonObject o = QJsonDocument::fromJson(bigTreeText()).object();
    for (auto _ : state)
        benchmark::DoNotOptimize(writeJsonText(o, 2));
    state.SetLabel("5,000-node tree, 2-space text");
}
BENCHMARK(BM_ExportFileText)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
