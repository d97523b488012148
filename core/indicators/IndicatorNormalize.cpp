#include "core/indicators/IndicatorNormalize.h"

#include "core/indicators/HLineRoles.h"
#include "core/indicators/IndicatorRegistry.h"
#include "core/indicators/PlotColors.h"

#include <algorithm>
#include <cmath>

namespace kx::indicators {

namespace {

using namespace Qt::StringLiterals;

QString smaPlotId(int maIndex) {
    return QStringLiteral("plot%1").arg(maIndex);
}
QString smaPeriodKey(int maIndex) {
    return QStringLiteral("period%1").arg(maIndex + 1);
}
QString smaTitle(int period) {
    return QString::fromUtf8("MA%1일").arg(period);
}

// "plotN" → N, else -1.
int plotIndexOf(const QString& id) {
    if (!id.startsWith("plot"_L1)) return -1;
    bool ok = false;
    const int n = QStringView(id).mid(4).toInt(&ok);
    return ok ? n : -1;
}

// Fields the saved plot carries, laid over `base`.
PlotDef overlayPlot(const PlotDef& base, const PlotDef& saved) {
    PlotDef out = base;
    if (!saved.color.isEmpty()) out.color = saved.color;
    if (!saved.type.isEmpty()) out.type = saved.type;
    if (saved.lineWidth) out.lineWidth = saved.lineWidth;
    if (saved.lineStyle) out.lineStyle = saved.lineStyle;
    if (!saved.histogramUpColor.isEmpty()) out.histogramUpColor = saved.histogramUpColor;
    if (!saved.histogramDownColor.isEmpty()) out.histogramDownColor = saved.histogramDownColor;
    for (auto it = saved.extra.begin(); it != saved.extra.end(); ++it)
        out.extra.insert(it.key(), it.value());
    return out;
}

const PlotDef* findPlot(const QList<PlotDef>& plots, const QString& id) {
    for (const auto& p : plots)
        if (p.id == id) return &p;
    return nullptr;
}

// `value` when it is a number other than 0, else `fallback`; at least `floor`.
double positiveOr(const QJsonObject& p, const QString& key, double fallback, double floor) {
    const auto v = paramNumber(p, key);
    const double x = (v && *v != 0) ? *v : fallback;
    return std::max(floor, x);
}

QString signalTypeOf(const QJsonObject& p, bool allowNone) {
    const QString t = paramText(p, QStringLiteral("maType"));
    if (t == "EMA"_L1 || t == "WMA"_L1) return t;
    if (allowNone && t == "None"_L1) return t;
    return QStringLiteral("SMA");
}

const QStringList& ichimokuTitles() {
    static const QStringList titles = {QString::fromUtf8("전환선"), QString::fromUtf8("기준선"),
                                       QString::fromUtf8("후행스팬"), QString::fromUtf8("선행스팬1"),
                                       QString::fromUtf8("선행스팬2")};
    return titles;
}

const char* const kIchimokuPeriodKeys[] = {"conversionPeriods", "basePeriods", "laggingSpan2Periods"};

} // namespace

// --- SMA ----------------------------------------------------------------------------------

QJsonObject createDefaultSmaParams() {
    QJsonObject p;
    p.insert("src"_L1, "close"_L1);
    for (int i = 0; i < SMA_MA_COUNT; ++i)
        p.insert(smaPeriodKey(i), smaDefaultPeriod(i));
    return p;
}

QList<PlotDef> createDefaultSmaPlots() {
    return getIndicatorDef(QStringLiteral("SMA"))->plots;
}

QMap<QString, bool> createDefaultSmaPlotVisibility() {
    QMap<QString, bool> v;
    for (int i = 0; i < SMA_MA_COUNT; ++i)
        v.insert(smaPlotId(i), smaDefaultVisible(i));
    return v;
}

QString resolveSmaSource(const QJsonObject& params) {
    QString src = paramText(params, QStringLiteral("src"));
    if (!params.contains("src"_L1)) src = paramText(params, QStringLiteral("source"));
    src = src.trimmed().toLower();
    return SMA_SRC_OPTIONS().contains(src) ? src : QStringLiteral("close");
}

int resolveSmaMaPeriod(const QJsonObject& params, int maIndex) {
    const auto v = paramNumber(params, smaPeriodKey(maIndex));
    if (v && *v >= 1) return int(std::floor(std::min(*v, 1e9)));
    return smaDefaultPeriod(maIndex);
}

QList<PlotDef> syncSmaPlotTitles(const QJsonObject& params, QList<PlotDef> plots) {
    for (int i = 0; i < plots.size(); ++i) {
        const int idx = plotIndexOf(plots[i].id);
        const int maIndex = (idx >= 0 && idx < SMA_MA_COUNT) ? idx : i;
        if (maIndex < SMA_MA_COUNT) plots[i].title = smaTitle(resolveSmaMaPeriod(params, maIndex));
    }
    return plots;
}

QJsonObject normalizeSmaParams(const QJsonObject& saved) {
    QJsonObject p = overlayParams(createDefaultSmaParams(), saved);
    if (const auto len = paramNumber(saved, QStringLiteral("len"))) {
        const auto p1 = paramNumber(saved, QStringLiteral("period1"));
        if (!saved.contains("period1"_L1) || (p1 && *p1 == 5)) p.insert("period1"_L1, *len);
    }
    p.remove("len"_L1);
    p.remove("source"_L1);
    p.insert("src"_L1, resolveSmaSource(saved));
    for (int i = 0; i < SMA_MA_COUNT; ++i) {
        const auto v = paramNumber(p, smaPeriodKey(i));
        if (!v || *v < 1)
            p.insert(smaPeriodKey(i), smaDefaultPeriod(i));
        else
            p.insert(smaPeriodKey(i), *v);
    }
    return p;
}

IndicatorConfig normalizeSmaConfig(const IndicatorConfig& config) {
    IndicatorConfig out = config;
    out.params = normalizeSmaParams(config.params);

    const QList<PlotDef> defaults = createDefaultSmaPlots();
    const QList<PlotDef> saved = config.plots.value_or(QList<PlotDef>{});
    QList<PlotDef> plots;
    for (int i = 0; i < defaults.size(); ++i) {
        const PlotDef* s = findPlot(saved, defaults[i].id);
        if (!s && i < saved.size()) s = &saved[i];
        PlotDef p = s ? overlayPlot(defaults[i], *s) : defaults[i];
        p.id = defaults[i].id;
        p.type = QStringLiteral("line");
        plots.push_back(p);
    }
    out.plots = syncSmaPlotTitles(out.params, plots);

    QMap<QString, bool> vis = createDefaultSmaPlotVisibility();
    if (config.plotVisibility)
        for (auto it = config.plotVisibility->begin(); it != config.plotVisibility->end(); ++it)
            vis.insert(it.key(), it.value());
    out.plotVisibility = vis;
    return out;
}

// --- Ichimoku -------------------------------------------------------------------------------

QJsonObject createDefaultIchimokuParams() {
    return getIndicatorDef(QStringLiteral("IchimokuCloud"))->defaultParamsObject();
}

IchimokuDisplacements resolveIchimokuDisplacements(const QJsonObject& params) {
    auto atLeastOne = [&](const char* key) -> std::optional<int> {
        const auto v = paramNumber(params, QString::fromLatin1(key));
        if (v && *v >= 1) return int(std::lround(std::min(*v, 1e6)));
        return std::nullopt;
    };
    const int legacy = atLeastOne("displacement").value_or(26);
    return {atLeastOne("chikouDisplacement").value_or(legacy),
            atLeastOne("senkouDisplacement").value_or(legacy)};
}

QJsonObject normalizeIchimokuParams(const QJsonObject& saved) {
    // Values below 2 are dropped before the displacements are resolved, so that a saved
    // {displacement: 30} is not hidden by the defaults of the two newer keys.
    QJsonObject valid;
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        const auto n = paramNumber(it.value());
        const bool known = it.key() == "displacement"_L1 || it.key() == "chikouDisplacement"_L1 ||
                           it.key() == "senkouDisplacement"_L1 || it.key() == "conversionPeriods"_L1 ||
                           it.key() == "basePeriods"_L1 || it.key() == "laggingSpan2Periods"_L1;
        if (!known)
            valid.insert(it.key(), it.value());
        else if (n && *n >= 2)
            valid.insert(it.key(), *n);
    }
    QJsonObject p = overlayParams(createDefaultIchimokuParams(), valid);
    for (const char* key : kIchimokuPeriodKeys)
        p.insert(QLatin1StringView(key), std::floor(*paramNumber(p, QString::fromLatin1(key))));
    const IchimokuDisplacements d = resolveIchimokuDisplacements(valid);
    p.insert("chikouDisplacement"_L1, d.chikou);
    p.insert("senkouDisplacement"_L1, d.senkou);
    p.insert("displacement"_L1, d.senkou);
    return p;
}

