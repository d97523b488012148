#pragma once
// The application settings record of the user (logged in) or of the device (everyone
// else), as the back end stores it. Kept as the raw JSON object, so members this version
// does not know survive a load-and-save; the typed accessors answer the resolved value:
// the stored value when it has the right type and is allowed, else the default below.
// JSON null counts as "not set" here.
//
// Defaults: defaultSymbol "KRW-BTC", defaultTimeframe "1D", defaultChartType
// "candlestick", defaultLogScale false, defaultLayoutId "1", every on/off switch on except
// liveStrategyCheck, paperAutoTradeEnabled, liveAutoTradeEnabled, fcmPushEnabled and
// hasUpbitKeys; chartCandleAreaPriceLabels follows chartSeriesPriceLabels when unset;
// tradeAlertSound "bell", position "right", layout "stack", grid columns 2;
// liveExecutionType "CANDLE_CLOSE", livePositionMode "LONG_ONLY"; paper capital
// 10,000,000 KRW, fee 0.05 %, slippage 0 %, minimum order 5,000 KRW, automatic budget
// 95 %, fill mode "LIMIT_ONLY", auto-cancel 1.0 %; virtualTargetMaxCount 20 (clamped);
// tradingMode "PAPER"; chartRealtimeSource "BACKEND_STOMP"; liveAutoTradeBudgetPct 95;
// displayTimezone "Asia/Seoul"; chartTimeFormat and tradeAlertTimeFormat "MM-dd HH:mm"
// (both normalised).
//
// `defaultTheme` is read once per device (see adoptDefaultTheme) and never written by
// this client. `upbitAccessKey`/`upbitSecretKey` are write-only: the server never sends
// them and the settings cache never keeps them.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>
#include <utility>

namespace kx {

inline constexpr int DEFAULT_VIRTUAL_TARGET_MAX = 20;
inline constexpr int MIN_VIRTUAL_TARGET_MAX = 1;
inline constexpr int MAX_VIRTUAL_TARGET_MAX = 100;

// A non-finite value gives 20; otherwise the value rounded down, held within 1 … 100.
int clampVirtualTargetMax(double value);
// The same for a stored value: numbers and numeric texts count, anything else gives 20.
int clampVirtualTargetMax(const QJsonValue& value);

// "투자대상은 최대 {max}종목까지 등록할 수 있습니다. 설정 › 가상매매에서 한도를 확인하세요."
QString virtualTargetLimitMessage(int max);

class AppSettingsDto {
public:
    AppSettingsDto() = default;
    explicit AppSettingsDto(QJsonObject raw)
        : m_raw(std::move(raw)) {}

    const QJsonObject& raw() const { return m_raw; }
    // Hands the raw object over (this record is left empty), so an update need not copy it.
    QJsonObject takeRaw() { return std::exchange(m_raw, QJsonObject()); }
    bool isEmpty() const { return m_raw.isEmpty(); }
    bool operator==(const AppSettingsDto&) const = default;

    QString defaultSymbol() const;
    QString defaultTimeframe() const;
    QString defaultChartType() const;
    std::optional<QString> defaultTheme() const; // the stored text, when it is a string
    bool defaultLogScale() const;
    QString defaultLayoutId() const;
    QJsonObject mainChartStyle() const; // the six colours, stored ones over the defaults
    QJsonObject syncOptions() const;    // DEFAULT_SYNC with the stored switches over it
    bool btAutoPopup() const;
    bool btShowPrice() const;
    bool chartCandleAreaPriceLabels() const;
    bool chartSeriesPriceLabels() const;
    bool chartVolumeVisible() const;
    bool chartLiveReceiveHighlight() const;
    bool chartCrosshairInfoVisible() const;
    bool chartHoverToolbarVisible() const;
    QJsonObject chartLegendOptions() const; // all eleven items, stored switches over "on"
    // {mainToIndicator, indicatorToIndicator}, each {visible, color, width 1–4, lineStyle};
    // the colour default depends on the device's theme; the older single-style form
    // applies to both lines.
    QJsonObject chartPaneSeparator(const QString& theme) const;
    bool tradeAlertPopup() const;
    bool tradeAlertSoundEnabled() const;
    QString tradeAlertSound() const;
    QString tradeAlertPopupPosition() const;
    QString tradeAlertPopupLayout() const;
    int tradeAlertPopupGridCols() const;
    bool verificationIssueNotify() const;
    bool liveStrategyCheck() const;
    std::optional<qint64> liveStrategyId() const;
    QString liveExecutionType() const;
    QString livePositionMode() const;
    bool paperTradingEnabled() const;
    double paperInitialCapital() const;
    double paperFeeRatePct() const;
    double paperSlippagePct() const;
    double paperMinOrderKrw() const;
    bool paperAutoTradeEnabled() const;
    double paperAutoTradeBudgetPct() const;
    QString paperOrderFillMode() const;
    double paperOrderAutoCancelPct() const;
    int virtualTargetMaxCount() const;
    QString tradingMode() const;
    bool liveAutoTradeEnabled() const;
    bool hasUpbitKeys() const;
    std::optional<QString> upbitAccessKeyMasked() const;
    QString chartRealtimeSource() const;
    double liveAutoTradeBudgetPct() const;
    bool fcmPushEnabled() const;
    QString displayTimezone() const;
    QString chartTimeFormat() const;
    QString tradeAlertTimeFormat() const;
    QJsonObject trendSearchSettings() const; // as stored (the trend search resolves it)
    QJsonObject uiPreferences() const;       // resolved document (see UiPreferences.h)

private:
    QJsonObject m_raw;
};

// Every field of the table resolved, plus `theme` = `localTheme` (the device's theme,
// never a server value). Members the table does not know are carried over as stored.
QJsonObject resolveAppDefaults(const AppSettingsDto& settings, const QString& localTheme);

} // namespace kx
