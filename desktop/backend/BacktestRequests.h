#pragma once
// Back-test settings, runs and stored results (per window; ctx.service<kx::BacktestRequests>()).
// Quiet form throughout. A settings load that answers nothing gives the default settings.

#include "desktop/backend/BackendClient.h"
#include "desktop/backend/JsonRecord.h"

#include <QObject>
#include <functional>

namespace kx {

// Amounts in won; "rate" members are fractions, "Pct" members percentages. The accessors
// answer the default of a missing or mistyped member.
class BacktestSettingsDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    // Every member at its default (no id): 10,000,000 won, LINEAR fee 0.0015, slippage
    // 0.0005, CLOSE/CLOSE, LONG, CAPITAL_PCT 100, stops off (2 / 5 / 2 %), no re-entry
    // wait, one open trade, partial exit off (50 %), LONG_ONLY, MARK_TO_MARKET.
    static BacktestSettingsDto defaults();

    std::optional<qint64> id() const { return optionalInteger(u"id"); }
    double initialCapital() const { return number(u"initialCapital", 10'000'000); }
    QString commissionType() const { return text(u"commissionType", QStringLiteral("LINEAR")); }
    double commissionRate() const { return number(u"commissionRate", 0.0015); }
    double slippageRate() const { return number(u"slippageRate", 0.0005); }
    QString entryPriceType() const { return text(u"entryPriceType", QStringLiteral("CLOSE")); }
    QString exitPriceType() const { return text(u"exitPriceType", QStringLiteral("CLOSE")); }
    QString positionDirection() const { return text(u"positionDirection", QStringLiteral("LONG")); }
    QString tradeSizeType() const { return text(u"tradeSizeType", QStringLiteral("CAPITAL_PCT")); }
    double tradeSizeValue() const { return number(u"tradeSizeValue", 100); }
    bool stopLossEnabled() const { return flag(u"stopLossEnabled"); }
    double stopLossPct() const { return number(u"stopLossPct", 2); }
    bool takeProfitEnabled() const { return flag(u"takeProfitEnabled"); }
    double takeProfitPct() const { return number(u"takeProfitPct", 5); }
    bool trailingStopEnabled() const { return flag(u"trailingStopEnabled"); }
    double trailingStopPct() const { return number(u"trailingStopPct", 2); }
    int reentryWaitBars() const { return int(integer(u"reentryWaitBars", 0)); }
    int maxOpenTrades() const { return int(integer(u"maxOpenTrades", 1)); }
    bool partialExitEnabled() const { return flag(u"partialExitEnabled"); }
    double partialExitPct() const { return number(u"partialExitPct", 50); }
    QString positionMode() const { return text(u"positionMode", QStringLiteral("LONG_ONLY")); }
    QString analysisMethod() const { return text(u"analysisMethod", QStringLiteral("MARK_TO_MARKET")); }
};

class BacktestResponse : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    QJsonArray signalList() const { return array(u"signals"); }
    QJsonObject stats() const { return object(u"stats"); }
    QJsonObject analysis() const { return object(u"analysis"); }
    std::optional<qint64> resultId() const { return optionalInteger(u"resultId"); }
};

class BacktestResultRecord : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    qint64 id() const { return integer(u"id"); }
    std::optional<qint64> strategyId() const { return optionalInteger(u"strategyId"); }
    QString strategyName() const { return text(u"strategyName"); }
    QString symbol() const { return text(u"symbol"); }
    QString timeframe() const { return text(u"timeframe"); }
    qint64 barCount() const { return integer(u"barCount"); }
    double totalReturn() const { return number(u"totalReturn"); }
    double winRate() const { return number(u"winRate"); }
    qint64 totalTrades() const { return integer(u"totalTrades"); }
    double maxDrawdown() const { return number(u"maxDrawdown"); }
    QString createdAt() const { return text(u"createdAt"); }
};

class BacktestRequests : public QObject {
    Q_OBJECT
public:
    explicit BacktestRequests(WindowContext& ctx);

    // GET /backtest-settings; the defaults when nothing is answered.
    void settings(QObject* context, std::function<void(BacktestSettingsDto)> done);
    // POST /backtest-settings with the whole record; the stored record or nothing.
    void saveSettings(const BacktestSettingsDto& settings, QObject* context,
                      std::function<void(std::optional<BacktestSettingsDto>)> done = {});
    // POST /backtesting/run with the request plus this device's `deviceId`.
    void run(const QJsonObject& request, QObject* context,
             std::function<void(std::optional<BacktestResponse>)> done);
    // GET /backtest-results?deviceId=…; empty on failure.
    void results(QObject* context, std::function<void(QList<BacktestResultRecord>)> done);
    void result(qint64 id, QObject* context, std::function<void(std::optional<BacktestResultRecord>)> done);
    void deleteResult(qint64 id, QObject* context, std::function<void()> done = {});

private:
    BackendClient& m_client;
};

} // namespace kx