IndicatorConfig normalizeIchimokuConfig(const IndicatorConfig& config) {
    IndicatorConfig out = config;
    out.params = normalizeIchimokuParams(config.params);
    QMap<QString, bool> vis = config.plotVisibility.value_or(QMap<QString, bool>{});
    for (int i = 0; i < 5; ++i)
        if (!vis.contains(QStringLiteral("plot%1").arg(i))) vis.insert(QStringLiteral("plot%1").arg(i), true);
    out.plotVisibility = vis;
    out.cloudColors = resolveIchimokuCloudColors(config.cloudColors);
    return out;
}

IchimokuCloudColors resolveIchimokuCloudColors(const std::optional<IchimokuCloudColors>& saved) {
    IchimokuCloudColors c = saved.value_or(IchimokuCloudColors{});
    if (c.bullishColor.trimmed().isEmpty())
        c.bullishColor = QString::fromLatin1(DEFAULT_ICHIMOKU_BULLISH_COLOR);
    if (c.bearishColor.trimmed().isEmpty())
        c.bearishColor = QString::fromLatin1(DEFAULT_ICHIMOKU_BEARISH_COLOR);
    if (!c.bullishVisible) c.bullishVisible = true;
    if (!c.bearishVisible) c.bearishVisible = true;
    return c;
}

