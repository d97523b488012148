// The evaluator on hand-made bar series: every condition type, candle-range windows,
// crosses at the first defined bar, three-valued gates, inherited parameters, timeframes
// that close later than the clock, shared indicator series, and every preset firing.

#include "core/strategy/eval/StrategyEvaluator.h"

#include "core/indicators/IndicatorCompute.h"
#include "core/strategy/StrategyTypes.h"
#include "core/strategy/presets/Inflection33Preset.h"
#include "core/strategy/presets/PriceExtremePairPreset.h"
#include "core/strategy/presets/SidewaysFilters.h"
#include "core/strategy/presets/StableStrategyPresets.h"
#include "core/strategy/presets/StochPairPreset.h"

#include <QJsonDocument>
#include <QtTest>
#include <cmath>

using namespace Qt::StringLiterals;
using namespace kx::strategy;
using kx::BarList;
using kx::OHLCVBar;

namespace {

constexpr qint64 kT0 = 1'704'067'200; // Monday 2024-01-01 00:00 UTC

QJsonObject obj(const char* json) {
    return QJsonDocument::fromJson(QByteArray(json).replace('\'', '"')).object();
}

LogicNode tree(const char* json) {
    return LogicNode::fromJson(obj(json));
}

// A condition wrapped in a one-timeframe section.
LogicNode section(const QString& tf, const char* conditionJson) {
    return LogicNode::makeTimeframe(
        u"tf"_s, {tf}, LogicNode::makeCondition(u"c"_s, ConditionDSL::fromJson(obj(conditionJson))));
}

// Bars from rows {open, high, low, close, volume}, `step` seconds apart from kT0.
BarList bars(std::initializer_list<std::array<double, 5>> rows, qint64 step = 60) {
    BarList out;
    qint64 t = kT0;
    for (const auto& r : rows) {
        out.push_back({t, r[0], r[1], r[2], r[3], r[4]});
        t += step;
    }
    return out;
}

// The seven bars most tables below run on.
BarList seven() {
    return bars({{10, 10.5, 9.5, 10, 100},
                 {10, 11.5, 9.8, 11, 102},
                 {11, 12.5, 10.8, 12, 98},
                 {12, 12, 10.9, 11, 100},
                 {12, 13.5, 11.8, 13, 120},
                 {13, 13.5, 12.8, 13, 80},
                 {13, 13, 11.9, 12, 100}});
}

QString verdictString(const std::vector<Verdict>& v) {
    QString s;
    for (Verdict x : v)
        s += x == Verdict::True ? u'T' : x == Verdict::False ? u'F' : u'U';
    return s;
}

TreeEvaluation run(const LogicNode& root, const BarList& b, EvaluatorOptions options = {},
                   const QString& tf = u"1m"_s) {
    StrategyEvaluator e({{tf, b}}, tf, std::move(options));
    auto r = e.evaluate(root);
    if (!r.ok()) qFatal("evaluation refused");
    return std::move(*r);
}

// A market that passes through trends, waves, quiet ranges with sudden dips, pumps and
// crashes: deterministic, long enough for every preset to meet the market it waits for. It
// opens with a choppy range and a sell-off whose bars reach both above the previous high and
// below the previous low (so ADX stays low while RSI sinks), ending in a washout bar and a
// rebound into the lower Bollinger band, then a pump.
BarList regimes(int count, quint32 seed = 12345) {
    BarList out;
    auto rnd = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    auto push = [&out](double open, double high, double low, double close) {
        out.push_back({kT0 + 60 * qint64(out.size()), open, high, low, close, 10 + double(out.size() % 7)});
    };
    double p = 1000;
    for (int i = 0; i < 60; ++i) {
        const double open = p;
        p *= i % 2 ? 1.003 : 0.997;
        push(open, std::max(open, p) * 1.001, std::min(open, p) * 0.999, p);
    }
    for (int i = 0; i < 28; ++i) {
        const double open = p;
        p *= 0.996;
        const OHLCVBar& prev = out.back();
        if (i % 2)
            push(open, prev.high + 0.006 * p, std::min(open, p) * 0.9995, p);
        else
            push(open, std::max(open, p) * 1.0005, prev.low - 0.006 * p, p);
    }
    push(p, p * 1.0005, p * 0.98 * 0.999, p * 0.98);
    p *= 0.98;
    push(p, p * 1.006 * 1.0005, p * 0.999, p * 1.006);
    p *= 1.006;
    // A pump: the band widens past half the price while the stochastic sits at its top.
    for (int i = 0; i < 24; ++i) {
        const double open = p;
        p *= 1.05;
        push(open, p * 1.002, open * 0.998, p);
    }

    // KRW prices near 1,000: percent-of-close bounds differ from won bounds here.
    double price = p;
    double anchor = price;
    int regime = 0, left = 0, dip = 0;
    double dipStep = 0, rebound = 0;
    for (int i = int(out.size()); i < count; ++i) {
        if (left-- <= 0) {
            const double pick = rnd();
            regime = pick < 0.22   ? 0
                     : pick < 0.44 ? 1
                     : pick < 0.66 ? 2
                     : pick < 0.88 ? 3
                     : pick < 0.94 ? 4
                                   : 5;
            left = regime >= 4 ? 15 + int(rnd() * 10) : 40 + int(rnd() * 160);
            anchor = price;
        }
        double change = 0, noise = 0.01;
        switch (regime) {
        case 0: // trend up
            change = 0.005;
            break;
        case 1: // trend down
            change = -0.005;
            break;
        case 2: // wave
        case 3: // quiet range around its anchor; both with an occasional sharp dip and rebound
            if (regime == 2) {
                change = 0.006 * std::sin(i / 6.0);
            } else {
                noise = 0.001;
                change = (anchor - price) / price * 0.2;
            }
            if (dip == 0 && rnd() < 0.04) {
                dip = 3 + int(rnd() * 4);
                dipStep = 0.006 + rnd() * 0.014;
                rebound = 0.003 + rnd() * 0.012;
            }
            if (dip > 0) change = --dip > 0 ? -dipStep : rebound;
            break;
        case 4: // violent swings
            change = (i % 2 ? 1 : -1) * 0.06;
            break;
        default: // a pump or a crash
            change = (i / 25) % 2 ? 0.05 : -0.04;
            break;
        }
        const double open = price;
        price *= 1 + change + (rnd() - 0.5) * noise;
        const double span = std::fabs(price - open) * 0.2 + price * noise * 0.3;
        const double high = std::max(open, price) + rnd() * span;
        const double low = std::min(open, price) - rnd() * span;
        const double volume = 10 + rnd() * 10 + (rnd() < 0.1 ? 40 : 0);
        out.push_back({kT0 + 60 * i, open, high, low, price, volume});
    }
    return out;
}

} // namespace

