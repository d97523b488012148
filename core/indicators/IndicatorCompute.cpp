#include "core/indicators/IndicatorCompute.h"

#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorRegistry.h"
#include "core/market/Timeframe.h"
#include "core/util/Log.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kx::indicators {

namespace {

using namespace Qt::StringLiterals;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

QString argbText(std::uint32_t argb) {
    const auto hex2 = [](std::uint32_t v) {
        return QStringLiteral("%1").arg(v & 0xFFu, 2, 16, QLatin1Char('0'));
    };
    const std::uint32_t a = argb >> 24;
    QString s = u'#' + hex2(argb >> 16) + hex2(argb >> 8) + hex2(argb);
    if (a != 0xFFu) s += hex2(a);
    return s.toUpper();
}

QString markerColor(const ta::Marker& m) {
    if (m.color != 0) return argbText(m.color);
    // Bullish marks below the bar in the rising colour, bearish above in the falling one.
    return m.position == "belowBar" ? QStringLiteral("#EF5350") : QStringLiteral("#4DABF7");
}

PlotData toPlotData(const ta::PlotSeries& series, std::span<const OHLCVBar> bars, bool dropNaN) {
    PlotData out;
    const size_t n = std::min(series.values.size(), bars.size());
    // A series shorter than the bars covers the newest ones.
    const size_t first = bars.size() - n;
    out.reserve(qsizetype(n));
    const bool colored = series.colors.size() == series.values.size();
    for (size_t i = 0; i < n; ++i) {
        const double v = series.values[i];
        if (dropNaN && !std::isfinite(v)) continue;
        PlotPoint p{bars[first + i].time, std::isfinite(v) ? v : kNaN, {}};
        if (colored && series.colors[i] != 0) p.color = argbText(series.colors[i]);
        out.push_back(std::move(p));
    }
    return out;
}

// Times of the bucket slots after the last bar: calendar-aware for the chart's timeframe,
// else the spacing of the last two bars.
PlotData aheadPoints(const std::vector<double>& values, std::span<const OHLCVBar> bars,
                     const IndicatorChartContext& context) {
    const auto tf = timeframeFromCode(context.timeframe);
    const qint64 step =
        bars.size() >= 2 ? bars.back().time - bars[bars.size() - 2].time : (tf ? tfSeconds(*tf) : 60);
    PlotData out;
    out.reserve(qsizetype(values.size()));
    qint64 t = bars.back().time;
    for (double v : values) {
        t = tf ? nextCandleStart(t, *tf) : t + step;
        out.push_back({t, std::isfinite(v) ? v : kNaN, {}});
    }
    return out;
}

// The reference market's candles on the chart's timeline, or nothing when the option is
// off or the candles cannot be had (the chart's own candles are used then).
std::optional<BarList> bollingerReferenceBars(const QJsonObject& prepared, std::span<const OHLCVBar> bars,
                                              const IndicatorChartContext& context) {
    if (prepared.value("symbolMode"_L1).toString() != "other"_L1) return std::nullopt;
    const QString symbol = prepared.value("refSymbol"_L1).toString();
    if (symbol.isEmpty() || !isExchangeMarketCode(symbol) || symbol == context.market.trimmed().toUpper())
        return std::nullopt;
    if (!context.referenceCandles || bars.empty()) return std::nullopt;
    auto fetched = context.referenceCandles->fetchCandles(symbol, context.timeframe, int(bars.size()));
    if (!fetched.ok()) {
        logWarn("BB", "ref symbol fetch failed: "_L1 + symbol + u' ' + fetched.error().message);
        return std::nullopt;
    }
    return alignBarsToMainTimeline(bars, *fetched);
}

} // namespace

bool isExchangeMarketCode(const QString& symbol) {
    const QString s = symbol.toUpper();
    const qsizetype dash = s.indexOf(u'-');
    if (dash < 0) return false;
    const QStringView quote = QStringView(s).left(dash);
    const QStringView base = QStringView(s).mid(dash + 1);
    if (quote != u"KRW" && quote != u"BTC" && quote != u"USDT") return false;
    if (base.isEmpty()) return false;
    for (QChar c : base)
        if (!(c.isLetterOrNumber() || c == u'_')) return false;
    return true;
}

