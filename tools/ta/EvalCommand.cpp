#include "tools/ta/EvalCommand.h"

#include "core/strategy/StrategyTimeframes.h"
#include "core/strategy/StrategyTypes.h"
#include "core/strategy/eval/StrategyEvaluator.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <cmath>
#include <optional>

namespace kxta {

namespace {

using namespace Qt::StringLiterals;
using kx::OHLCVBar;

constexpr auto kEvalUsage =
    "usage: kestrix-ta eval --strategy FILE --side buy|sell [--settings FILE] < bars-by-timeframe.json\n";

struct EvalArgs {
    QString strategyFile;
    QString side;
    QString settingsFile;
};

std::optional<EvalArgs> parseEvalArgs(const QStringList& args, QTextStream& err) {
    EvalArgs a;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--strategy"_L1 && hasValue)
            a.strategyFile = args[++i];
        else if (arg == "--side"_L1 && hasValue)
            a.side = args[++i];
        else if (arg == "--settings"_L1 && hasValue)
            a.settingsFile = args[++i];
        else {
            err << "kestrix-ta eval: unexpected argument " << arg << "\n" << kEvalUsage;
            return std::nullopt;
        }
    }
    if (a.strategyFile.isEmpty() || (a.side != "buy"_L1 && a.side != "sell"_L1)) {
        err << kEvalUsage;
        return std::nullopt;
    }
    return a;
}

std::optional<QJsonObject> readJsonObjectFile(const QString& path, const char* what, QTextStream& err) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        err << "kestrix-ta eval: cannot read the " << what << " file " << path << "\n";
        return std::nullopt;
    }
    QJsonParseError pe;
    const auto doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
        err << "kestrix-ta eval: the " << what << " file must hold a JSON object\n";
        return std::nullopt;
    }
    return doc.object();
}

// The first member name of a JSON object text: QJsonObject sorts its keys, and the clock is
// the first timeframe as written.
std::optional<QString> firstObjectKey(const QByteArray& text) {
    qsizetype i = 0;
    auto skipSpace = [&] {
        while (i < text.size() && QChar::isSpace(uchar(text[i])))
            ++i;
    };
    if (text.startsWith("\xEF\xBB\xBF")) i = 3;
    skipSpace();
    if (i >= text.size() || text[i] != '{') return std::nullopt;
    ++i;
    skipSpace();
    if (i >= text.size() || text[i] != '"') return std::nullopt;
    const qsizetype start = i++;
    while (i < text.size() && text[i] != '"')
        i += text[i] == '\\' ? 2 : 1;
    if (i >= text.size()) return std::nullopt;
    const auto doc = QJsonDocument::fromJson("[" + text.mid(start, i - start + 1) + "]");
    if (!doc.isArray() || !doc.array().at(0).isString()) return std::nullopt;
    return doc.array().at(0).toString();
}

std::optional<kx::BarList> parseBarArray(const QJsonValue& value, const QString& tf, QTextStream& err) {
    if (!value.isArray()) {
        err << "kestrix-ta eval: bars of " << tf << " must be an array\n";
        return std::nullopt;
    }
    kx::BarList bars;
    const QJsonArray arr = value.toArray();
    bars.reserve(std::size_t(arr.size()));
    for (qsizetype i = 0; i < arr.size(); ++i) {
        const QJsonObject o = arr[i].toObject();
        double values[6];
        const char* keys[6] = {"time", "open", "high", "low", "close", "volume"};
        bool ok = true;
        for (int k = 0; k < 6 && ok; ++k) {
            const QJsonValue v = o.value(QLatin1StringView(keys[k]));
            ok = v.isDouble() && std::isfinite(v.toDouble());
            values[k] = v.toDouble();
        }
        if (!ok || values[0] != std::floor(values[0])) {
            err << "kestrix-ta eval: bar " << i << " of " << tf
                << " needs numbers time (whole seconds), open, high, low, close, volume\n";
            return std::nullopt;
        }
        const OHLCVBar b{qint64(values[0]), values[1], values[2], values[3], values[4], values[5]};
        if (!bars.empty() && b.time <= bars.back().time) {
            err << "kestrix-ta eval: bar " << i << " of " << tf << " is not later than the bar before it\n";
            return std::nullopt;
        }
        bars.push_back(b);
    }
    return bars;
}