class StrategyEvaluatorTest : public QObject {
    Q_OBJECT

private slots:
    void conditionTypes_data() {
        QTest::addColumn<QString>("condition");
        QTest::addColumn<QString>("verdicts");
        auto row = [](const char* name, const char* c, const char* v) {
            QTest::newRow(name) << QString::fromLatin1(c) << QString::fromLatin1(v);
        };
        row("GT",
            "{'indicatorType':'MA','conditionType':'GT','leftField':'CLOSE_PRICE','rightField':'OPEN_PRICE'}",
            "FTTFTFF");
        row("LT",
            "{'indicatorType':'MA','conditionType':'LT','leftField':'CLOSE_PRICE','rightField':'OPEN_PRICE'}",
            "FFFTFFT");
        row("GTE",
            "{'indicatorType':'MA','conditionType':'GTE','leftField':'CLOSE_PRICE','rightField':'OPEN_PRICE'"
            "}",
            "TTTFTTF");
        row("LTE",
            "{'indicatorType':'MA','conditionType':'LTE','leftField':'CLOSE_PRICE','rightField':'OPEN_PRICE'"
            "}",
            "TFFTFTT");
        row("EQ",
            "{'indicatorType':'MA','conditionType':'EQ','leftField':'CLOSE_PRICE','rightField':'OPEN_PRICE'}",
            "TFFFFTF");
        row("NEQ",
            "{'indicatorType':'MA','conditionType':'NEQ','leftField':'CLOSE_PRICE','rightField':'OPEN_PRICE'"
            "}",
            "FTTTTFT");
        row("EQ within rounding",
            "{'indicatorType':'MA','conditionType':'EQ','leftField':'CLOSE_PRICE','rightField':'K_11."
            "000000000001'}",
            "FTFTFFF");
        row("CROSS_UP",
            "{'indicatorType':'MA','conditionType':'CROSS_UP','leftField':'CLOSE_PRICE','rightField':'K_12'}",
            "FFFFTFF");
        // Bar 0 is below 12, but whether it came from above is not known.
        row("CROSS_DOWN",
            "{'indicatorType':'MA','conditionType':'CROSS_DOWN','leftField':'CLOSE_PRICE','rightField':'K_12'"
            "}",
            "UFFTFFF");
        row("SLOPE_UP 2",
            "{'indicatorType':'MA','conditionType':'SLOPE_UP','leftField':'CLOSE_PRICE','rightField':'NONE','"
            "slopePeriod':2}",
            "UUTFFFF");
        row("SLOPE_DOWN 1",
            "{'indicatorType':'MA','conditionType':'SLOPE_DOWN','leftField':'CLOSE_PRICE','rightField':'NONE'"
            ",'slopePeriod':1}",
            "UFFTFFT");
        // Prices differ in percent of the close: 0, 9.1, 8.3, 9.1, 7.7, 0, 8.3.
        row("DIFF_GT price percent",
            "{'indicatorType':'BOLLINGER','conditionType':'DIFF_GT','leftField':'CLOSE_PRICE','rightField':'"
            "OPEN_PRICE','compareValue':8.5}",
            "FTFTFFF");
        row("DIFF_LT price percent",
            "{'indicatorType':'BOLLINGER','conditionType':'DIFF_LT','leftField':'CLOSE_PRICE','rightField':'"
            "OPEN_PRICE','compareValue':8}",
            "TFFFTTF");
        // Volume is compared in its own units: |volume − 100| < 3.
        row("DIFF_LT own units",
            "{'indicatorType':'VOLUME','conditionType':'DIFF_LT','leftField':'VOLUME_VALUE','rightField':'K_"
            "100','compareValue':3}",
            "TTTTFFT");
        row("HOLD with operands",
            "{'indicatorType':'MA','conditionType':'HOLD_N_DAYS','leftField':'CLOSE_PRICE','rightField':'K_"
            "10.5','holdDays':3}",
            "FFFTTTT");
        // Any known low enough value in the window holds; the window is complete from bar 2.
        row("LOWEST_LTE",
            "{'indicatorType':'MA','conditionType':'LOWEST_LTE','leftField':'CLOSE_PRICE','rightField':'K_10."
            "5','lookbackPeriod':3}",
            "TTTFFFF");
        row("LOWEST_GTE",
            "{'indicatorType':'MA','conditionType':'LOWEST_GTE','leftField':'CLOSE_PRICE','rightField':'K_10."
            "5','lookbackPeriod':3}",
            "FFFTTTT");
        // The 2-bar channel is undefined on bars 0 and 1, inside the first windows.
        row("LOWEST_LTE channel",
            "{'indicatorType':'DONCHIAN','conditionType':'LOWEST_LTE','leftField':'DC_UPPER_2','rightField':'"
            "K_12','lookbackPeriod':3}",
            "UUTTTFF");
        row("LOWEST_GTE channel",
            "{'indicatorType':'DONCHIAN','conditionType':'LOWEST_GTE','leftField':'DC_UPPER_2','rightField':'"
            "K_11','lookbackPeriod':3}",
            "UUUUTTT");
        row("EXISTS_IN",
            "{'indicatorType':'MA','conditionType':'CROSS_DOWN','leftField':'CLOSE_PRICE','rightField':'K_12'"
            ",'candleRangeMode':'EXISTS_IN','candleRange':3}",
            "UUUTTTF");
        row("NOT_EXISTS_IN",
            "{'indicatorType':'MA','conditionType':'CROSS_DOWN','leftField':'CLOSE_PRICE','rightField':'K_12'"
            ",'candleRangeMode':'NOT_EXISTS_IN','candleRange':3}",
            "UUUFFFT");
        row("threshold role",
            "{'indicatorType':'ADX','conditionType':'GT','leftField':'VOLUME_VALUE','rightField':'HL_OVER'}",
            "TTTTTTT");
        row("unknown key",
            "{'indicatorType':'FOO','conditionType':'GT','leftField':'CLOSE_PRICE','rightField':'OPEN_PRICE'"
            "}",
            "UUUUUUU");
        row("unknown type",
            "{'indicatorType':'MA','conditionType':'BETWEEN','leftField':'CLOSE_PRICE','rightField':'OPEN_"
            "PRICE'}",
            "UUUUUUU");
        row("unknown field",
            "{'indicatorType':'MA','conditionType':'GT','leftField':'CLOSE_PRICEX','rightField':'OPEN_PRICE'"
            "}",
            "UUUUUUU");
        row("missing operand",
            "{'indicatorType':'MA','conditionType':'GT','leftField':'CLOSE_PRICE','rightField':'NONE'}",
            "UUUUUUU");
    }
    void conditionTypes() {
        QFETCH(QString, condition);
        QFETCH(QString, verdicts);
        const TreeEvaluation r = run(section(u"1m"_s, condition.toUtf8().constData()), seven());
        QCOMPARE(verdictString(r.tree), verdicts);
        QCOMPARE(r.leaves.size(), std::size_t(1));
        QCOMPARE(verdictString(r.leaves[0].verdicts), verdicts);
    }