bool isIchimokuCloudVisible(const IndicatorConfig& config) {
    return !config.isHidden();
}

CloudSides ichimokuCloudSides(const IndicatorConfig& config) {
    if (config.isHidden()) return {false, false};
    const IchimokuCloudColors c = resolveIchimokuCloudColors(config.cloudColors);
    if (!*c.bullishVisible && !*c.bearishVisible) return {true, true};
    return {*c.bullishVisible, *c.bearishVisible};
}

QString getIchimokuPlotTitle(const QString& plotId) {
    const int idx = plotIndexOf(plotId);
    if (idx >= 0 && idx < ichimokuTitles().size()) return ichimokuTitles()[idx];
    return plotId;
}

QList<PlotDef> mergeIchimokuPlots(const std::optional<QList<PlotDef>>& saved) {
    QList<PlotDef> plots = mergePlotDefs(saved, getIndicatorDef(QStringLiteral("IchimokuCloud"))->plots);
    for (auto& p : plots) {
        p.title = getIchimokuPlotTitle(p.id);
        p.type = QStringLiteral("line");
    }
    return plots;
}

// --- Bollinger bands ------------------------------------------------------------------------

QJsonObject normalizeBollingerParams(const QJsonObject& params) {
    QJsonObject p = params;
    const auto length = paramNumber(params, QStringLiteral("length"));
    const double len = (length && std::round(*length) != 0) ? std::round(*length) : 20;
    p.insert("length"_L1, std::max(1.0, len));
    p.insert("mult"_L1, positiveOr(params, QStringLiteral("mult"), 2, 0.001));
    p.insert("offset"_L1, std::round(paramNumber(params, QStringLiteral("offset")).value_or(0)));
    p.insert("symbolMode"_L1,
             paramText(params, QStringLiteral("symbolMode")) == "other"_L1 ? "other"_L1 : "main"_L1);
    p.insert("refSymbol"_L1, paramText(params, QStringLiteral("refSymbol")).trimmed().toUpper());
    p.insert("src"_L1, "close"_L1);
    p.insert("maType"_L1, "SMA"_L1);
    return p;
}

