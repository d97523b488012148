#include "desktop/backend/StrategyRequests.h"

#include "desktop/backend/CatalogueSupport.h"

#include <QPointer>

namespace kx {

using catalogue::answerLater;

StrategyRequests::StrategyRequests(WindowContext& ctx)
    : QObject(&ctx)
    , m_client(ctx.service<BackendClient>()) {}

bool StrategyRequests::guarded(qint64 id) const {
    return !m_client.hasRegisteredUser() || id <= 0 ||
           m_client.missingStrategies().isStrategyMissingOnServer(id);
}

void StrategyRequests::loadStrategy(qint64 id, QObject* context, std::function<void(BackendValue)> done) {
    QObject* ctx = context ? context : this;
    if (guarded(id)) return answerLater<BackendValue>(ctx, std::move(done), std::nullopt);
    m_client.request(QStringLiteral("/strategies/%1").arg(id), BackendRequest::get(), ctx, std::move(done));
}

void StrategyRequests::loadStrategyForNotification(qint64 id, QObject* context,
                                                   std::function<void(BackendValue)> done) {
    QObject* ctx = context ? context : this;
    if (guarded(id)) return answerLater<BackendValue>(ctx, std::move(done), std::nullopt);
    QPointer<StrategyRequests> self(this);
    m_client.request(QStringLiteral("/strategies/%1").arg(id), BackendRequest::get(), ctx,
                     [self, id, done = std::move(done)](BackendValue v) {
                         if (v && self) self->m_client.missingStrategies().unmarkStrategyMissingOnServer(id);
                         if (done) done(std::move(v));
                     });
}

void StrategyRequests::repairStrategyTimeframes(qint64 id, QObject* context, std::function<void(bool)> done) {
    QObject* ctx = context ? context : this;
    if (m_repairGaveUp.contains(id) || m_repairInProgress.contains(id))
        return answerLater<bool>(ctx, std::move(done), false);
    m_repairInProgress.insert(id);
    QPointer<StrategyRequests> self(this);
    // The chain runs on the requests object itself so a closed screen does not leave the id
    // "in progress" for good; only the final answer depends on the caller's context.
    QPointer<QObject> caller(ctx);
    auto finish = [self, id, caller, done](bool repaired, bool giveUp) {
        if (!self) return;
        self->m_repairInProgress.remove(id);
        if (giveUp) self->m_repairGaveUp.insert(id);
        if (caller && done) done(repaired);
    };
    loadStrategy(id, this, [self, id, finish](BackendValue strategy) {
        if (!self) return;
        if (!strategy) return finish(false, true);
        self->m_client.request(QStringLiteral("/strategies/%1/repair-timeframes").arg(id),
                               BackendRequest::withJson("POST", QJsonValue::Undefined), self,
                               [finish](BackendValue repaired) { finish(repaired.has_value(), !repaired); });
    });
}

void StrategyRequests::deleteStrategy(qint64 id, QObject* context, std::function<void()> done) {
    catalogue::quietVoid(m_client, QStringLiteral("/strategies/%1").arg(id), BackendRequest::del(), context,
                         std::move(done));
}

void StrategyRequests::strategyTimeframes(qint64 id, QObject* context,
                                          std::function<void(QStringList)> done) {
    QObject* ctx = context ? context : this;
    const QStringList fallback{QStringLiteral("1m")};
    if (!m_client.hasRegisteredUser()) return answerLater<QStringList>(ctx, std::move(done), fallback);
    m_client.request(QStringLiteral("/strategies/%1/timeframes").arg(id), BackendRequest::get(), ctx,
                     [fallback, done = std::move(done)](BackendValue v) {
                         if (!done) return;
                         QStringList types;
                         for (const QJsonValue& t : v ? v->toArray() : QJsonArray()) {
                             if (t.isString() && !t.toString().isEmpty()) types.append(t.toString());
                         }
                         done(types.isEmpty() ? fallback : types);
                     });
}

} // namespace kx