    void channelsExcludeTheCurrentBar() {
        const TreeEvaluation upper =
            run(section(u"1m"_s, "{'indicatorType':'DONCHIAN','conditionType':'GT','leftField':'CLOSE_PRICE',"
                                 "'rightField':'DC_UPPER_2'}"),
                seven());
        const std::vector<double> expected{11.5, 12.5, 12.5, 13.5, 13.5};
        const std::vector<double> right = upper.leaves[0].rightValues();
        QVERIFY(std::isnan(right[0]) && std::isnan(right[1]));
        QCOMPARE(std::vector<double>(right.begin() + 2, right.end()), expected);
        QCOMPARE(upper.leaves[0].left(4), 13.0);

        const TreeEvaluation closeMax =
            run(section(u"1m"_s, "{'indicatorType':'EMA','conditionType':'CROSS_UP','leftField':'CLOSE_PRICE'"
                                 ",'rightField':'CLOSE_MAX_2'}"),
                seven());
        const std::vector<double> max = closeMax.leaves[0].rightValues();
        QCOMPARE(std::vector<double>(max.begin() + 2, max.end()), (std::vector<double>{11, 12, 12, 13, 13}));
        // 13 > 12 on bar 4 after 11 <= 12 on bar 3: the breakout; bar 5 is no new one.
        QCOMPARE(verdictString(closeMax.tree), u"UUTFTFF"_s);
        const TreeEvaluation low =
            run(section(u"1m"_s, "{'indicatorType':'DONCHIAN','conditionType':'GT','leftField':'DC_MIDDLE_3',"
                                 "'rightField':'DC_LOWER_3'}"),
                seven());
        QCOMPARE(low.leaves[0].right(3), 9.5);
        QCOMPARE(low.leaves[0].left(3), (12.5 + 9.5) / 2);
    }

