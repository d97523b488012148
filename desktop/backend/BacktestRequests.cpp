/*
 * Sends the back-test calls to the shared BackendClient and hands the answers to callbacks as
 * typed records. Most methods only choose a path, verb and body, then leave the null check on
 * `done` and the conversion to quietRecord, quietList or quietVoid. Loading the settings goes to
 * the client directly, because a failure there must yield usable defaults instead of an empty
 * optional. The device id from the client ties a run and the result list to this device.
 */
#include "desktop/backend/BacktestRequests.h"

#include "desktop/backend/CatalogueSupport.h"

namespace kx {

using namespace catalogue;

// These values repeat the fallbacks of the accessors in the header, so change both together.
// Otherwise a record built here and a record with missing members would report different settings.
BacktestSettingsDto BacktestSettingsDto::defaults() {
    return BacktestSettingsDto(QJsonObject{
        {QStringLiteral("initialCapital"), 10'000'000},
        {QStringLiteral("commissionType"), QStringLiteral("LINEAR")},
        {QStringLiteral("commissionRate"), 0.0015},
        {QStringLiteral("slippageRate"), 0.0005},
        {QStringLiteral("entryPriceType"), QStringLiteral("CLOSE")},
        {QStringLiteral("exitPriceType"), QStringLiteral("CLOSE")},
        {QStringLiteral("positionDirection"), QStringLiteral("LONG")},
        {QStringLiteral("tradeSizeType"), QStringLiteral("CAPITAL_PCT")},
        {QStringLiteral("tradeSizeValue"), 100},
        {QStringLiteral("stopLossEnabled"), false},
        {QStringLiteral("stopLossPct"), 2},
        {QStringLiteral("takeProfitEnabled"), false},
        {QStringLiteral("takeProfitPct"), 5},
        {QStringLiteral("trailingStopEnabled"), false},
        {QStringLiteral("trailingStopPct"), 2},
        {QStringLiteral("reentryWaitBars"), 0},
        {QStringLiteral("maxOpenTrades"), 1},
        {QStringLiteral("partialExitEnabled"), false},
        {QStringLiteral("partialExitPct"), 50},
        {QStringLiteral("positionMode"), QStringLiteral("LONG_ONLY")},
        {QStringLiteral("analysisMethod"), QStringLiteral("MARK_TO_MARKET")},
    });
}

BacktestRequests::BacktestRequests(WindowContext& ctx)
    : QObject(&ctx)
    , m_client(ctx.service<BackendClient>()) {}

void BacktestRequests::settings(QObject* context, std::function<void(BacktestSettingsDto)> done) {
    m_client.request(QStringLiteral("/backtest-settings"), BackendRequest::get(), context,
                     [done = std::move(done)](BackendValue v) {
                         if (!done) return;
                         // An object is taken as it stands and not merged with the defaults. An
                         // answer of {"stopLossPct": 3} reads as 3 there and as the accessor
                         // fallbacks elsewhere, but raw() still holds that one member only.
                         if (v && v->isObject()) return done(BacktestSettingsDto(v->toObject()));
                         done(BacktestSettingsDto::defaults());
                     });
}

void BacktestRequests::saveSettings(const BacktestSettingsDto& settings, QObject* context,
                                    std::function<void(std::optional<BacktestSettingsDto>)> done) {
    // Sending raw() instead of the named members keeps any member that has no accessor here.
    quietRecord<BacktestSettingsDto>(m_client, QStringLiteral("/backtest-settings"),
                                     json("POST", settings.raw()), context, std::move(done));
}

void BacktestRequests::run(const QJsonObject& request, QObject* context,
                           std::function<void(std::optional<BacktestResponse>)> done) {
    QJsonObject body = request;
    // The insert works on a copy and overwrites a `deviceId` the caller may have put in the
    // request.
    body.insert(QStringLiteral("deviceId"), m_client.deviceId());
    quietRecord<BacktestResponse>(m_client, QStringLiteral("/backtesting/run"), json("POST", body), context,
                                  std::move(done));
}

void BacktestRequests::results(QObject* context, std::function<void(QList<BacktestResultRecord>)> done) {
    quietList<BacktestResultRecord>(
        m_client,
        withQuery(QStringLiteral("/backtest-results"), {{QStringLiteral("deviceId"), m_client.deviceId()}}),
        BackendRequest::get(), context, std::move(done));
}

void BacktestRequests::result(qint64 id, QObject* context,
                              std::function<void(std::optional<BacktestResultRecord>)> done) {
    // The integer overload of segment gives plain digits, so id 42 asks for /backtest-results/42.
    quietRecord<BacktestResultRecord>(m_client, QStringLiteral("/backtest-results/") + segment(id),
                                      BackendRequest::get(), context, std::move(done));
}

void BacktestRequests::deleteResult(qint64 id, QObject* context, std::function<void()> done) {
    // `done` also runs after a failed delete, so it can't be taken as proof that the result is
    // gone.
    quietVoid(m_client, QStringLiteral("/backtest-results/") + segment(id), BackendRequest::del(), context,
              std::move(done));
}

} // namespace kx
