#pragma once
// The indicator model shared by the chart, the indicator settings and the strategy
// projection: catalogue rows (IndicatorDef), plot and horizontal-line looks, and the
// per-chart instance (IndicatorConfig) with its JSON form.
//
// Saved looks are merged field by field with the catalogue, so every field a user may
// leave out is optional here; an empty colour text means "not set". JSON reading keeps
// fields this version does not know (`extra`) and writes them back unchanged, so an
// instance saved by a newer client survives a round trip through an older one.

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace kx::indicators {

enum class IndicatorCategory {
    MovingAverages,
    ChannelsBands,
    Oscillators,
    Momentum,
    Trend,
    Volatility,
    Volume,
    CandlestickPatterns,
};

// "Moving Averages", "Channels & Bands", "Oscillators", "Momentum", "Trend", "Volatility",
// "Volume", "Candlestick Patterns".
QString categoryKey(IndicatorCategory category);
std::optional<IndicatorCategory> categoryFromKey(const QString& key);
// Every category in catalogue order.
const QList<IndicatorCategory>& allCategories();

// One series an indicator draws.
struct PlotDef {
    QString id;                   // "plot0", "plot1", … in catalogue order; key of the series in a result
    QString title;                // legend and settings title
    QString color;                // "#RRGGBB" or "#RRGGBBAA"; empty = not set
    QString type;                 // "line" | "histogram" | "area" | "scatter"; empty = not set
    std::optional<int> lineWidth; // 1–4
    std::optional<QString> lineStyle; // "solid" | "dashed" | "dotted"; present-but-empty counts as set
    QString histogramUpColor;         // histogram only; empty = not set
    QString histogramDownColor;       // histogram only; empty = not set
    QJsonObject extra;                // unknown fields, kept

    static PlotDef fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    friend bool operator==(const PlotDef&, const PlotDef&) = default;
};

// One horizontal reference line of a pane indicator.
struct HLineDef {
    double price = 0; // in the indicator's units
    QString color;
    std::optional<QString> label;     // role name "과열선" | "중앙선" | "침체선" (or an older alias)
    std::optional<bool> visible;      // false hides; default shown
    std::optional<QString> lineStyle; // default "dashed"
    std::optional<int> lineWidth;     // 1–4, default 1
    QJsonObject extra;

    bool isVisible() const { return visible.value_or(true); }
    static HLineDef fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    friend bool operator==(const HLineDef&, const HLineDef&) = default;
};

struct HlinesBackground {
    bool visible = true;
    QString color; // "#RRGGBBAA"
    QJsonObject extra;

    static HlinesBackground fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    friend bool operator==(const HlinesBackground&, const HlinesBackground&) = default;
};

struct IchimokuCloudColors {
    QString bullishColor; // span 1 above span 2
    QString bearishColor; // span 1 below span 2
    std::optional<bool> bullishVisible;
    std::optional<bool> bearishVisible;
    QJsonObject extra;

    static IchimokuCloudColors fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    friend bool operator==(const IchimokuCloudColors&, const IchimokuCloudColors&) = default;
};

// One parameter of a catalogue row with its default, in the row's order (settings screens
// lay parameters out in this order).
struct ParamDefault {
    QString key;
    QJsonValue value; // number, text or switch
};

// One row of the catalogue.
struct IndicatorDef {
    QString type; // unique key; also the key of the user's settings for the type
    QString name; // English
    QString koreanName;
    QString shortName;
    IndicatorCategory category = IndicatorCategory::MovingAverages;
    bool overlay = false; // true: drawn over the candles; false: own pane
    QList<ParamDefault> defaultParams;
    QList<PlotDef> plots; // empty for marker-only types
    QList<HLineDef> hlines;
    bool returnsMarkers = false;
    QString description; // Korean one-liner, searched by the indicator list filter

    QJsonObject defaultParamsObject() const;
    std::optional<QJsonValue> defaultParam(const QString& key) const;
};

// One indicator on a chart (also the form of the user's global defaults per type).
struct IndicatorConfig {
    QString id;
    QString type;
    QJsonObject params; // missing keys take the catalogue defaults
    std::optional<QList<PlotDef>> plots;
    std::optional<QList<HLineDef>> hlines; // an empty list means "the user removed every line"
    std::optional<bool> hidden;
    std::optional<QMap<QString, bool>> plotVisibility; // plot id → shown
    std::optional<IchimokuCloudColors> cloudColors;
    std::optional<HlinesBackground> hlinesBackground;
    std::optional<HlinesBackground> bandBackground;
    std::optional<bool> lastValueVisible;
    std::optional<QMap<QString, bool>> timeframeVisibility; // timeframe code → shown
    std::optional<QString> mergedWith;
    QJsonObject extra;

    bool isHidden() const { return hidden.value_or(false); }
    bool isPlotVisible(const QString& plotId) const;

    static IndicatorConfig fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    friend bool operator==(const IndicatorConfig&, const IndicatorConfig&) = default;
};

// --- computation results ---------------------------------------------------------------

// One computed value; NaN where no value exists yet. `color` (optional) overrides the
// plot colour for this point.
struct PlotPoint {
    qint64 time = 0; // seconds, as OHLCVBar::time
    double value = 0;
    QString color;
    friend bool operator==(const PlotPoint&, const PlotPoint&) = default;
};
using PlotData = QList<PlotPoint>;

// Plot id → points, in the plot order of the computation.
struct IndicatorResult {
    struct Entry {
        QString id;
        PlotData data;
    };
    QList<Entry> entries;

    void insert(const QString& id, PlotData data);
    const PlotData* value(const QString& id) const;
    PlotData* value(const QString& id);
    bool contains(const QString& id) const { return value(id) != nullptr; }
    QStringList ids() const;
    qsizetype size() const { return entries.size(); }
    bool isEmpty() const { return entries.isEmpty(); }
};

// A marker on the candle series (pattern and fractal types).
struct MarkerData {
    qint64 time = 0;
    QString position; // "aboveBar" | "belowBar"
    QString shape;    // "arrowUp" | "arrowDown" | "circle" | "square"
    QString color;
    QString text;
    friend bool operator==(const MarkerData&, const MarkerData&) = default;
};

// Tolerant number reading for parameter values: JSON numbers, and texts that hold a
// number (older saves stored some fields as text). Non-finite values count as missing.
std::optional<double> paramNumber(const QJsonValue& v);
std::optional<double> paramNumber(const QJsonObject& params, const QString& key);
// Text of a parameter, or an empty text when it is not a text.
QString paramText(const QJsonObject& params, const QString& key);

// `base` with every key of `overlay` written over it.
QJsonObject overlayParams(const QJsonObject& base, const QJsonObject& overlay);

} // namespace kx::indicators