    void newHighCrossAtTheFirstDefinedBar() {
        const BarList b = bars({{9, 10, 8, 9, 1},
                                {10, 12, 9, 11, 1},
                                {11, 11, 10, 11.5, 1},
                                {12, 13, 11, 12.5, 1},
                                {13, 14, 12, 13.5, 1}});
        const TreeEvaluation two =
            run(section(u"1m"_s, "{'indicatorType':'NEW_HIGH','conditionType':'CROSS_UP','leftField':'CLOSE_"
                                 "PRICE','rightField':'NH_PRIOR_2'}"),
                b);
        QCOMPARE(verdictString(two.tree), u"UUFTF"_s);
        QCOMPARE(two.leaves[0].right(2), 12.0);
        QCOMPARE(two.leaves[0].right(3), 12.0);
        const TreeEvaluation three =
            run(section(u"1m"_s, "{'indicatorType':'NEW_HIGH','conditionType':'CROSS_UP','leftField':'CLOSE_"
                                 "PRICE','rightField':'NH_PRIOR_3'}"),
                b);
        QCOMPARE(verdictString(three.tree), u"UUUTF"_s);
        const TreeEvaluation low =
            run(section(u"1m"_s, "{'indicatorType':'NEW_LOW','conditionType':'CROSS_DOWN','leftField':'CLOSE_"
                                 "PRICE','rightField':'NL_PRIOR_3'}"),
                b);
        QCOMPARE(verdictString(low.tree), u"UUUFF"_s);

        // An ordinary line that starts on a bar where the close is above it: no known cross.
        BarList rising;
        for (int i = 0; i < 14; ++i)
            rising.push_back({kT0 + 60 * i, i + 0.5, i + 1.5, i + 0.0, i + 1.0, 1});
        const TreeEvaluation ma = run(section(u"1m"_s, "{'indicatorType':'MA','conditionType':'CROSS_UP','"
                                                       "leftField':'CLOSE_PRICE','rightField':'MA12'}"),
                                      rising);
        QCOMPARE(verdictString(ma.tree), u"UUUUUUUUUUUUFF"_s);
    }

