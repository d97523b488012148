/*
 * Supplies the defaults of the chart page and converts its values to and from the JSON that is
 * stored. Reading is lenient: sync switches of the wrong type fall back to their defaults, and
 * unusable indicators are dropped. Writing has two slot forms, one that copies the single chart's
 * fields and one that fixes most of them for a grid slot; both pass their indicators through
 * indicatorsToJson. The functions keep no state apart from two constant lists.
 */
#include "desktop/chart/workspace/WorkspaceState.h"

#include "desktop/app/settings/AppSettingsDto.h"

#include <QJsonValue>

using namespace Qt::StringLiterals;

namespace kx {

const QStringList& DEFAULT_WATCHLIST() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const QStringList list{u"KRW-BTC"_s,  u"KRW-ETH"_s, u"KRW-XRP"_s,  u"KRW-SOL"_s,
                                  u"KRW-DOGE"_s, u"KRW-ADA"_s, u"KRW-AVAX"_s, u"KRW-DOT"_s};
    return list;
}

const QList<QPair<QString, QString>>& TIMEFRAME_LABELS() {
    // The codes differ by case: "1m" is one minute and "1M" one month, so they must not be
    // compared or stored case-insensitively.
    static const QList<QPair<QString, QString>> labels{
        {u"1m"_s, u"1분"_s},   {u"3m"_s, u"3분"_s},   {u"5m"_s, u"5분"_s},   {u"10m"_s, u"10분"_s},
        {u"15m"_s, u"15분"_s}, {u"30m"_s, u"30분"_s}, {u"1h"_s, u"1시간"_s}, {u"4h"_s, u"4시간"_s},
        {u"1D"_s, u"일봉"_s},  {u"1W"_s, u"주봉"_s},  {u"1M"_s, u"월봉"_s}};
    return labels;
}

// ChartState calls this for its default candle colours, so a newly made chart starts with those of
// a default settings record.
QJsonObject DEFAULT_MAIN_CHART_STYLE() {
    // The settings record resolves the same six colours; one source for both.
    return AppSettingsDto().mainChartStyle();
}

SyncOptions SyncOptions::fromJson(const QJsonObject& o) {
    SyncOptions s;
    auto take = [&](const char* key, bool& field) {
        // A missing key gives an undefined value, which is not a bool, so the default stays.
        // {"crosshair": false, "time": "yes"} turns crosshair off and leaves time at false.
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isBool()) field = v.toBool();
    };
    take("symbol", s.symbol);
    take("interval", s.interval);
    take("crosshair", s.crosshair);
    take("time", s.time);
    take("dateRange", s.dateRange);
    return s;
}

// The keys must match those read in fromJson, or a saved switch would come back as its default.
QJsonObject SyncOptions::toJson() const {
    return {{u"symbol"_s, symbol},
            {u"interval"_s, interval},
            {u"crosshair"_s, crosshair},
            {u"time"_s, time},
            {u"dateRange"_s, dateRange}};
}

QJsonArray indicatorsToJson(const QList<indicators::IndicatorConfig>& list) {
    QJsonArray out;
    for (const auto& c : list)
        out.append(c.toJson());
    return out;
}

QList<indicators::IndicatorConfig> indicatorsFromJson(const QJsonArray& array) {
    QList<indicators::IndicatorConfig> out;
    for (const QJsonValue& v : array) {
        if (!v.isObject()) continue;
        auto c = indicators::IndicatorConfig::fromJson(v.toObject());
        // An entry without an id or a type is skipped alone; the entries around it are kept in
        // their order.
        if (c.id.isEmpty() || c.type.isEmpty()) continue;
        out.append(std::move(c));
    }
    return out;
}

QJsonObject singleChartSlotJson(const ChartState& chart) {
    return {{u"slotIndex"_s, 0},
            {u"symbol"_s, chart.symbol},
            {u"timeframe"_s, chart.timeframe},
            {u"chartType"_s, chart.chartType},
            {u"mode"_s, chart.mode},
            {u"logScale"_s, chart.logScale},
            {u"indicators"_s, indicatorsToJson(chart.indicators)},
            {u"drawings"_s, chart.drawings},
            {u"drawingsLocked"_s, chart.drawingsLocked},
            {u"drawingsVisible"_s, chart.drawingsVisible},
            {u"mainChartStyle"_s, chart.mainChartStyle}};
}

// Of `chart`, only the market, timeframe, indicators and candle colours are read. A chart with
// drawings or a log scale is still written with an empty drawings array and logScale false.
// paneLayout is sent as an explicit null, not left out.
QJsonObject gridSlotSaveBody(int slotIndex, const ChartState& chart) {
    return {{u"slotIndex"_s, slotIndex},
            {u"symbol"_s, chart.symbol},
            {u"timeframe"_s, chart.timeframe},
            {u"chartType"_s, u"candlestick"_s},
            {u"mode"_s, u"normal"_s},
            {u"logScale"_s, false},
            {u"drawingsLocked"_s, false},
            {u"drawingsVisible"_s, true},
            {u"indicators"_s, indicatorsToJson(chart.indicators)},
            {u"drawings"_s, QJsonArray()},
            {u"paneLayout"_s, QJsonValue(QJsonValue::Null)},
            {u"mainChartStyle"_s, chart.mainChartStyle}};
}

QString chartScreenshotFileName(const QString& market, const QString& timeframe, qint64 nowMs) {
    QString safeMarket;
    for (const QChar ch : market) {
        // Plain ASCII ranges, so Korean letters, dots and slashes are dropped: "../KRW/BTC"
        // becomes "KRWBTC".
        const bool ok = (ch >= u'a' && ch <= u'z') || (ch >= u'A' && ch <= u'Z') ||
                        (ch >= u'0' && ch <= u'9') || ch == u'-' || ch == u'_';
        if (ok) safeMarket.append(ch);
    }
    QString safeTf;
    for (const QChar ch : timeframe)
        if (ch.isLetterOrNumber() && ch.unicode() < 128) safeTf.append(ch);
    return u"chart_"_s + safeMarket + u'_' + safeTf + u'_' + QString::number(nowMs) + u".png"_s;
}

} // namespace kx
