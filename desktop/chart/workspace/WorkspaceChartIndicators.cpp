/*
 * Answers requests for the indicators of slot 0 of the stored workspace. A call is served from the
 * cache, joins the running request for its session key, or starts a new one. The Pending record,
 * shared with the request's callback, both holds the waiters and identifies the request.
 */
#include "desktop/chart/workspace/WorkspaceChartIndicators.h"

#include "desktop/app/WindowContext.h"
#include "desktop/backend/WorkspaceRequests.h"
#include "desktop/chart/workspace/WorkspaceState.h"

#include <QMetaObject>

namespace kx {

struct WorkspaceChartIndicators::Pending {
    int sessionKey = 0;
    QList<QPair<QPointer<QObject>, Done>> waiters;
};

WorkspaceChartIndicators::WorkspaceChartIndicators(WindowContext& ctx)
    : QObject(&ctx)
    , m_ctx(ctx) {}

WorkspaceChartIndicators::~WorkspaceChartIndicators() = default;

void WorkspaceChartIndicators::ensure(int sessionKey, QObject* context, Done done) {
    if (m_cachedKey == sessionKey) {
        // Queued although the list is at hand, so `done` does not run inside ensure(); the lambda
        // carries its own copy, which a later invalidate() cannot empty.
        QMetaObject::invokeMethod(
            context, [done = std::move(done), list = m_cached] { done(list); }, Qt::QueuedConnection);
        return;
    }
    if (m_pending && m_pending->sessionKey == sessionKey) {
        m_pending->waiters.append({context, std::move(done)});
        return;
    }
    auto pending = std::make_shared<Pending>();
    pending->sessionKey = sessionKey;
    pending->waiters.append({context, std::move(done)});
    m_pending = pending;
    m_ctx.service<WorkspaceRequests>().load(this, [this, pending](std::optional<WorkspaceDto> ws) {
        QList<indicators::IndicatorConfig> list;
        if (ws) {
            for (const SlotDto& slot : ws->slotList())
                if (slot.slotIndex() == 0) list = indicatorsFromJson(slot.indicators());
        }
        // Compares records, not keys: after invalidate() and a new ensure() with the same key, the
        // older answer still fails this test and is not cached.
        if (pending == m_pending) {
            m_pending.reset();
            m_cachedKey = pending->sessionKey;
            m_cached = list;
        }
        // Waiters of a superseded request are answered too. The cache is already settled here, so
        // a callback may call ensure() again.
        for (const auto& [waiter, callback] : pending->waiters)
            if (waiter) callback(list);
    });
}

void WorkspaceChartIndicators::invalidate() {
    m_cachedKey.reset();
    m_cached.clear();
    m_pending.reset();
}

void ensureWorkspaceChartIndicators(WindowContext& ctx, int sessionKey, QObject* context,
                                    WorkspaceChartIndicators::Done done) {
    ctx.service<WorkspaceChartIndicators>().ensure(sessionKey, context, std::move(done));
}

void invalidateWorkspaceChartIndicatorsCache(WindowContext& ctx) {
    ctx.service<WorkspaceChartIndicators>().invalidate();
}

} // namespace kx