HlinesBackground resolveBbBandBackground(const std::optional<HlinesBackground>& saved) {
    HlinesBackground b = saved.value_or(HlinesBackground{});
    if (b.color.trimmed().isEmpty()) b.color = QString::fromLatin1(DEFAULT_BB_BAND_BACKGROUND);
    return b;
}

QList<PlotDef> mergeBbPlots(const std::optional<QList<PlotDef>>& saved) {
    return mergePlotDefs(saved, getIndicatorDef(QStringLiteral("BollingerBands"))->plots);
}

// --- other normalisers ------------------------------------------------------------------------

QJsonObject normalizeCciParams(const QJsonObject& params) {
    QJsonObject p = params;
    p.insert("maType"_L1, signalTypeOf(params, true));
    QString src = paramText(params, QStringLiteral("src")).trimmed();
    if (src.isEmpty()) src = QStringLiteral("hlc3");
    const double length = positiveOr(params, QStringLiteral("length"), 13, 1);
    const double maLength = positiveOr(params, QStringLiteral("maLength"), 10, 1);
    // Instances saved before the hlc3 default carry exactly the old default combination.
    if (src == "close"_L1 && length == 13 && maLength == 10 && p.value("maType"_L1).toString() == "SMA"_L1)
        src = QStringLiteral("hlc3");
    p.insert("src"_L1, src);
    p.insert("length"_L1, length);
    p.insert("maLength"_L1, maLength);
    return p;
}

QJsonObject normalizeObvParams(const QJsonObject& params) {
    QJsonObject p = params;
    p.insert("maType"_L1, signalTypeOf(params, false));
    p.insert("maLength"_L1, std::max(1.0, paramNumber(params, QStringLiteral("maLength")).value_or(9)));
    return p;
}

QJsonObject normalizeDmiParams(const QJsonObject& params) {
    QJsonObject p = params;
    auto di = paramNumber(params, QStringLiteral("diLength"));
    if (!di) di = paramNumber(params, QStringLiteral("length"));
    p.insert("diLength"_L1, std::max(1.0, di.value_or(14)));
    p.insert("adxSmoothing"_L1,
             std::max(1.0, paramNumber(params, QStringLiteral("adxSmoothing")).value_or(14)));
    return p;
}

QJsonObject normalizePsychologicalParams(const QJsonObject& params, const QString& type) {
    QJsonObject p = params;
    const double fallback = type == "Psychological"_L1 ? 12 : 10;
    p.insert("length"_L1, positiveOr(params, QStringLiteral("length"), fallback, 1));
    return p;
}

// --- plot looks ----------------------------------------------------------------------------

QList<PlotDef> mergePlotDefs(const std::optional<QList<PlotDef>>& saved, const QList<PlotDef>& catalogue) {
    if (catalogue.isEmpty()) return saved.value_or(QList<PlotDef>{});
    QList<PlotDef> out;
    out.reserve(catalogue.size());
    for (const auto& c : catalogue) {
        const PlotDef* s = saved ? findPlot(*saved, c.id) : nullptr;
        PlotDef p = s ? overlayPlot(c, *s) : c;
        p.id = c.id;
        p.title = c.title;
        out.push_back(std::move(p));
    }
    return out;
}

QList<PlotDef> mergePlotDefsFromSavedVisual(const std::optional<QList<PlotDef>>& saved,
                                            const QList<PlotDef>& catalogue, const QString& type) {
    QList<PlotDef> out = mergePlotDefs(saved, catalogue);
    if (type == "IchimokuCloud"_L1)
        for (auto& p : out)
            p.type = QStringLiteral("line");
    return out;
}

// --- completion ---------------------------------------------------------------------------

