// Evaluator figures, each from a fresh evaluator (indicator series computed inside the
// measured time, as a back-test or an evaluation request computes them):
// - a tree of 15 leaves over three timeframes, 800 bars each;
// - every sideways filter OR-ed together on 800 bars;
// - 25 leaves on 100,000 bars.

#include "core/strategy/StrategyTypes.h"
#include "core/strategy/eval/StrategyEvaluator.h"
#include "core/strategy/presets/SidewaysFilters.h"

#include <QJsonDocument>
#include <benchmark/benchmark.h>
#include <random>

namespace {

using namespace Qt::StringLiterals;
using namespace kx::strategy;

kx::BarList bars(int n, qint64 step, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> ret(0.0, 0.004);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    kx::BarList out;
    double close = 95'000'000;
    for (int i = 0; i < n; ++i) {
        kx::OHLCVBar b;
        b.time = 1'704'067'200 + step * i;
        b.open = close;
        b.close = close * (1 + ret(rng));
        b.high = std::max(b.open, b.close) * (1 + u(rng) * 0.002);
        b.low = std::min(b.open, b.close) * (1 - u(rng) * 0.002);
        b.volume = u(rng) * 3;
        close = b.close;
        out.push_back(b);
    }
    return out;
}

QString leaf(const char* key, const char* left, const char* type, const char* right, const char* extra = "") {
    return QString::fromLatin1(
               "{\"type\":\"CONDITION\",\"condition\":{\"indicatorType\":\"%1\",\"leftField\":\"%2\","
               "\"conditionType\":\"%3\",\"rightField\":\"%4\"%5}}")
        .arg(QLatin1StringView(key), QLatin1StringView(left), QLatin1StringView(type),
             QLatin1StringView(right), QLatin1StringView(extra));
}

QString gate(const char* type, const QStringList& children) {
    return QString::fromLatin1("{\"type\":\"%1\",\"children\":[%2]}")
        .arg(QLatin1StringView(type), children.join(u','));
}

QString section(const char* tf, const QString& child) {
    return QString::fromLatin1("{\"type\":\"TIMEFRAME\",\"candleTypes\":[\"%1\"],\"children\":[%2]}")
        .arg(QLatin1StringView(tf), child);
}

LogicNode parse(const QString& json) {
    return LogicNode::fromJson(QJsonDocument::fromJson(json.toUtf8()).object());
}

// Fifteen leaves of common families, five per timeframe.
LogicNode threeTimeframeTree() {
    const QString five =
        gate("AND", {leaf("RSI", "RSI_VALUE", "CROSS_UP", "HL_UNDER"),
                     leaf("MACD", "MACD_LINE", "CROSS_UP", "SIGNAL_LINE"),
                     leaf("BOLLINGER", "CLOSE_PRICE", "GT", "LOWER_BAND"),
                     leaf("EMA", "CLOSE_PRICE", "GT", "EMA60"), leaf("ADX", "ADX_VALUE", "GTE", "ADX_20")});
    const QString fifteen = gate(
        "OR", {leaf("STOCHASTIC", "STOCH_K", "CROSS_UP", "STOCH_D"), leaf("CCI", "CCI_VALUE", "GT", "HL_MID"),
               leaf("DMI", "PDI", "GT", "MDI"), leaf("DONCHIAN", "CLOSE_PRICE", "CROSS_UP", "DC_UPPER_20"),
               leaf("VOLUME", "VOLUME_VALUE", "GT", "VOLUME_MA")});
    const QString hour =
        gate("AND", {leaf("ICHIMOKU", "NONE", "ABOVE_CLOUD", "NONE"), leaf("MA", "MA1", "GT", "MA3"),
                     leaf("WILLIAMS_R", "WILLIAMS_R_VALUE", "GT", "HL_UNDER"),
                     leaf("NEW_HIGH", "HIGH_PRICE", "GTE", "NH_PRIOR_20"),
                     leaf("EMA", "EMA33", "SLOPE_UP", "NONE", ",\"slopePeriod\":2")});
    return parse(gate("AND", {section("5m", five), section("15m", fifteen), section("1h", hour)}));
}

// Twenty-five leaves on one timeframe.
LogicNode twentyFiveLeaves() {
    QStringList leaves = {
        leaf("RSI", "RSI_VALUE", "CROSS_UP", "HL_UNDER"),
        leaf("RSI", "RSI_VALUE_9", "GT", "RSI_VALUE_20",
             ",\"composite\":true,\"leftPeriod\":9,\"rightPeriod\":20"),
        leaf("MACD", "MACD_LINE", "CROSS_UP", "SIGNAL_LINE"),
        leaf("MACD", "HISTOGRAM", "DIFF_LT", "ZERO_LINE", ",\"compareValue\":0.5"),
        leaf("BOLLINGER", "CLOSE_PRICE", "CROSS_UP", "LOWER_BAND"),
        leaf("BOLLINGER", "UPPER_BAND", "DIFF_LT", "LOWER_BAND", ",\"compareValue\":2"),
        leaf("EMA", "CLOSE_PRICE", "GT", "EMA60"),
        leaf("EMA", "EMA33", "SLOPE_UP", "NONE", ",\"slopePeriod\":2"),
        leaf("ADX", "ADX_VALUE", "GTE", "ADX_20"),
        leaf("STOCHASTIC", "STOCH_K", "LOWEST_LTE", "HL_UNDER", ",\"lookbackPeriod\":30"),
        leaf("CCI", "CCI_VALUE", "GT", "HL_MID"),
        leaf("DMI", "PDI", "DIFF_LT", "MDI", ",\"compareValue\":5"),
        leaf("DONCHIAN", "CLOSE_PRICE", "CROSS_UP", "DC_UPPER_20"),
        leaf("VOLUME", "VOLUME_VALUE", "GT", "VOLUME_MA"),
        leaf("ICHIMOKU", "NONE", "IN_CLOUD", "NONE"),
        leaf("MA", "MA1", "DIFF_LT", "MA2", ",\"compareValue\":1"),
        leaf("WILLIAMS_R", "WILLIAMS_R_VALUE", "GT", "HL_UNDER"),
        leaf("NEW_HIGH", "CLOSE_PRICE", "CROSS_UP", "NH_PRIOR_9"),
        leaf("NEW_LOW", "CLOSE_PRICE", "CROSS_DOWN", "NL_PRIOR_20"),
        leaf("TRIX", "TRIX_VALUE", "CROSS_UP", "TRIX_SIGNAL"),
        leaf("VR", "VR_VALUE", "DIFF_LT", "HL_MID", ",\"compareValue\":30"),
        leaf("DISPARITY", "DISPARITY20", "DIFF_LT", "HL_MID", ",\"compareValue\":3"),
        leaf("PSYCHOLOGICAL", "PSY_VALUE", "GT", "HL_MID",
             ",\"candleRangeMode\":\"EXISTS_IN\",\"candleRange\":5"),
        leaf("OBV", "OBV_LINE", "CROSS_UP", "OBV_SIGNAL"),
        leaf("EMA", "CLOSE_PRICE", "CROSS_UP", "CLOSE_MAX_33"),
    };
    return parse(section("1m", gate("OR", leaves)));
}

int leafCount(const LogicNode& n) {
    if (n.kind() == LogicNodeType::Condition) return 1;
    int c = 0;
    for (const auto& child : n.children)
        c += leafCount(child);
    return c;
}

// A fresh evaluator per iteration; the caller hands its bars over, so copying the test data
// is not measured.
void runCold(benchmark::State& state, const TimeframeBars& input, const QString& clock,
             const LogicNode& tree) {
    for (auto _ : state) {
        state.PauseTiming();
        TimeframeBars copy = input;
        state.ResumeTiming();
        StrategyEvaluator e(std::move(copy), clock);
        auto r = e.evaluate(tree);
        benchmark::DoNotOptimize(r);
    }
    state.counters["leaves"] = leafCount(tree);
}

void BM_FifteenLeavesThreeTimeframes800(benchmark::State& state) {
    const TimeframeBars input{
        {u"5m"_s, bars(800, 300, 1)}, {u"15m"_s, bars(800, 900, 2)}, {u"1h"_s, bars(800, 3600, 3)}};
    const LogicNode tree = threeTimeframeTree();
    runCold(state, input, u"5m"_s, tree);
}

void BM_AllSidewaysFiltersOred800(benchmark::State& state) {
    const TimeframeBars input{{u"1m"_s, bars(800, 60, 4)}};
    std::vector<LogicNode> filters;
    int n = 0;
    const NodeIdSource ids = [&n]() -> QString { return u"n"_s + QString::number(++n); };
    const StrategyEditorDef def = buildStrategyEditorDefFromSettings({});
    for (const auto& f : SIDEWAYS_FILTERS())
        filters.push_back(*buildSidewaysFilterTree(f.id, def, ids));
    const LogicNode tree = LogicNode::makeTimeframe(
        u"t"_s, {u"1m"_s}, LogicNode::makeOperator(LogicNodeType::Or, u"or"_s, std::move(filters)));
    runCold(state, input, u"1m"_s, tree);
}

void BM_TwentyFiveLeaves100k(benchmark::State& state) {
    const TimeframeBars input{{u"1m"_s, bars(100'000, 60, 5)}};
    const LogicNode tree = twentyFiveLeaves();
    runCold(state, input, u"1m"_s, tree);
}

// The same tree again on an evaluator that already holds its indicator series: the cost of
// the verdicts themselves.
void BM_TwentyFiveLeaves100kWarm(benchmark::State& state) {
    const LogicNode tree = twentyFiveLeaves();
    StrategyEvaluator e({{u"1m"_s, bars(100'000, 60, 5)}}, u"1m"_s);
    benchmark::DoNotOptimize(e.evaluate(tree));
    for (auto _ : state) {
        auto r = e.evaluate(tree);
        benchmark::DoNotOptimize(r);
    }
}

} // namespace

BENCHMARK(BM_FifteenLeavesThreeTimeframes800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllSidewaysFiltersOred800)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentyFiveLeaves100k)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentyFiveLeaves100kWarm)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
