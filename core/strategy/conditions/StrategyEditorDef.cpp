#include "core/strategy/conditions/StrategyEditorDef.h"

#include "core/indicators/HLineRoles.h"
#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorRegistry.h"

#include <QJsonArray>
#include <algorithm>
#include <cmath>

namespace kx::strategy {

namespace {

using namespace Qt::StringLiterals;
using kx::indicators::HLineDef;
using kx::indicators::paramNumber;

struct ThreshSource {
    const char* key;
    const char* catalogueType; // nullptr: fallback only
    HlThresh fallback;
};

// The fourteen keys with threshold roles, with the catalogue type whose lines feed them.
const ThreshSource kThreshSources[] = {
    {"RSI", "RSI", {70, 50, 30}},
    {"STOCHASTIC", "Stochastic", {80, 50, 20}},
    {"CCI", "CCI", {100, 0, -100}},
    {"WILLIAMS_R", "WilliamsPercentRange", {-20, -50, -80}},
    {"BWI", nullptr, {80, 50, 20}},
    {"VR", "VR", {200, 100, 50}},
    {"PSYCHOLOGICAL", "Psychological", {75, 50, 25}},
    {"NEW_PSYCHOLOGICAL", "NewPsychological", {50, 0, -50}},
    {"INVEST_PSYCHOLOGICAL", "InvestPsychological", {75, 50, 25}},
    {"MACD", "MACD", {std::nullopt, 0, std::nullopt}},
    {"ADX", "ADX", {40, 25, 20}},
    {"DMI", "DMI", {30, 20, 10}},
    {"TRIX", "TRIX", {std::nullopt, 0, std::nullopt}},
    {"VOLUME_OSC", "VolumeOscillator", {std::nullopt, 0, std::nullopt}},
};

// A positive period read from a parameter (floored, as the kernels read periods).
void readPeriod(const QJsonObject& params, const char* key, int& into) {
    const auto v = paramNumber(params, QLatin1StringView(key));
    if (v && *v >= 1) into = int(std::floor(std::min(*v, 1e6)));
}

// The user's lines of a catalogue type, else the catalogue's.
QList<HLineDef> linesOf(const IndicatorSettingsDocs& docs, const QString& type) {
    const QJsonValue look = docs.visual.value(type);
    if (look.isObject() && look.toObject().value("hlines"_L1).isArray()) {
        QList<HLineDef> out;
        for (const QJsonValue& v : look.toObject().value("hlines"_L1).toArray()) {
            if (!v.isObject() || !paramNumber(v.toObject().value("price"_L1))) continue;
            out.push_back(HLineDef::fromJson(v.toObject()));
        }
        return out;
    }
    const auto* def = kx::indicators::getIndicatorDef(type);
    return def ? def->hlines : QList<HLineDef>{};
}

// Over, middle and under from lines labelled by role, or by their price among the others.
HlThresh rolesOf(const QList<HLineDef>& lines, HlThresh fallback) {
    static const QString over = QString::fromUtf8(kx::indicators::HLINE_OVER);
    static const QString middle = QString::fromUtf8(kx::indicators::HLINE_MIDDLE);
    static const QString under = QString::fromUtf8(kx::indicators::HLINE_UNDER);
    QList<double> prices;
    for (const auto& l : lines)
        prices.push_back(l.price);
    bool overFound = false, midFound = false, underFound = false;
    for (const auto& l : lines) {
        QString role = l.label ? kx::indicators::canonicalHLineLabel(l.label->trimmed()) : QString();
        if (role != over && role != middle && role != under) role = kx::indicators::getHLineLabel(l.price, prices);
        if (role == over && !overFound) {
            fallback.over = l.price;
            overFound = true;
        } else if (role == middle && !midFound) {
            fallback.mid = l.price;
            midFound = true;
        } else if (role == under && !underFound) {
            fallback.under = l.price;
            underFound = true;
        }
    }
    return fallback;
}

} // namespace

IndicatorSettingsDocs overlayIndicatorParams(const IndicatorSettingsDocs& docs,
                                             const QJsonObject& requestParams) {
    IndicatorSettingsDocs out = docs;
    for (auto it = requestParams.begin(); it != requestParams.end(); ++it) {
        if (!it.value().isObject()) continue;
        out.params.insert(it.key(), kx::indicators::overlayParams(docs.params.value(it.key()).toObject(),
                                                                  it.value().toObject()));
    }
    return out;
}

QJsonObject effectiveIndicatorParams(const IndicatorSettingsDocs& docs, const QString& type) {
    return kx::indicators::prepareIndicatorParams(type, docs.params.value(type).toObject());
}

const StrategyEditorDef& DEF_DEFAULTS() {
    static const StrategyEditorDef def = [] {
        StrategyEditorDef d;
        for (const auto& s : kThreshSources)
            d.hlThresh.insert(QLatin1StringView(s.key), s.fallback);
        return d;
    }();
    return def;
}

StrategyEditorDef buildStrategyEditorDef() {
    return DEF_DEFAULTS();
}

StrategyEditorDef buildStrategyEditorDefFromSettings(const IndicatorSettingsDocs& docs) {
    StrategyEditorDef d = DEF_DEFAULTS();
    auto params = [&](const char* type) { return effectiveIndicatorParams(docs, QLatin1StringView(type)); };

    readPeriod(params("RSI"), "length", d.rsiPeriod);
    const QJsonObject macd = params("MACD");
    readPeriod(macd, "fastLength", d.macdFast);
    readPeriod(macd, "slowLength", d.macdSlow);
    readPeriod(macd, "signalLength", d.macdSignal);
    readPeriod(params("CCI"), "length", d.cciPeriod);
    const QJsonObject stoch = params("Stochastic");
    readPeriod(stoch, "kLength", d.stochK);
    readPeriod(stoch, "dSmoothing", d.stochD);
    readPeriod(params("ADX"), "adxSmoothing", d.adxPeriod);
    const QJsonObject trix = params("TRIX");
    readPeriod(trix, "length", d.trixPeriod);
    readPeriod(trix, "signalLength", d.trixSignal);
    const QJsonObject dmi = params("DMI");
    if (paramNumber(dmi, QStringLiteral("diLength")))
        readPeriod(dmi, "diLength", d.dmiPeriod);
    else
        readPeriod(dmi, "length", d.dmiPeriod);
    const QJsonObject obv = params("OBV");
    readPeriod(obv, "maLength", d.obvPeriod);
    readPeriod(obv, "maLength", d.obvSignal);
    const QJsonObject bb = params("BollingerBands");
    readPeriod(bb, "length", d.bbPeriod);
    if (const auto m = paramNumber(bb, QStringLiteral("mult"))) d.bbStdDev = *m;
    const QJsonObject ich = params("IchimokuCloud");
    readPeriod(ich, "conversionPeriods", d.ichTenkan);
    readPeriod(ich, "basePeriods", d.ichKijun);
    readPeriod(ich, "laggingSpan2Periods", d.ichSenkouB);
    readPeriod(params("Psychological"), "length", d.psyPeriod);
    readPeriod(params("NewPsychological"), "length", d.newPsy);
    readPeriod(params("InvestPsychological"), "length", d.investPsy);
    readPeriod(params("WilliamsPercentRange"), "length", d.williamsR);
    readPeriod(params("VR"), "length", d.vrPeriod);
    const QJsonObject vo = params("VolumeOscillator");
    readPeriod(vo, "shortLength", d.volOscShort);
    readPeriod(vo, "longLength", d.volOscLong);
    const QJsonObject disp = params("Disparity");
    readPeriod(disp, "ultraLength", d.dispUltra);
    readPeriod(disp, "shortLength", d.dispShort);
    readPeriod(disp, "midLength", d.dispMid);
    readPeriod(disp, "longLength", d.dispLong);

    d.smaParams = params("SMA");
    QList<int> slotPeriods;
    for (int i = 1; i <= kx::indicators::SMA_MA_COUNT; ++i) {
        const auto v = paramNumber(d.smaParams, QStringLiteral("period%1").arg(i));
        if (v && *v > 0) slotPeriods.push_back(int(std::floor(std::max(1.0, std::min(*v, 1e6)))));
    }
    if (slotPeriods.size() >= 2) d.maLines = slotPeriods;

    for (const auto& s : kThreshSources) {
        if (!s.catalogueType) continue;
        d.hlThresh.insert(QLatin1StringView(s.key),
                          rolesOf(linesOf(docs, QLatin1StringView(s.catalogueType)), s.fallback));
    }
    return d;
}

QString hlThreshCatalogueType(const QString& key) {
    for (const auto& s : kThreshSources)
        if (key == QLatin1StringView(s.key))
            return s.catalogueType ? QString::fromLatin1(s.catalogueType) : QString();
    return {};
}

int getIndicatorPrimaryPeriod(const QString& key, const StrategyEditorDef& d) {
    static const QMap<QString, int StrategyEditorDef::*> fields = {
        {u"RSI"_s, &StrategyEditorDef::rsiPeriod},
        {u"CCI"_s, &StrategyEditorDef::cciPeriod},
        {u"ADX"_s, &StrategyEditorDef::adxPeriod},
        {u"WILLIAMS_R"_s, &StrategyEditorDef::williamsR},
        {u"TRIX"_s, &StrategyEditorDef::trixPeriod},
        {u"VR"_s, &StrategyEditorDef::vrPeriod},
        {u"BWI"_s, &StrategyEditorDef::bwiPeriod},
        {u"OBV"_s, &StrategyEditorDef::obvPeriod},
        {u"MACD"_s, &StrategyEditorDef::macdFast},
        {u"STOCHASTIC"_s, &StrategyEditorDef::stochK},
        {u"DMI"_s, &StrategyEditorDef::dmiPeriod},
        {u"VOLUME_OSC"_s, &StrategyEditorDef::volOscShort},
        {u"DISPARITY"_s, &StrategyEditorDef::dispShort},
        {u"PSYCHOLOGICAL"_s, &StrategyEditorDef::psyPeriod},
        {u"NEW_PSYCHOLOGICAL"_s, &StrategyEditorDef::newPsy},
        {u"INVEST_PSYCHOLOGICAL"_s, &StrategyEditorDef::investPsy},
        {u"BOLLINGER"_s, &StrategyEditorDef::bbPeriod},
        {u"ICHIMOKU"_s, &StrategyEditorDef::ichTenkan},
    };
    if (const auto it = fields.find(key); it != fields.end()) return d.*(it.value());
    if (key == "MA"_L1 || key == "EMA"_L1) return d.maLines.isEmpty() ? 5 : d.maLines.first();
    if (key == "NEW_HIGH"_L1 || key == "NEW_LOW"_L1) return 9;
    return 14;
}

QString formatConditionNumber(double value) {
    if (!std::isfinite(value)) return QString();
    if (value == std::floor(value) && std::fabs(value) < 1e15) return QString::number(qint64(value));
    return QString::number(value, 'g', 12);
}

QString formatIndicatorPeriodLabel(const QString& key, const StrategyEditorDef& d) {
    auto n = [](int v) { return QString::number(v); };
    auto joined = [&](const QList<int>& values) {
        QStringList parts;
        for (int v : values)
            parts.push_back(n(v));
        return parts.join(u'/');
    };
    if (key == "TRIX"_L1) return joined({d.trixPeriod, d.trixSignal});
    if (key == "OBV"_L1)
        return d.obvPeriod == d.obvSignal ? n(d.obvSignal) : joined({d.obvPeriod, d.obvSignal});
    if (key == "MACD"_L1) return joined({d.macdFast, d.macdSlow, d.macdSignal});
    if (key == "STOCHASTIC"_L1) return joined({d.stochK, d.stochD});
    if (key == "VOLUME_OSC"_L1) return joined({d.volOscShort, d.volOscLong});
    if (key == "DISPARITY"_L1) return joined({d.dispUltra, d.dispShort, d.dispMid, d.dispLong});
    if (key == "MA"_L1) return joined(d.maLines);
    if (key == "EMA"_L1) return joined(d.maLines.mid(0, 4));
    if (key == "BOLLINGER"_L1) return n(d.bbPeriod) + u"(σ"_s + formatConditionNumber(d.bbStdDev) + u')';
    if (key == "ICHIMOKU"_L1) return joined({d.ichTenkan, d.ichKijun, d.ichSenkouB});
    if (key == "NEW_HIGH"_L1 || key == "NEW_LOW"_L1) return u"9"_s;
    static const QStringList single = {
        u"RSI"_s, u"CCI"_s, u"ADX"_s,           u"WILLIAMS_R"_s,        u"VR"_s,
        u"BWI"_s, u"DMI"_s, u"PSYCHOLOGICAL"_s, u"NEW_PSYCHOLOGICAL"_s, u"INVEST_PSYCHOLOGICAL"_s};
    if (single.contains(key)) return n(getIndicatorPrimaryPeriod(key, d));
    return {};
}

} // namespace kx::strategy
