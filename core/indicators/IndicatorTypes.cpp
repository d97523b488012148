#include "core/indicators/IndicatorTypes.h"

#include <QJsonArray>
#include <cmath>

namespace kx::indicators {

namespace {

using namespace Qt::StringLiterals;

struct CategoryName {
    IndicatorCategory category;
    const char* key;
};

constexpr CategoryName kCategoryNames[] = {
    {IndicatorCategory::MovingAverages, "Moving Averages"},
    {IndicatorCategory::ChannelsBands, "Channels & Bands"},
    {IndicatorCategory::Oscillators, "Oscillators"},
    {IndicatorCategory::Momentum, "Momentum"},
    {IndicatorCategory::Trend, "Trend"},
    {IndicatorCategory::Volatility, "Volatility"},
    {IndicatorCategory::Volume, "Volume"},
    {IndicatorCategory::CandlestickPatterns, "Candlestick Patterns"},
};

// Reads the keys a struct knows and returns the rest, so callers can keep them.
QJsonObject remainder(const QJsonObject& o, std::initializer_list<QLatin1StringView> known) {
    QJsonObject rest = o;
    for (auto k : known)
        rest.remove(k);
    return rest;
}

QString textOrEmpty(const QJsonObject& o, QLatin1StringView key) {
    const auto v = o.value(key);
    return v.isString() ? v.toString() : QString();
}

std::optional<QString> optText(const QJsonObject& o, QLatin1StringView key) {
    const auto v = o.value(key);
    if (v.isString()) return v.toString();
    return std::nullopt;
}

std::optional<bool> optBool(const QJsonObject& o, QLatin1StringView key) {
    const auto v = o.value(key);
    if (v.isBool()) return v.toBool();
    return std::nullopt;
}

std::optional<int> optInt(const QJsonObject& o, QLatin1StringView key) {
    if (auto n = paramNumber(o.value(key))) return int(std::lround(*n));
    return std::nullopt;
}

std::optional<QMap<QString, bool>> optFlagMap(const QJsonObject& o, QLatin1StringView key) {
    const auto v = o.value(key);
    if (!v.isObject()) return std::nullopt;
    QMap<QString, bool> out;
    const auto obj = v.toObject();
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (it.value().isBool()) out.insert(it.key(), it.value().toBool());
    return out;
}

QJsonObject flagMapToJson(const QMap<QString, bool>& m) {
    QJsonObject o;
    for (auto it = m.begin(); it != m.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

void putText(QJsonObject& o, QLatin1StringView key, const QString& v) {
    if (!v.isEmpty()) o.insert(key, v);
}

template <typename T> void putOpt(QJsonObject& o, QLatin1StringView key, const std::optional<T>& v) {
    if (v) o.insert(key, *v);
}

} // namespace

QString categoryKey(IndicatorCategory category) {
    for (const auto& c : kCategoryNames)
        if (c.category == category) return QString::fromLatin1(c.key);
    return {};
}

std::optional<IndicatorCategory> categoryFromKey(const QString& key) {
    for (const auto& c : kCategoryNames)
        if (key == QLatin1StringView(c.key)) return c.category;
    return std::nullopt;
}

const QList<IndicatorCategory>& allCategories() {
    static const QList<IndicatorCategory> all = [] {
        QList<IndicatorCategory> l;
        for (const auto& c : kCategoryNames)
            l.push_back(c.category);
        return l;
    }();
    return all;
}

// --- PlotDef ---------------------------------------------------------------------------

PlotDef PlotDef::fromJson(const QJsonObject& o) {
    PlotDef p;
    p.id = textOrEmpty(o, "id"_L1);
    p.title = textOrEmpty(o, "title"_L1);
    p.color = textOrEmpty(o, "color"_L1);
    p.type = textOrEmpty(o, "type"_L1);
    p.lineWidth = optInt(o, "lineWidth"_L1);
    p.lineStyle = optText(o, "lineStyle"_L1);
    p.histogramUpColor = textOrEmpty(o, "histogramUpColor"_L1);
    p.histogramDownColor = textOrEmpty(o, "histogramDownColor"_L1);
    p.extra = remainder(o, {"id"_L1, "title"_L1, "color"_L1, "type"_L1, "lineWidth"_L1, "lineStyle"_L1,
                            "histogramUpColor"_L1, "histogramDownColor"_L1});
    return p;
}

QJsonObject PlotDef::toJson() const {
    QJsonObject o = extra;
    o.insert("id"_L1, id);
    putText(o, "title"_L1, title);
    putText(o, "color"_L1, color);
    putText(o, "type"_L1, type);
    putOpt(o, "lineWidth"_L1, lineWidth);
    putOpt(o, "lineStyle"_L1, lineStyle);
    putText(o, "histogramUpColor"_L1, histogramUpColor);
    putText(o, "histogramDownColor"_L1, histogramDownColor);
    return o;
}

// --- HLineDef --------------------------------------------------------------------------

HLineDef HLineDef::fromJson(const QJsonObject& o) {
    HLineDef h;
    h.price = paramNumber(o.value("price"_L1)).value_or(0.0);
    h.color = textOrEmpty(o, "color"_L1);
    h.label = optText(o, "label"_L1);
    h.visible = optBool(o, "visible"_L1);
    h.lineStyle = optText(o, "lineStyle"_L1);
    h.lineWidth = optInt(o, "lineWidth"_L1);
    h.extra =
        remainder(o, {"price"_L1, "color"_L1, "label"_L1, "visible"_L1, "lineStyle"_L1, "lineWidth"_L1});
    return h;
}

QJsonObject HLineDef::toJson() const {
    QJsonObject o = extra;
    o.insert("price"_L1, price);
    putText(o, "color"_L1, color);
    putOpt(o, "label"_L1, label);
    putOpt(o, "visible"_L1, visible);
    putOpt(o, "lineStyle"_L1, lineStyle);
    putOpt(o, "lineWidth"_L1, lineWidth);
    return o;
}

// --- backgrounds and cloud colours -----------------------------------------------------

HlinesBackground HlinesBackground::fromJson(const QJsonObject& o) {
    HlinesBackground b;
    b.visible = optBool(o, "visible"_L1).value_or(true);
    b.color = textOrEmpty(o, "color"_L1);
    b.extra = remainder(o, {"visible"_L1, "color"_L1});
    return b;
}

QJsonObject HlinesBackground::toJson() const {
    QJsonObject o = extra;
    o.insert("visible"_L1, visible);
    putText(o, "color"_L1, color);
    return o;
}

IchimokuCloudColors IchimokuCloudColors::fromJson(const QJsonObject& o) {
    IchimokuCloudColors c;
    c.bullishColor = textOrEmpty(o, "bullishColor"_L1);
    c.bearishColor = textOrEmpty(o, "bearishColor"_L1);
    c.bullishVisible = optBool(o, "bullishVisible"_L1);
    c.bearishVisible = optBool(o, "bearishVisible"_L1);
    c.extra = remainder(o, {"bullishColor"_L1, "bearishColor"_L1, "bullishVisible"_L1, "bearishVisible"_L1});
    return c;
}

QJsonObject IchimokuCloudColors::toJson() const {
    QJsonObject o = extra;
    putText(o, "bullishColor"_L1, bullishColor);
    putText(o, "bearishColor"_L1, bearishColor);
    putOpt(o, "bullishVisible"_L1, bullishVisible);
    putOpt(o, "bearishVisible"_L1, bearishVisible);
    return o;
}

// --- IndicatorDef ----------------------------------------------------------------------

QJsonObject IndicatorDef::defaultParamsObject() const {
    QJsonObject o;
    for (const auto& p : defaultParams)
        o.insert(p.key, p.value);
    return o;
}

std::optional<QJsonValue> IndicatorDef::defaultParam(const QString& key) const {
    for (const auto& p : defaultParams)
        if (p.key == key) return p.value;
    return std::nullopt;
}

// --- IndicatorConfig -------------------------------------------------------------------

bool IndicatorConfig::isPlotVisible(const QString& plotId) const {
    if (!plotVisibility) return true;
    return plotVisibility->value(plotId, true);
}

IndicatorConfig IndicatorConfig::fromJson(const QJsonObject& o) {
    IndicatorConfig c;
    c.id = textOrEmpty(o, "id"_L1);
    c.type = textOrEmpty(o, "type"_L1);
    c.params = o.value("params"_L1).toObject();
    if (const auto v = o.value("plots"_L1); v.isArray()) {
        QList<PlotDef> plots;
        for (const auto& p : v.toArray())
            if (p.isObject()) plots.push_back(PlotDef::fromJson(p.toObject()));
        c.plots = plots;
    }
    if (const auto v = o.value("hlines"_L1); v.isArray()) {
        QList<HLineDef> lines;
        for (const auto& h : v.toArray())
            if (h.isObject()) lines.push_back(HLineDef::fromJson(h.toObject()));
        c.hlines = lines;
    }
    c.hidden = optBool(o, "hidden"_L1);
    c.plotVisibility = optFlagMap(o, "plotVisibility"_L1);
    if (const auto v = o.value("cloudColors"_L1); v.isObject())
        c.cloudColors = IchimokuCloudColors::fromJson(v.toObject());
    if (const auto v = o.value("hlinesBackground"_L1); v.isObject())
        c.hlinesBackground = HlinesBackground::fromJson(v.toObject());
    if (const auto v = o.value("bandBackground"_L1); v.isObject())
        c.bandBackground = HlinesBackground::fromJson(v.toObject());
    c.lastValueVisible = optBool(o, "lastValueVisible"_L1);
    c.timeframeVisibility = optFlagMap(o, "timeframeVisibility"_L1);
    c.mergedWith = optText(o, "mergedWith"_L1);
    c.extra = remainder(o, {"id"_L1, "type"_L1, "params"_L1, "plots"_L1, "hlines"_L1, "hidden"_L1,
                            "plotVisibility"_L1, "cloudColors"_L1, "hlinesBackground"_L1, "bandBackground"_L1,
                            "lastValueVisible"_L1, "timeframeVisibility"_L1, "mergedWith"_L1});
    return c;
}

QJsonObject IndicatorConfig::toJson() const {
    QJsonObject o = extra;
    o.insert("id"_L1, id);
    o.insert("type"_L1, type);
    o.insert("params"_L1, params);
    if (plots) {
        QJsonArray a;
        for (const auto& p : *plots)
            a.append(p.toJson());
        o.insert("plots"_L1, a);
    }
    if (hlines) {
        QJsonArray a;
        for (const auto& h : *hlines)
            a.append(h.toJson());
        o.insert("hlines"_L1, a);
    }
    putOpt(o, "hidden"_L1, hidden);
    if (plotVisibility) o.insert("plotVisibility"_L1, flagMapToJson(*plotVisibility));
    if (cloudColors) o.insert("cloudColors"_L1, cloudColors->toJson());
    if (hlinesBackground) o.insert("hlinesBackground"_L1, hlinesBackground->toJson());
    if (bandBackground) o.insert("bandBackground"_L1, bandBackground->toJson());
    putOpt(o, "lastValueVisible"_L1, lastValueVisible);
    if (timeframeVisibility) o.insert("timeframeVisibility"_L1, flagMapToJson(*timeframeVisibility));
    putOpt(o, "mergedWith"_L1, mergedWith);
    return o;
}

// --- IndicatorResult -------------------------------------------------------------------

void IndicatorResult::insert(const QString& id, PlotData data) {
    if (auto* existing = value(id)) {
        *existing = std::move(data);
        return;
    }
    entries.push_back({id, std::move(data)});
}

const PlotData* IndicatorResult::value(const QString& id) const {
    for (const auto& e : entries)
        if (e.id == id) return &e.data;
    return nullptr;
}

PlotData* IndicatorResult::value(const QString& id) {
    for (auto& e : entries)
        if (e.id == id) return &e.data;
    return nullptr;
}

QStringList IndicatorResult::ids() const {
    QStringList out;
    for (const auto& e : entries)
        out.push_back(e.id);
    return out;
}

// --- parameter helpers -----------------------------------------------------------------

std::optional<double> paramNumber(const QJsonValue& v) {
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::isfinite(d)) return d;
        return std::nullopt;
    }
    if (v.isString()) {
        const QString s = v.toString().trimmed();
        if (s.isEmpty()) return std::nullopt;
        bool ok = false;
        const double d = s.toDouble(&ok);
        if (ok && std::isfinite(d)) return d;
    }
    return std::nullopt;
}

std::optional<double> paramNumber(const QJsonObject& params, const QString& key) {
    return paramNumber(params.value(key));
}

QString paramText(const QJsonObject& params, const QString& key) {
    const auto v = params.value(key);
    return v.isString() ? v.toString() : QString();
}

QJsonObject overlayParams(const QJsonObject& base, const QJsonObject& overlay) {
    QJsonObject out = base;
    for (auto it = overlay.begin(); it != overlay.end(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

} // namespace kx::indicators
