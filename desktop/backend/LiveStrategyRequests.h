#pragma once
// Live-strategy settings per market and the live condition status (per window;
// ctx.service<kx::LiveStrategyRequests>()). Settings saves of one market use the throwing
// form so the user reads the server's reason; the rest are quiet.

#include "core/market/OHLCVBar.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/backend/JsonRecord.h"

#include <QObject>
#include <functional>

namespace kx {

class LiveStrategySettingsDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    // {market, strategyId null, isLiveCheck false, CANDLE_CLOSE, LONG_ONLY}: what a market
    // without stored settings (or a guest, or a failed load) reads as.
    static LiveStrategySettingsDto defaultsFor(const QString& market);

    QString market() const { return text(u"market"); }
    std::optional<qint64> strategyId() const { return optionalInteger(u"strategyId"); }
    bool isLiveCheck() const { return flag(u"isLiveCheck"); }
    QString executionType() const { return text(u"executionType", QStringLiteral("CANDLE_CLOSE")); }
    QString positionMode() const { return text(u"positionMode", QStringLiteral("LONG_ONLY")); }
    QStringList strategyCandleTypes() const;
    bool isPinned() const { return flag(u"isPinned"); }
};

class LiveConditionStatusDto : public JsonRecord {
public:
    using JsonRecord::JsonRecord;
    QString market() const { return text(u"market"); }
    std::optional<qint64> strategyId() const { return optionalInteger(u"strategyId"); }
    QString timeframe() const { return text(u"timeframe"); }
    double matchRate() const { return number(u"matchRate"); }
    QJsonArray rows() const { return array(u"rows"); }
    std::optional<qint64> barTimeSec() const { return optionalInteger(u"barTimeSec"); }
    std::optional<bool> overallEntryMet() const;
    std::optional<bool> overallExitMet() const;
};

struct LiveConditionQuery {
    QString market;
    qint64 strategyId = 0;
    std::optional<qint64> barTimeSec; // whole seconds
    std::optional<QJsonObject> indicatorParams;
    BarList bars;      // the chart's bars; sent only together with a timeframe
    QString timeframe; // the chart's timeframe
};

class LiveStrategyRequests : public QObject {
    Q_OBJECT
public:
    explicit LiveStrategyRequests(WindowContext& ctx);

    // GET /strategy/settings?market=…; defaultsFor(market) without a request for a guest and
    // on failure.
    void settings(const QString& market, QObject* context, std::function<void(LiveStrategySettingsDto)> done);
    // PUT /strategy/settings (throwing form).
    void saveSettings(const LiveStrategySettingsDto& settings, QObject* context,
                      std::function<void(Result<LiveStrategySettingsDto>)> done);
    // GET /strategy/settings/active; empty, without a request, for a guest; empty on failure.
    void activeSettings(QObject* context, std::function<void(QList<LiveStrategySettingsDto>)> done);
    // PUT /strategy/settings/bulk {markets, template}; the template's market is the first
    // market, or "KRW-BTC" for an empty list (the server still needs one). Empty on failure.
    void saveBulk(const QStringList& markets, const LiveStrategySettingsDto& templateSettings,
                  QObject* context, std::function<void(QList<LiveStrategySettingsDto>)> done);
    // The POST evaluate form when bars and a timeframe are both given or when indicator
    // parameters are given; the GET form otherwise. Never answered from a cache.
    void liveConditions(const LiveConditionQuery& query, QObject* context,
                        std::function<void(std::optional<LiveConditionStatusDto>)> done);

private:
    BackendClient& m_client;
};

} // namespace kx