    void gatesAreThreeValued_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("verdicts");
        const QString up =
            u"{'id':'a','type':'CONDITION','condition':{'indicatorType':'MA','conditionType':'GT','leftField':'CLOSE_PRICE','rightField':'OPEN_PRICE'}}"_s;
        const QString atLeast =
            u"{'id':'g','type':'CONDITION','condition':{'indicatorType':'MA','conditionType':'GTE','leftField':'CLOSE_PRICE','rightField':'OPEN_PRICE'}}"_s;
        const QString down =
            u"{'id':'b','type':'CONDITION','condition':{'indicatorType':'MA','conditionType':'CROSS_DOWN','leftField':'CLOSE_PRICE','rightField':'K_12'}}"_s;
        auto tf = [](const QString& inner) -> QString {
            return u"{'type':'TIMEFRAME','candleTypes':['1m'],'children':["_s + inner + u"]}"_s;
        };
        QTest::newRow("AND") << tf(u"{'type':'AND','children':["_s + atLeast + u","_s + down + u"]}"_s)
                             << u"UFFFFFF"_s;
        QTest::newRow("OR") << tf(u"{'type':'OR','children':["_s + up + u","_s + down + u"]}"_s)
                            << u"UTTTTFF"_s;
        QTest::newRow("NOT keeps UNKNOWN")
            << tf(u"{'type':'NOT','children':["_s + down + u"]}"_s) << u"UTTFTTT"_s;
        QTest::newRow("NOT with two children")
            << tf(u"{'type':'NOT','children':["_s + up + u","_s + down + u"]}"_s) << u"UUUUUUU"_s;
        QTest::newRow("empty AND") << tf(u"{'type':'AND','children':[]}"_s) << u"UUUUUUU"_s;
        QTest::newRow("empty OR") << tf(u"{'type':'OR'}"_s) << u"UUUUUUU"_s;
        QTest::newRow("unknown gate") << tf(u"{'type':'XOR','children':["_s + up + u"]}"_s) << u"UUUUUUU"_s;
        QTest::newRow("condition node without condition") << tf(u"{'type':'CONDITION'}"_s) << u"UUUUUUU"_s;
        // A hold counts the bars its siblings held: close > 10.5 is F T T T T T T.
        const QString sibling =
            u"{'id':'s','type':'CONDITION','condition':{'indicatorType':'MA','conditionType':'GT','leftField':'CLOSE_PRICE','rightField':'K_10.5'}}"_s;
        const QString hold =
            u"{'id':'h','type':'CONDITION','condition':{'indicatorType':'MA','conditionType':'HOLD_N_DAYS','leftField':'NONE','rightField':'NONE','holdDays':2}}"_s;
        QTest::newRow("hold with siblings")
            << tf(u"{'type':'AND','children':["_s + sibling + u","_s + hold + u"]}"_s) << u"FFTTTTT"_s;
        QTest::newRow("hold below OR below AND") << tf(u"{'type':'AND','children':["_s + sibling +
                                                       u",{'type':'OR','children':["_s + hold + u"]}]}"_s)
                                                 << u"FFTTTTT"_s;
        QTest::newRow("hold alone") << tf(hold) << u"UUUUUUU"_s;
    }
    void gatesAreThreeValued() {
        QFETCH(QString, json);
        QFETCH(QString, verdicts);
        QCOMPARE(verdictString(run(tree(json.toUtf8().constData()), seven()).tree), verdicts);
    }

    void treesBeyondTheLimitsAreRefused() {
        LogicNode deep = LogicNode::makeCondition(
            u"c"_s, ConditionDSL::fromJson(obj("{'indicatorType':'MA','conditionType':'GT','leftField':'"
                                               "CLOSE_PRICE','rightField':'OPEN_PRICE'}")));
        for (int i = 0; i < 70; ++i)
            deep = LogicNode::makeOperator(LogicNodeType::Not, u"n%1"_s.arg(i), {deep});
        StrategyEvaluator e({{u"1m"_s, seven()}}, u"1m"_s);
        const auto r = e.evaluate(deep);
        QVERIFY(!r.ok());
        QCOMPARE(r.error().code, 400);
        QCOMPARE(verdictString(e.evaluateOptional(std::nullopt)->tree), u"UUUUUUU"_s);
    }

    void inheritedParametersAreReadAtEvaluation() {
        const BarList b = regimes(80);
        const LogicNode rsi = section(
            u"1m"_s,
            "{'indicatorType':'RSI','conditionType':'GT','leftField':'RSI_VALUE','rightField':'HL_MID'}");
        auto unknowns = [](const TreeEvaluation& r) { return int(verdictString(r.tree).count(u'U')); };
        const TreeEvaluation catalogue = run(rsi, b);
        QCOMPARE(unknowns(catalogue), 14);

        EvaluatorOptions stored;
        stored.settings.params = obj("{'RSI': {'length': 5}}");
        stored.settings.visual =
            obj("{'RSI': {'hlines': [{'price': 80}, {'price': 60, 'label': '중앙선'}, {'price': 20}]}}");
        const TreeEvaluation five = run(rsi, b, stored);
        QCOMPARE(unknowns(five), 5);
        QCOMPARE(five.leaves[0].right(40), 60.0);
        const auto direct = kx::indicators::calculateIndicator(u"RSI"_s, b, obj("{'length': 5}"));
        QCOMPARE(five.leaves[0].left(40), direct->plots.value(u"plot0"_s)->at(40).value);
        QVERIFY(verdictString(five.tree) != verdictString(catalogue.tree));

        EvaluatorOptions request = stored;
        request.indicatorParams = obj("{'RSI': {'length': 7}}");
        QCOMPARE(unknowns(run(rsi, b, request)), 7);

        // A condition's own period wins over the settings; a suffixed line names it.
        QCOMPARE(unknowns(run(section(u"1m"_s, "{'indicatorType':'RSI','conditionType':'GT','leftField':'RSI_"
                                               "VALUE_9','rightField':'HL_MID'}"),
                              b, stored)),
                 9);
        QCOMPARE(unknowns(run(section(u"1m"_s,
                                      "{'indicatorType':'RSI','conditionType':'GT','leftField':'RSI_VALUE','"
                                      "rightField':'K_50','period':11,'valuePeriodOverride':true}"),
                              b, stored)),
                 11);
        // An overridden threshold is the condition's number, not the user's line.
        const TreeEvaluation own =
            run(section(u"1m"_s, "{'indicatorType':'RSI','conditionType':'GT','leftField':'RSI_VALUE','"
                                 "rightField':'HL_MID','thresholdOverride':true,'targetValue':33}"),
                b, stored);
        QCOMPARE(own.leaves[0].right(40), 33.0);
    }

    void coarserTimeframesCountOnceClosed() {
        BarList fiveMin;
        for (int i = 0; i < 36; ++i)
            fiveMin.push_back({kT0 + 300 * i, 100, 101, 99, 100, 1});
        const BarList hour =
            bars({{100, 111, 99, 110, 1}, {110, 111, 89, 90, 1}, {90, 111, 89, 110, 1}}, 3600);
        const LogicNode both = tree(
            "{'type':'AND','children':["
            "{'type':'TIMEFRAME','candleTypes':['5m'],'children':[{'id':'five','type':'CONDITION','condition'"
            ":{'indicatorType':'MA','conditionType':'GT','leftField':'CLOSE_PRICE','rightField':'K_50'}}]},"
            "{'type':'TIMEFRAME','candleType':'1h','candleTypes':['1h'],'children':[{'id':'hour','type':'"
            "CONDITION','condition':{'indicatorType':'MA','conditionType':'GT','leftField':'CLOSE_PRICE','"
            "rightField':'K_100'}}]}]}");
        StrategyEvaluator e({{u"5m"_s, fiveMin}, {u"1h"_s, hour}}, u"5m"_s);
        const TreeEvaluation r = *e.evaluate(both);
        const QString expected = QString(11, u'U') + QString(12, u'T') + QString(12, u'F') + u'T';
        QCOMPARE(verdictString(r.tree), expected);
        QCOMPARE(r.leaves[1].nodeId, u"hour"_s);
        QCOMPARE(r.leaves[1].left(11), 110.0);
        QCOMPARE(r.leaves[1].left(23), 90.0);
        QVERIFY(std::isnan(r.leaves[1].left(10)));

        // One section on two timeframes holds when either holds at its latest close.
        const LogicNode either = tree("{'type':'TIMEFRAME','candleTypes':['5m','1h'],'children':[{'id':'x','"
                                      "type':'CONDITION','condition':{'indicatorType':'MA','conditionType':'"
                                      "GT','leftField':'CLOSE_PRICE','rightField':'K_105'}}]}");
        const TreeEvaluation any = *e.evaluate(either);
        QCOMPARE(verdictString(any.tree), expected);
        QCOMPARE(any.leaves.size(), std::size_t(1));
        QCOMPARE(any.leaves[0].left(0), 100.0);  // nothing holds: the first timeframe's value
        QCOMPARE(any.leaves[0].left(11), 110.0); // the hour that holds

        // A section whose bars were not given is UNKNOWN throughout.
        QCOMPARE(verdictString(e.evaluate(section(u"15m"_s, "{'indicatorType':'MA','conditionType':'GT','"
                                                            "leftField':'CLOSE_PRICE','rightField':'K_1'}"))
                                   ->tree),
                 QString(36, u'U'));
    }

    void weeksCloseOnMonday() {
        BarList days;
        for (int i = 0; i < 14; ++i)
            days.push_back({kT0 + 86400 * i, 1, 2, 0.5, 1, 1});
        const BarList weeks = bars({{1, 2, 0.5, 1, 7}, {1, 2, 0.5, 1, 7}}, 7 * 86400);
        StrategyEvaluator e({{u"1D"_s, days}, {u"1w"_s, weeks}}, u"1d"_s);
        const auto r = e.evaluate(section(
            u"1w"_s,
            "{'indicatorType':'VOLUME','conditionType':'GT','leftField':'VOLUME_VALUE','rightField':'K_5'}"));
        QCOMPARE(verdictString(r->tree), u"UUUUUUTTTTTTTT"_s);
    }

    void olderTreesUseTheTimeframeTheyName() {
        BarList minutes;
        for (int i = 0; i < 30; ++i)
            minutes.push_back({kT0 + 60 * i, 1, 1, 1, 1, 1});
        const BarList quarters = bars({{1, 3, 1, 2, 1}, {2, 3, 1, 3, 1}}, 900);
        const LogicNode legacy =
            tree("{'type':'AND','children':["
                 "{'type':'CONDITION','condition':{'indicatorType':'MA','conditionType':'GT','leftField':'"
                 "CLOSE_PRICE','rightField':'K_0','leftCandleType':'1m'}},"
                 "{'type':'CONDITION','condition':{'indicatorType':'MA','conditionType':'GT','leftField':'"
                 "CLOSE_PRICE','rightField':'K_2.5','leftCandleType':'15m'}}]}");
        StrategyEvaluator e({{u"1m"_s, minutes}, {u"15m"_s, quarters}}, u"1m"_s);
        QCOMPARE(verdictString(e.evaluate(legacy)->tree), QString(14, u'U') + QString(15, u'F') + u'T');
    }

    void ichimokuTypes() {
        const BarList b = regimes(120);
        EvaluatorOptions o;
        o.settings.params =
            obj("{'IchimokuCloud': {'conversionPeriods': 3, 'basePeriods': 5, 'laggingSpan2Periods': 8,"
                " 'chikouDisplacement': 4, 'senkouDisplacement': 3}}");
        auto cloud = [&](const char* type) {
            const QByteArray c = "{'indicatorType':'ICHIMOKU','conditionType':'" + QByteArray(type) +
                                 "','leftField':'NONE','rightField':'NONE'}";
            return run(section(u"1m"_s, c.constData()), b, o);
        };
        const TreeEvaluation above = cloud("ABOVE_CLOUD"), below = cloud("BELOW_CLOUD"),
                             in = cloud("IN_CLOUD");
        int defined = 0;
        for (std::size_t t = 0; t < b.size(); ++t) {
            const int trues = (above.tree[t] == Verdict::True) + (below.tree[t] == Verdict::True) +
                              (in.tree[t] == Verdict::True);
            if (above.tree[t] == Verdict::Unknown) continue;
            ++defined;
            QCOMPARE(trues, 1); // the price is above, below or in the cloud, exactly one
            QCOMPARE(above.leaves[0].left(t), b[t].close);
        }
        QVERIFY(defined > 100);
        // The lagging span is today's close against the close chikou − 1 = 3 bars earlier.
        const TreeEvaluation lag = cloud("LAGGING_GT_PRICE");
        QCOMPARE(verdictString(lag.tree).left(3), u"UUU"_s);
        for (std::size_t t = 3; t < b.size(); ++t)
            QCOMPARE(lag.tree[t] == Verdict::True, b[t].close > b[t - 3].close);
        const TreeEvaluation gt = cloud("SPAN1_GT_SPAN2"), lt = cloud("SPAN1_LT_SPAN2"),
                             up = cloud("SPAN1_CROSS_UP_SPAN2");
        for (std::size_t t = 1; t < b.size(); ++t) {
            if (gt.tree[t] == Verdict::Unknown || gt.tree[t - 1] == Verdict::Unknown) continue;
            QVERIFY(!(gt.tree[t] == Verdict::True && lt.tree[t] == Verdict::True));
            QCOMPARE(up.tree[t] == Verdict::True,
                     gt.tree[t] == Verdict::True && gt.tree[t - 1] == Verdict::False);
        }
    }

    void indicatorSeriesAreShared() {
        const BarList b = regimes(200);
        const LogicNode buy =
            tree("{'type':'TIMEFRAME','candleTypes':['1m'],'children':[{'type':'AND','children':["
                 "{'type':'CONDITION','condition':{'indicatorType':'RSI','conditionType':'GT','leftField':'"
                 "RSI_VALUE','rightField':'HL_MID'}},"
                 "{'type':'CONDITION','condition':{'indicatorType':'RSI','conditionType':'CROSS_UP','"
                 "leftField':'RSI_VALUE','rightField':'HL_UNDER'}},"
                 "{'type':'CONDITION','condition':{'indicatorType':'MACD','conditionType':'CROSS_UP','"
                 "leftField':'MACD_LINE','rightField':'SIGNAL_LINE'}}]}]}");
        const LogicNode sell =
            tree("{'type':'TIMEFRAME','candleTypes':['1m'],'children':[{'type':'OR','children':["
                 "{'type':'CONDITION','condition':{'indicatorType':'MACD','conditionType':'GT','leftField':'"
                 "HISTOGRAM','rightField':'ZERO_LINE'}},"
                 "{'type':'CONDITION','condition':{'indicatorType':'RSI','conditionType':'LT','leftField':'"
                 "RSI_VALUE_9','rightField':'HL_MID'}}]}]}");
        StrategyEvaluator e({{u"1m"_s, b}}, u"1m"_s);
        QVERIFY(e.evaluate(buy).ok());
        QCOMPARE(e.indicatorComputations(), 2);
        QVERIFY(e.evaluate(sell).ok());
        QCOMPARE(e.indicatorComputations(), 3); // RSI 9 is the only new series
    }

    void everyPresetFires() {
        const BarList b = regimes(8000);
        StrategyEvaluator e({{u"1m"_s, b}}, u"1m"_s);
        int n = 0;
        auto ids = [&n]() -> QString { return u"n"_s + QString::number(++n); };
        QMap<QString, LogicNode> presets;
        const auto levels = {FilterLevel::Strict, FilterLevel::Balanced, FilterLevel::Relaxed};
        for (const QString& id : STABLE_STRATEGY_IDS())
            for (const PresetMode mode : {PresetMode::Buy, PresetMode::Sell})
                for (const FilterLevel level : levels)
                    presets.insert(id + u'/' + presetModeText(mode) + u'/' + filterLevelText(level),
                                   *buildStableStrategyTree(id, mode, level, ids));
        for (const PresetMode mode : {PresetMode::Buy, PresetMode::Sell})
            for (const FilterLevel level : levels) {
                const QString suffix = presetModeText(mode) + u'/' + filterLevelText(level);
                presets.insert(u"inflection/"_s + suffix, buildInflection33Tree(mode, level, 33, ids));
                presets.insert(u"extreme/"_s + suffix, buildPriceExtremePairTree(mode, level, {}, ids));
            }
        for (const auto& secondary : STOCH_PAIR_SECONDARY_OPTIONS())
            presets.insert(u"stoch/"_s + secondary.value, buildStochPairTree(secondary.value, ids));
        for (const auto& f : SIDEWAYS_FILTERS())
            presets.insert(u"filter/"_s + f.id, *buildSidewaysFilterTree(f.id, e.indicatorDefaults(), ids));

        QStringList silent;
        for (auto it = presets.begin(); it != presets.end(); ++it) {
            const auto r = e.evaluate(LogicNode::makeTimeframe(u"t"_s, {u"1m"_s}, *it));
            QVERIFY(r.ok());
            if (verdictString(r->tree).count(u'T') == 0) silent.push_back(it.key());
        }

        QVERIFY2(silent.isEmpty(), qPrintable(silent.join(u", "_s)));
    }
};

QTEST_GUILESS_MAIN(StrategyEvaluatorTest)
#include "StrategyEvaluatorTest.moc"