QJsonObject prepareIndicatorParams(const QString& type, const QJsonObject& params) {
    if (type == "SMA"_L1) {
        QJsonObject p = normalizeSmaParams(params);
        for (int i = 0; i < SMA_MA_COUNT; ++i)
            p.insert(smaPeriodKey(i), resolveSmaMaPeriod(p, i));
        return p;
    }
    if (type == "IchimokuCloud"_L1) return normalizeIchimokuParams(params);
    const IndicatorDef* def = getIndicatorDef(type);
    if (!def) return params;
    // The normalisers see the saved values before the defaults fill in, so that an older key
    // (DMI `length`) is not hidden by the default of its newer name; each sets every key it
    // owns, so the defaults only fill the rest.
    QJsonObject p = params;
    if (type == "OBV"_L1)
        p = normalizeObvParams(p);
    else if (type == "CCI"_L1)
        p = normalizeCciParams(p);
    else if (type == "Psychological"_L1 || type == "NewPsychological"_L1 || type == "InvestPsychological"_L1)
        p = normalizePsychologicalParams(p, type);
    else if (type == "BollingerBands"_L1)
        p = normalizeBollingerParams(p);
    else if (type == "DMI"_L1)
        p = normalizeDmiParams(p);
    return overlayParams(def->defaultParamsObject(), p);
}

IndicatorConfig enrichIndicatorConfig(const IndicatorConfig& config) {
    const IndicatorDef* def = getIndicatorDef(config.type);
    if (!def) return config;

    // The SMA and Ichimoku normalisers overlay the defaults themselves; overlaying them
    // first would hide the older keys they migrate (`source`, a lone `displacement`).
    if (config.type == "SMA"_L1) return normalizeSmaConfig(config);
    if (config.type == "IchimokuCloud"_L1) {
        IndicatorConfig c = config;
        c.plots = mergeIchimokuPlots(config.plots);
        return normalizeIchimokuConfig(c);
    }

    IndicatorConfig out = config;
    out.params = prepareIndicatorParams(config.type, config.params);
    QList<PlotDef> plots = config.type == "BollingerBands"_L1 ? mergeBbPlots(config.plots)
                                                              : mergePlotDefs(config.plots, def->plots);

    QMap<QString, bool> vis = config.plotVisibility.value_or(QMap<QString, bool>{});
    for (const auto& p : plots)
        if (!vis.contains(p.id)) vis.insert(p.id, true);

    const bool isObv = config.type == "OBV"_L1;
    if (isObv || config.type == "CCI"_L1 || config.type == "RSI"_L1 || config.type == "TRIX"_L1) {
        // Signal lines are always drawn as lines; a translucent colour saved below the
        // visible threshold is repaired here so that the saved look heals on the next save.
        for (auto& p : plots) {
            if (!isObv && p.id != "plot1"_L1) continue;
            const PlotDef* cat = findPlot(def->plots, p.id);
            const PlotDef* saved = config.plots ? findPlot(*config.plots, p.id) : nullptr;
            p.type = QStringLiteral("line");
            const int width = (saved && saved->lineWidth) ? *saved->lineWidth
                              : (cat && cat->lineWidth)   ? *cat->lineWidth
                                                          : 1;
            p.lineWidth = std::max(1, width);
            p.lineStyle = (saved && saved->lineStyle && !saved->lineStyle->isEmpty()) ? *saved->lineStyle
                          : (cat && cat->lineStyle)                                   ? *cat->lineStyle
                                                    : QStringLiteral("solid");
            p.color = repairPlotColor(saved ? saved->color : QString(), cat ? cat->color : QString());
        }
        if (isObv) {
            vis.insert(QStringLiteral("plot0"), true);
            vis.insert(QStringLiteral("plot1"), true);
        } else if ((config.type == "CCI"_L1 || config.type == "RSI"_L1) &&
                   out.params.value("maType"_L1).toString() == "None"_L1) {
            vis.insert(QStringLiteral("plot1"), false);
        }
    }
    out.plots = plots;
    out.plotVisibility = vis;
    out.hlines = normalizeHLines(config.hlines, config.type, def->hlines);
    if (config.type == "BollingerBands"_L1)
        out.bandBackground = resolveBbBandBackground(config.bandBackground);
    return out;
}

} // namespace kx::indicators
