#include "tools/ta/ComputeCommand.h"

#include "core/indicators/IndicatorCompute.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <cmath>

namespace kxta {

namespace {

using namespace Qt::StringLiterals;
using kx::OHLCVBar;

struct Args {
    QString type;
    QJsonObject params;
    QString timeframe = QStringLiteral("1D");
    QString market;
};

constexpr auto kUsage =
    "usage: kestrix-ta TYPE [--params JSON] [--timeframe TF] [--market CODE] < bars.json\n";

std::optional<Args> parseArgs(const QStringList& args, QTextStream& err) {
    Args a;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const bool hasValue = i + 1 < args.size();
        if (arg == "--params"_L1 && hasValue) {
            QJsonParseError pe;
            const auto doc = QJsonDocument::fromJson(args[++i].toUtf8(), &pe);
            if (pe.error != QJsonParseError::NoError || !doc.isObject()) {
                err << "kestrix-ta: --params must be a JSON object\n";
                return std::nullopt;
            }
            a.params = doc.object();
        } else if (arg == "--timeframe"_L1 && hasValue) {
            a.timeframe = args[++i];
        } else if (arg == "--market"_L1 && hasValue) {
            a.market = args[++i];
        } else if (!arg.startsWith("--"_L1) && a.type.isEmpty()) {
            a.type = arg;
        } else {
            err << "kestrix-ta: unexpected argument " << arg << "\n";
            return std::nullopt;
        }
    }
    if (a.type.isEmpty()) {
        err << kUsage;
        return std::nullopt;
    }
    return a;
}

std::optional<kx::BarList> parseBars(const QByteArray& input, QTextStream& err) {
    QJsonParseError pe;
    const auto doc = QJsonDocument::fromJson(input, &pe);
    if (pe.error != QJsonParseError::NoError || !doc.isArray()) {
        err << "kestrix-ta: standard input must be a JSON array of bars\n";
        return std::nullopt;
    }
    kx::BarList bars;
    const QJsonArray arr = doc.array();
    bars.reserve(size_t(arr.size()));
    for (qsizetype i = 0; i < arr.size(); ++i) {
        const QJsonObject o = arr[i].toObject();
        auto field = [&](const char* key, double& into) {
            const QJsonValue v = o.value(QLatin1StringView(key));
            if (!v.isDouble()) return false;
            into = v.toDouble();
            return true;
        };
        OHLCVBar b;
        double time = 0;
        if (!field("time", time) || !field("open", b.open) || !field("high", b.high) ||
            !field("low", b.low) || !field("close", b.close) || !field("volume", b.volume) ||
            time != std::floor(time)) {
            err << "kestrix-ta: bar " << i
                << " needs numbers time (whole seconds), open, high, low, close, volume\n";
            return std::nullopt;
        }
        b.time = qint64(time);
        if (!bars.empty() && b.time <= bars.back().time) {
            err << "kestrix-ta: bar " << i << " is not later than the bar before it\n";
            return std::nullopt;
        }
        bars.push_back(b);
    }
    return bars;
}

QJsonValue jsonNumber(double v) {
    return std::isfinite(v) ? QJsonValue(v) : QJsonValue(QJsonValue::Null);
}

} // namespace

int runCompute(const QStringList& args, const std::function<QByteArray()>& readInput, QTextStream& out,
               QTextStream& err) {
    if (args.contains("--help"_L1) || args.contains("-h"_L1)) {
        out << kUsage;
        return 0;
    }
    const auto parsed = parseArgs(args, err);
    if (!parsed) return 2;
    const auto bars = parseBars(readInput(), err);
    if (!bars) return 2;

    kx::indicators::IndicatorChartContext context;
    context.timeframe = parsed->timeframe;
    context.market = parsed->market;
    const auto result = kx::indicators::calculateIndicator(parsed->type, *bars, parsed->params, context);
    if (!result.ok()) {
        err << "kestrix-ta: " << result.error().message << "\n";
        return 1;
    }

    // Plots may leave out bars (SMA warm-up, OBV zero filter): those print as null.
    QHash<qint64, qsizetype> indexOfTime;
    indexOfTime.reserve(qsizetype(bars->size()));
    for (size_t i = 0; i < bars->size(); ++i)
        indexOfTime.insert((*bars)[i].time, qsizetype(i));

    QJsonObject plots;
    for (const auto& entry : result->plots.entries) {
        QJsonArray values;
        for (size_t i = 0; i < bars->size(); ++i)
            values.append(QJsonValue(QJsonValue::Null));
        for (const auto& p : entry.data)
            if (const auto it = indexOfTime.constFind(p.time); it != indexOfTime.constEnd())
                values[*it] = jsonNumber(p.value);
        plots.insert(entry.id, values);
    }
    QJsonArray markers;
    for (const auto& m : result->markers)
        markers.append(QJsonObject{{"time"_L1, double(m.time)},
                                   {"position"_L1, m.position},
                                   {"shape"_L1, m.shape},
                                   {"color"_L1, m.color},
                                   {"text"_L1, m.text}});
    QJsonObject doc{{"plots"_L1, plots}, {"markers"_L1, markers}};
    if (!result->ahead.isEmpty()) {
        QJsonObject ahead;
        for (const auto& entry : result->ahead.entries) {
            QJsonArray values;
            for (const auto& p : entry.data)
                values.append(jsonNumber(p.value));
            ahead.insert(entry.id, values);
        }
        doc.insert("ahead"_L1, ahead);
    }
    out << QJsonDocument(doc).toJson(QJsonDocument::Compact) << "\n";
    return 0;
}

} // namespace kxta
