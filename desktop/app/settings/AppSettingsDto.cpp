#include "desktop/app/settings/AppSettingsDto.h"

#include "core/market/Timeframe.h"
#include "desktop/app/settings/DisplayFormats.h"
#include "desktop/app/settings/UiPreferences.h"

#include <QHash>
#include <QStringList>
#include <cmath>

namespace kx {

using namespace Qt::StringLiterals;

namespace {

enum class Kind { Bool, Number, Text, Choice };

struct Spec {
    QString name;
    Kind kind;
    QJsonValue fallback;
    QStringList choices; // Choice only
};

// The plain fields of the record; the rest have rules of their own below.
const QList<Spec>& scalarSpecs() {
    static const QList<Spec> specs{
        {u"defaultSymbol"_s, Kind::Text, u"KRW-BTC"_s, {}},
        {u"defaultTimeframe"_s, Kind::Choice, u"1D"_s, chartTimeframeCodes()},
        {u"defaultChartType"_s,
         Kind::Choice,
         u"candlestick"_s,
         {u"candlestick"_s, u"bar"_s, u"line"_s, u"area"_s, u"baseline"_s}},
        {u"defaultLogScale"_s, Kind::Bool, false, {}},
        {u"defaultLayoutId"_s, Kind::Text, u"1"_s, {}},
        {u"btAutoPopup"_s, Kind::Bool, true, {}},
        {u"btShowPrice"_s, Kind::Bool, true, {}},
        {u"chartSeriesPriceLabels"_s, Kind::Bool, true, {}},
        {u"chartVolumeVisible"_s, Kind::Bool, true, {}},
        {u"chartLiveReceiveHighlight"_s, Kind::Bool, true, {}},
        {u"chartCrosshairInfoVisible"_s, Kind::Bool, true, {}},
        {u"chartHoverToolbarVisible"_s, Kind::Bool, true, {}},
        {u"tradeAlertPopup"_s, Kind::Bool, true, {}},
        {u"tradeAlertSoundEnabled"_s, Kind::Bool, true, {}},
        {u"tradeAlertSound"_s, Kind::Text, u"bell"_s, {}},
        {u"tradeAlertPopupPosition"_s, Kind::Choice, u"right"_s, {u"right"_s, u"left"_s, u"bottom"_s}},
        {u"tradeAlertPopupLayout"_s,
         Kind::Choice,
         u"stack"_s,
         {u"stack"_s, u"grid"_s, u"strip"_s, u"single"_s}},
        {u"verificationIssueNotify"_s, Kind::Bool, true, {}},
        {u"liveStrategyCheck"_s, Kind::Bool, false, {}},
        {u"liveExecutionType"_s, Kind::Choice, u"CANDLE_CLOSE"_s, {u"CANDLE_CLOSE"_s, u"REALTIME_TICK"_s}},
        {u"livePositionMode"_s, Kind::Choice, u"LONG_ONLY"_s, {u"LONG_ONLY"_s, u"SIGNAL_ONLY"_s}},
        {u"paperTradingEnabled"_s, Kind::Bool, true, {}},
        {u"paperInitialCapital"_s, Kind::Number, 10000000, {}},
        {u"paperFeeRatePct"_s, Kind::Number, 0.05, {}},
        {u"paperSlippagePct"_s, Kind::Number, 0, {}},
        {u"paperMinOrderKrw"_s, Kind::Number, 5000, {}},
        {u"paperAutoTradeEnabled"_s, Kind::Bool, false, {}},
        {u"paperAutoTradeBudgetPct"_s, Kind::Number, 95, {}},
        {u"paperOrderFillMode"_s,
         Kind::Choice,
         u"LIMIT_ONLY"_s,
         {u"LIMIT_ONLY"_s, u"NEXT_TICK"_s, u"AUTO_CANCEL"_s}},
        {u"paperOrderAutoCancelPct"_s, Kind::Number, 1.0, {}},
        {u"tradingMode"_s, Kind::Choice, u"PAPER"_s, {u"PAPER"_s, u"LIVE"_s, u"BOTH"_s}},
        {u"liveAutoTradeEnabled"_s, Kind::Bool, false, {}},
        {u"hasUpbitKeys"_s, Kind::Bool, false, {}},
        {u"chartRealtimeSource"_s, Kind::Choice, u"BACKEND_STOMP"_s, {u"BACKEND_STOMP"_s, u"UPBIT_DIRECT"_s}},
        {u"liveAutoTradeBudgetPct"_s, Kind::Number, 95, {}},
        {u"fcmPushEnabled"_s, Kind::Bool, false, {}},
    };
    return specs;
}

const Spec& spec(const QString& name) {
    static const QHash<QString, const Spec*> byName = [] {
        QHash<QString, const Spec*> h;
        for (const Spec& s : scalarSpecs())
            h.insert(s.name, &s);
        return h;
    }();
    return *byName.value(name);
}

QJsonValue resolve(const QJsonObject& raw, const Spec& s) {
    const QJsonValue v = raw.value(s.name);
    switch (s.kind) {
    case Kind::Bool:
        return v.isBool() ? v : s.fallback;
    case Kind::Number:
        return v.isDouble() && std::isfinite(v.toDouble()) ? v : s.fallback;
    case Kind::Text:
        return v.isString() && !v.toString().isEmpty() ? v : s.fallback;
    case Kind::Choice:
        return v.isString() && s.choices.contains(v.toString()) ? v : s.fallback;
    }
    return s.fallback;
}

QJsonValue field(const QJsonObject& raw, const QString& name) {
    return resolve(raw, spec(name));
}

// Stored members of `stored` that have the type of the default's member replace it.
QJsonObject overlayTyped(QJsonObject defaults, const QJsonValue& stored, bool keepUnknown) {
    const QJsonObject s = stored.toObject();
    for (auto it = s.constBegin(); it != s.constEnd(); ++it) {
        const auto d = defaults.constFind(it.key());
        if (d == defaults.constEnd()) {
            if (keepUnknown && it.value().isBool()) defaults.insert(it.key(), it.value());
            continue;
        }
        if (d->type() == it.value().type() && !(it.value().isString() && it.value().toString().isEmpty()))
            defaults.insert(it.key(), it.value());
    }
    return defaults;
}

QJsonObject separatorLine(const QString& theme, const QJsonObject& stored) {
    const QString colour = theme == u"light"_s  ? u"rgba(0, 0, 0, 0.08)"_s
                           : theme == u"blue"_s ? u"rgba(94, 181, 255, 0.15)"_s
                                                : u"rgba(122, 162, 247, 0.15)"_s;
    QJsonObject line{
        {u"visible"_s, true}, {u"color"_s, colour}, {u"width"_s, 1}, {u"lineStyle"_s, u"solid"_s}};
    if (stored.value(u"visible"_s).isBool()) line.insert(u"visible"_s, stored.value(u"visible"_s));
    if (const QString c = stored.value(u"color"_s).toString(); !c.isEmpty()) line.insert(u"color"_s, c);
    if (const QJsonValue w = stored.value(u"width"_s); w.isDouble() && std::isfinite(w.toDouble()))
        line.insert(u"width"_s, std::clamp(qRound(w.toDouble()), 1, 4));
    if (const QString s = stored.value(u"lineStyle"_s).toString();
        s == u"solid"_s || s == u"dashed"_s || s == u"dotted"_s)
        line.insert(u"lineStyle"_s, s);
    return line;
}

} // namespace

int clampVirtualTargetMax(double value) {
    if (!std::isfinite(value)) return DEFAULT_VIRTUAL_TARGET_MAX;
    return int(std::clamp(std::floor(value), double(MIN_VIRTUAL_TARGET_MAX), double(MAX_VIRTUAL_TARGET_MAX)));
}

int clampVirtualTargetMax(const QJsonValue& value) {
    double x = std::nan("");
    if (value.isDouble()) {
        x = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        const double parsed = value.toString().trimmed().toDouble(&ok);
        if (ok) x = parsed;
    }
    return clampVirtualTargetMax(x);
}

QString virtualTargetLimitMessage(int max) {
    return u"투자대상은 최대 "_s + QString::number(max) +
           u"종목까지 등록할 수 있습니다. 설정 › 가상매매에서 한도를 확인하세요."_s;
}

QString AppSettingsDto::defaultSymbol() const {
    return field(m_raw, u"defaultSymbol"_s).toString();
}
QString AppSettingsDto::defaultTimeframe() const {
    return field(m_raw, u"defaultTimeframe"_s).toString();
}
QString AppSettingsDto::defaultChartType() const {
    return field(m_raw, u"defaultChartType"_s).toString();
}
std::optional<QString> AppSettingsDto::defaultTheme() const {
    const QJsonValue v = m_raw.value(u"defaultTheme"_s);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}
bool AppSettingsDto::defaultLogScale() const {
    return field(m_raw, u"defaultLogScale"_s).toBool();
}
QString AppSettingsDto::defaultLayoutId() const {
    return field(m_raw, u"defaultLayoutId"_s).toString();
}

QJsonObject AppSettingsDto::mainChartStyle() const {
    const QString up = u"#ff6b6b"_s;
    const QString down = u"#4dabf7"_s;
    return overlayTyped({{u"upColor"_s, up},
                         {u"downColor"_s, down},
                         {u"borderUpColor"_s, up},
                         {u"borderDownColor"_s, down},
                         {u"wickUpColor"_s, up},
                         {u"wickDownColor"_s, down}},
                        m_raw.value(u"mainChartStyle"_s), false);
}

QJsonObject AppSettingsDto::syncOptions() const {
    return overlayTyped({{u"symbol"_s, false},
                         {u"interval"_s, false},
                         {u"crosshair"_s, true},
                         {u"time"_s, false},
                         {u"dateRange"_s, false}},
                        m_raw.value(u"syncOptions"_s), true);
}

bool AppSettingsDto::btAutoPopup() const {
    return field(m_raw, u"btAutoPopup"_s).toBool();
}
bool AppSettingsDto::btShowPrice() const {
    return field(m_raw, u"btShowPrice"_s).toBool();
}
bool AppSettingsDto::chartCandleAreaPriceLabels() const {
    const QJsonValue v = m_raw.value(u"chartCandleAreaPriceLabels"_s);
    return v.isBool() ? v.toBool() : chartSeriesPriceLabels();
}
bool AppSettingsDto::chartSeriesPriceLabels() const {
    return field(m_raw, u"chartSeriesPriceLabels"_s).toBool();
}
bool AppSettingsDto::chartVolumeVisible() const {
    return field(m_raw, u"chartVolumeVisible"_s).toBool();
}
bool AppSettingsDto::chartLiveReceiveHighlight() const {
    return field(m_raw, u"chartLiveReceiveHighlight"_s).toBool();
}
bool AppSettingsDto::chartCrosshairInfoVisible() const {
    return field(m_raw, u"chartCrosshairInfoVisible"_s).toBool();
}
bool AppSettingsDto::chartHoverToolbarVisible() const {
    return field(m_raw, u"chartHoverToolbarVisible"_s).toBool();
}

QJsonObject AppSettingsDto::chartLegendOptions() const {
    QJsonObject all;
    for (const char* item : {"symbol", "timeframe", "liveStatus", "tradingBadge", "open", "high", "low",
                             "close", "change", "indicators", "indicatorValues"})
        all.insert(QLatin1StringView(item), true);
    return overlayTyped(all, m_raw.value(u"chartLegendOptions"_s), false);
}

QJsonObject AppSettingsDto::chartPaneSeparator(const QString& theme) const {
    const QJsonObject stored = m_raw.value(u"chartPaneSeparator"_s).toObject();
    const bool singleStyle = stored.contains(u"visible"_s) && !stored.contains(u"mainToIndicator"_s);
    const QJsonObject main = singleStyle ? stored : stored.value(u"mainToIndicator"_s).toObject();
    const QJsonObject between = singleStyle ? stored : stored.value(u"indicatorToIndicator"_s).toObject();
    return {{u"mainToIndicator"_s, separatorLine(theme, main)},
            {u"indicatorToIndicator"_s, separatorLine(theme, between)}};
}

bool AppSettingsDto::tradeAlertPopup() const {
    return field(m_raw, u"tradeAlertPopup"_s).toBool();
}
bool AppSettingsDto::tradeAlertSoundEnabled() const {
    return field(m_raw, u"tradeAlertSoundEnabled"_s).toBool();
}
QString AppSettingsDto::tradeAlertSound() const {
    return field(m_raw, u"tradeAlertSound"_s).toString();
}
QString AppSettingsDto::tradeAlertPopupPosition() const {
    return field(m_raw, u"tradeAlertPopupPosition"_s).toString();
}
QString AppSettingsDto::tradeAlertPopupLayout() const {
    return field(m_raw, u"tradeAlertPopupLayout"_s).toString();
}
int AppSettingsDto::tradeAlertPopupGridCols() const {
    const QJsonValue v = m_raw.value(u"tradeAlertPopupGridCols"_s);
    const double n = v.toDouble(0);
    return v.isDouble() && (n == 2 || n == 3 || n == 4) ? int(n) : 2;
}
bool AppSettingsDto::verificationIssueNotify() const {
    return field(m_raw, u"verificationIssueNotify"_s).toBool();
}
bool AppSettingsDto::liveStrategyCheck() const {
    return field(m_raw, u"liveStrategyCheck"_s).toBool();
}
std::optional<qint64> AppSettingsDto::liveStrategyId() const {
    const QJsonValue v = m_raw.value(u"liveStrategyId"_s);
    const double id = v.toDouble(0);
    if (!v.isDouble() || id < 1 || id != std::floor(id) || id > 9007199254740991.0) return std::nullopt;
    return qint64(id);
}
QString AppSettingsDto::liveExecutionType() const {
    return field(m_raw, u"liveExecutionType"_s).toString();
}
QString AppSettingsDto::livePositionMode() const {
    return field(m_raw, u"livePositionMode"_s).toString();
}
bool AppSettingsDto::paperTradingEnabled() const {
    return field(m_raw, u"paperTradingEnabled"_s).toBool();
}
double AppSettingsDto::paperInitialCapital() const {
    return field(m_raw, u"paperInitialCapital"_s).toDouble();
}
double AppSettingsDto::paperFeeRatePct() const {
    return field(m_raw, u"paperFeeRatePct"_s).toDouble();
}
double AppSettingsDto::paperSlippagePct() const {
    return field(m_raw, u"paperSlippagePct"_s).toDouble();
}
double AppSettingsDto::paperMinOrderKrw() const {
    return field(m_raw, u"paperMinOrderKrw"_s).toDouble();
}
bool AppSettingsDto::paperAutoTradeEnabled() const {
    return field(m_raw, u"paperAutoTradeEnabled"_s).toBool();
}
double AppSettingsDto::paperAutoTradeBudgetPct() const {
    return field(m_raw, u"paperAutoTradeBudgetPct"_s).toDouble();
}
QString AppSettingsDto::paperOrderFillMode() const {
    return field(m_raw, u"paperOrderFillMode"_s).toString();
}
double AppSettingsDto::paperOrderAutoCancelPct() const {
    return field(m_raw, u"paperOrderAutoCancelPct"_s).toDouble();
}
int AppSettingsDto::virtualTargetMaxCount() const {
    const QJsonValue v = m_raw.value(u"virtualTargetMaxCount"_s);
    return v.isUndefined() || v.isNull() ? DEFAULT_VIRTUAL_TARGET_MAX : clampVirtualTargetMax(v);
}
QString AppSettingsDto::tradingMode() const {
    return field(m_raw, u"tradingMode"_s).toString();
}
bool AppSettingsDto::liveAutoTradeEnabled() const {
    return field(m_raw, u"liveAutoTradeEnabled"_s).toBool();
}
bool AppSettingsDto::hasUpbitKeys() const {
    return field(m_raw, u"hasUpbitKeys"_s).toBool();
}
std::optional<QString> AppSettingsDto::upbitAccessKeyMasked() const {
    const QJsonValue v = m_raw.value(u"upbitAccessKeyMasked"_s);
    return v.isString() ? std::optional<QString>(v.toString()) : std::nullopt;
}
QString AppSettingsDto::chartRealtimeSource() const {
    return field(m_raw, u"chartRealtimeSource"_s).toString();
}
double AppSettingsDto::liveAutoTradeBudgetPct() const {
    return field(m_raw, u"liveAutoTradeBudgetPct"_s).toDouble();
}
bool AppSettingsDto::fcmPushEnabled() const {
    return field(m_raw, u"fcmPushEnabled"_s).toBool();
}
QString AppSettingsDto::displayTimezone() const {
    return normalizeDisplayTimezone(m_raw.value(u"displayTimezone"_s).toString());
}
QString AppSettingsDto::chartTimeFormat() const {
    return normalizeTimeFormat(m_raw.value(u"chartTimeFormat"_s).toString());
}
QString AppSettingsDto::tradeAlertTimeFormat() const {
    return normalizeTimeFormat(m_raw.value(u"tradeAlertTimeFormat"_s).toString());
}
QJsonObject AppSettingsDto::trendSearchSettings() const {
    return m_raw.value(u"trendSearchSettings"_s).toObject();
}
QJsonObject AppSettingsDto::uiPreferences() const {
    return resolveUiPreferences(m_raw.value(u"uiPreferences"_s));
}

QJsonObject resolveAppDefaults(const AppSettingsDto& s, const QString& localTheme) {
    QJsonObject out = s.raw();
    for (const Spec& spec : scalarSpecs())
        out.insert(spec.name, resolve(s.raw(), spec));
    const auto orNull = [](const auto& v) { return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null); };
    out.insert(u"mainChartStyle"_s, s.mainChartStyle());
    out.insert(u"syncOptions"_s, s.syncOptions());
    out.insert(u"chartCandleAreaPriceLabels"_s, s.chartCandleAreaPriceLabels());
    out.insert(u"chartLegendOptions"_s, s.chartLegendOptions());
    out.insert(u"chartPaneSeparator"_s, s.chartPaneSeparator(localTheme));
    out.insert(u"tradeAlertPopupGridCols"_s, s.tradeAlertPopupGridCols());
    out.insert(u"liveStrategyId"_s, orNull(s.liveStrategyId()));
    out.insert(u"virtualTargetMaxCount"_s, s.virtualTargetMaxCount());
    out.insert(u"upbitAccessKeyMasked"_s, orNull(s.upbitAccessKeyMasked()));
    out.insert(u"displayTimezone"_s, s.displayTimezone());
    out.insert(u"chartTimeFormat"_s, s.chartTimeFormat());
    out.insert(u"tradeAlertTimeFormat"_s, s.tradeAlertTimeFormat());
    out.insert(u"trendSearchSettings"_s, s.trendSearchSettings());
    out.insert(u"uiPreferences"_s, s.uiPreferences());
    out.remove(u"upbitAccessKey"_s);
    out.remove(u"upbitSecretKey"_s);
    out.insert(u"theme"_s, localTheme);
    return out;
}

} // namespace kx
