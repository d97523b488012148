#include "desktop/backend/LiveStrategyRequests.h"

#include "core/market/CandleTypes.h"
#include "desktop/backend/CatalogueSupport.h"

namespace kx {

using namespace catalogue;

namespace {

std::optional<bool> optionalFlag(const JsonRecord& r, QStringView key) {
    const QJsonValue v = r.value(key);
    return v.isBool() ? std::optional<bool>(v.toBool()) : std::nullopt;
}

} // namespace

LiveStrategySettingsDto LiveStrategySettingsDto::defaultsFor(const QString& market) {
    return LiveStrategySettingsDto(
        QJsonObject{{QStringLiteral("market"), market},
                    {QStringLiteral("strategyId"), QJsonValue::Null},
                    {QStringLiteral("isLiveCheck"), false},
                    {QStringLiteral("executionType"), QStringLiteral("CANDLE_CLOSE")},
                    {QStringLiteral("positionMode"), QStringLiteral("LONG_ONLY")}});
}

QStringList LiveStrategySettingsDto::strategyCandleTypes() const {
    QStringList out;
    for (const QJsonValue& v : array(u"strategyCandleTypes")) {
        if (v.isString()) out.append(v.toString());
    }
    return out;
}

std::optional<bool> LiveConditionStatusDto::overallEntryMet() const {
    return optionalFlag(*this, u"overallEntryMet");
}

std::optional<bool> LiveConditionStatusDto::overallExitMet() const {
    return optionalFlag(*this, u"overallExitMet");
}

LiveStrategyRequests::LiveStrategyRequests(WindowContext& ctx)
    : QObject(&ctx)
    , m_client(ctx.service<BackendClient>()) {}

void LiveStrategyRequests::settings(const QString& market, QObject* context,
                                    std::function<void(LiveStrategySettingsDto)> done) {
    QObject* ctx = context ? context : this;
    if (!m_client.hasRegisteredUser())
        return answerLater(ctx, std::move(done), LiveStrategySettingsDto::defaultsFor(market));
    m_client.request(withQuery(QStringLiteral("/strategy/settings"), {{QStringLiteral("market"), market}}),
                     BackendRequest::get(), ctx, [market, done = std::move(done)](BackendValue v) {
                         if (!done) return;
                         if (v && v->isObject()) return done(LiveStrategySettingsDto(v->toObject()));
                         done(LiveStrategySettingsDto::defaultsFor(market));
                     });
}

void LiveStrategyRequests::saveSettings(const LiveStrategySettingsDto& settings, QObject* context,
                                        std::function<void(Result<LiveStrategySettingsDto>)> done) {
    throwingRecord<LiveStrategySettingsDto>(m_client, QStringLiteral("/strategy/settings"),
                                            json("PUT", settings.raw()), context, std::move(done));
}

void LiveStrategyRequests::activeSettings(QObject* context,
                                          std::function<void(QList<LiveStrategySettingsDto>)> done) {
    QObject* ctx = context ? context : this;
    if (!m_client.hasRegisteredUser())
        return answerLater(ctx, std::move(done), QList<LiveStrategySettingsDto>());
    quietList<LiveStrategySettingsDto>(m_client, QStringLiteral("/strategy/settings/active"),
                                       BackendRequest::get(), ctx, std::move(done));
}

void LiveStrategyRequests::saveBulk(const QStringList& markets,
                                    const LiveStrategySettingsDto& templateSettings, QObject* context,
                                    std::function<void(QList<LiveStrategySettingsDto>)> done) {
    QJsonObject tmpl = templateSettings.raw();
    tmpl.insert(QStringLiteral("market"), markets.isEmpty() ? QStringLiteral("KRW-BTC") : markets.first());
    const QJsonObject body{{QStringLiteral("markets"), QJsonArray::fromStringList(markets)},
                           {QStringLiteral("template"), tmpl}};
    quietList<LiveStrategySettingsDto>(m_client, QStringLiteral("/strategy/settings/bulk"), json("PUT", body),
                                       context, std::move(done));
}

void LiveStrategyRequests::liveConditions(const LiveConditionQuery& query, QObject* context,
                                          std::function<void(std::optional<LiveConditionStatusDto>)> done) {
    const bool withBars = !query.bars.empty() && !query.timeframe.isEmpty();
    BackendRequest req;
    QString path;
    if (withBars || query.indicatorParams) {
        QJsonObject body{{QStringLiteral("market"), query.market},
                         {QStringLiteral("strategyId"), query.strategyId},
                         {QStringLiteral("barTimeSec"),
                          query.barTimeSec ? QJsonValue(*query.barTimeSec) : QJsonValue(QJsonValue::Null)}};
        if (query.indicatorParams) body.insert(QStringLiteral("indicatorParams"), *query.indicatorParams);
        if (withBars) {
            body.insert(QStringLiteral("bars"), barsToJson(query.bars));
            body.insert(QStringLiteral("timeframe"), query.timeframe);
        }
        path = QStringLiteral("/strategy/live-conditions/evaluate");
        req = json("POST", body);
    } else {
        QueryItems items{{QStringLiteral("market"), query.market},
                         {QStringLiteral("strategyId"), QString::number(query.strategyId)}};
        if (query.barTimeSec)
            items.append({QStringLiteral("barTimeSec"), QString::number(*query.barTimeSec)});
        path = withQuery(QStringLiteral("/strategy/live-conditions"), items);
    }
    // A status is only true for the moment it was asked; no layer may answer a stored copy.
    req.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-store")));
    quietRecord<LiveConditionStatusDto>(m_client, path, std::move(req), context, std::move(done));
}

} // namespace kx