ta::ParamMap toKernelParams(const QString& type, const QJsonObject& params) {
    const IndicatorDef* def = getIndicatorDef(type);
    ta::ParamMap out;
    for (auto it = params.begin(); it != params.end(); ++it) {
        const std::string key = it.key().toStdString();
        const QJsonValue v = it.value();
        const auto declared = def ? def->defaultParam(it.key()) : std::nullopt;
        if (declared && declared->isDouble()) {
            if (const auto n = paramNumber(v)) out.emplace(key, *n);
            continue;
        }
        if (v.isDouble())
            out.emplace(key, v.toDouble());
        else if (v.isBool())
            out.emplace(key, v.toBool());
        else if (v.isString())
            out.emplace(key, v.toString().toStdString());
    }
    return out;
}

std::unique_ptr<ta::Indicator> createConfiguredIndicator(const QString& type, const QJsonObject& params) {
    return ta::createIndicator(type.toStdString(),
                               toKernelParams(type, prepareIndicatorParams(type, params)));
}

Result<IndicatorComputation> calculateIndicator(const QString& type, std::span<const OHLCVBar> bars,
                                                const QJsonObject& params,
                                                const IndicatorChartContext& context) {
    const QJsonObject prepared = prepareIndicatorParams(type, params);
    auto kernel = ta::createIndicator(type.toStdString(), toKernelParams(type, prepared));
    if (!kernel)
        return Result<IndicatorComputation>::failure(kUnknownIndicatorError, "Unknown indicator: "_L1 + type);

    std::optional<BarList> reference;
    if (type == "BollingerBands"_L1) reference = bollingerReferenceBars(prepared, bars, context);
    const std::span<const OHLCVBar> input = reference ? std::span<const OHLCVBar>(*reference) : bars;

    ta::Output output;
    kernel->compute(input, output);

    IndicatorComputation result;
    const bool isSma = type == "SMA"_L1;
    for (const auto& series : output.plots)
        result.plots.insert(QString::fromStdString(series.id), toPlotData(series, bars, isSma));
    if (!bars.empty())
        for (const auto& series : output.plots)
            if (!series.ahead.empty())
                result.ahead.insert(QString::fromStdString(series.id),
                                    aheadPoints(series.ahead, bars, context));
    if (type == "OBV"_L1) {
        const IndicatorResult unfiltered = result.plots;
        for (auto& entry : result.plots.entries)
            entry.data = filterObvPlotDataForChart(entry.data, unfiltered);
    }
    result.markers.reserve(qsizetype(output.markers.size()));
    for (const auto& m : output.markers)
        result.markers.push_back({m.time, QString::fromStdString(m.position), QString::fromStdString(m.shape),
                                  markerColor(m), QString::fromStdString(m.text)});
    return result;
}

PlotData filterObvPlotDataForChart(const PlotData& points, const IndicatorResult& allPlots) {
    double maxAbs = 0;
    for (const auto& entry : allPlots.entries)
        for (const auto& p : entry.data)
            if (std::isfinite(p.value)) maxAbs = std::max(maxAbs, std::abs(p.value));
    const bool dropZeros = maxAbs >= 100;
    PlotData out;
    out.reserve(points.size());
    for (const auto& p : points) {
        if (!std::isfinite(p.value)) continue;
        if (dropZeros && p.value == 0) continue;
        out.push_back(p);
    }
    return out;
}

PlotData applyPlotOffset(const PlotData& points, int offset) {
    if (offset == 0) return points;
    PlotData out = points;
    const qsizetype n = points.size();
    for (qsizetype i = 0; i < n; ++i) {
        const qsizetype src = i - offset;
        if (src >= 0 && src < n) {
            out[i].value = points[src].value;
            out[i].color = points[src].color;
        } else {
            out[i].value = kNaN;
            out[i].color.clear();
        }
    }
    return out;
}

BarList alignBarsToMainTimeline(std::span<const OHLCVBar> mainBars, std::span<const OHLCVBar> refBars) {
    QHash<qint64, const OHLCVBar*> byTime;
    byTime.reserve(qsizetype(refBars.size()));
    for (const auto& b : refBars)
        byTime.insert(b.time, &b);
    BarList out;
    out.reserve(mainBars.size());
    for (const auto& m : mainBars) {
        if (const auto* r = byTime.value(m.time, nullptr)) {
            out.push_back(*r);
        } else {
            out.push_back(OHLCVBar{m.time, kNaN, kNaN, kNaN, kNaN, 0});
        }
    }
    return out;
}

} // namespace kx::indicators