QJsonValue number(double v) {
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null);
}

QJsonArray verdictArray(const std::vector<kx::strategy::Verdict>& verdicts) {
    QJsonArray out;
    for (const auto v : verdicts)
        out.append(kx::strategy::verdictText(v));
    return out;
}

QJsonArray valueArray(const std::vector<double>& values) {
    QJsonArray out;
    for (const double v : values)
        out.append(number(v));
    return out;
}

} // namespace

int runEval(const QStringList& args, const std::function<QByteArray()>& readInput, QTextStream& out,
            QTextStream& err) {
    if (args.contains("--help"_L1) || args.contains("-h"_L1)) {
        out << kEvalUsage;
        return 0;
    }
    const auto parsed = parseEvalArgs(args, err);
    if (!parsed) return 2;

    const auto strategyJson = readJsonObjectFile(parsed->strategyFile, "strategy", err);
    if (!strategyJson) return 2;
    const kx::strategy::StrategyDto strategy = kx::strategy::StrategyDto::fromJson(*strategyJson);

    kx::strategy::EvaluatorOptions options;
    if (!parsed->settingsFile.isEmpty()) {
        const auto settings = readJsonObjectFile(parsed->settingsFile, "settings", err);
        if (!settings) return 2;
        const bool documents = settings->contains("params"_L1) || settings->contains("visual"_L1) ||
                               settings->contains("indicatorParams"_L1);
        options.settings.params = documents ? settings->value("params"_L1).toObject() : *settings;
        options.settings.visual = settings->value("visual"_L1).toObject();
        options.indicatorParams = settings->value("indicatorParams"_L1).toObject();
    }

    const QByteArray input = readInput();
    QJsonParseError pe;
    const auto doc = QJsonDocument::fromJson(input, &pe);
    const auto clock = firstObjectKey(input);
    if (pe.error != QJsonParseError::NoError || !doc.isObject() || !clock) {
        err << "kestrix-ta eval: standard input must be a JSON object mapping timeframes to bar arrays\n";
        return 2;
    }
    kx::strategy::TimeframeBars bars;
    const QJsonObject byTf = doc.object();
    for (auto it = byTf.begin(); it != byTf.end(); ++it) {
        if (!kx::strategy::canonicalStrategyCandleType(it.key())) {
            err << "kestrix-ta eval: unknown timeframe " << it.key() << "\n";
            return 2;
        }
        auto list = parseBarArray(it.value(), it.key(), err);
        if (!list) return 2;
        bars.insert(it.key(), std::move(*list));
    }

    kx::strategy::StrategyEvaluator evaluator(std::move(bars), *clock, std::move(options));
    const auto result =
        evaluator.evaluateOptional(parsed->side == "buy"_L1 ? strategy.buyCondition : strategy.sellCondition);
    if (!result.ok()) {
        err << "kestrix-ta eval: " << result.error().message << "\n";
        return 1;
    }
    QJsonObject leaves;
    for (const auto& leaf : result->leaves) {
        if (leaves.contains(leaf.nodeId)) continue; // a repeated id reports its first node
        leaves.insert(leaf.nodeId, QJsonObject{{"verdicts"_L1, verdictArray(leaf.verdicts)},
                                               {"left"_L1, valueArray(leaf.leftValues())},
                                               {"right"_L1, valueArray(leaf.rightValues())}});
    }
    out << QJsonDocument(QJsonObject{{"tree"_L1, verdictArray(result->tree)}, {"leaves"_L1, leaves}})
               .toJson(QJsonDocument::Compact)
        << "\n";
    return 0;
}

} // namespace kxta
