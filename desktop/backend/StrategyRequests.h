#pragma once
// The strategy calls guarded by the missing-strategy cache (per window; get it with
// ctx.service<kx::StrategyRequests>()).
//
// loadStrategy / loadStrategyForNotification answer nothing, without a request, when no
// registered user is stored, the id is 0 or below, or the id is in the missing cache;
// otherwise GET "/strategies/{id}" (quiet form). The notification form also drops the id
// from the cache when the server answers.
//
// repairStrategyTimeframes keeps, for the life of the window, the ids it gave up on and the
// ids in progress and answers false for both without a request. Otherwise it loads the
// strategy (giving up when that answers nothing), then sends POST
// "/strategies/{id}/repair-timeframes" (giving up when that answers nothing). It answers
// whether the repair answered.
//
// deleteStrategy is DELETE "/strategies/{id}" (quiet; a 404 marks the id missing).
// strategyTimeframes is GET "/strategies/{id}/timeframes": the candle types the strategy
// uses, ["1m"] without a request for a guest, and ["1m"] for an empty or failed answer.
// Callbacks run asynchronously, only while `context` lives.

#include "desktop/backend/BackendClient.h"

#include <QObject>
#include <QSet>
#include <functional>

namespace kx {

class StrategyRequests : public QObject {
    Q_OBJECT
public:
    explicit StrategyRequests(WindowContext& ctx);

    void loadStrategy(qint64 id, QObject* context, std::function<void(BackendValue)> done);
    void loadStrategyForNotification(qint64 id, QObject* context, std::function<void(BackendValue)> done);
    void repairStrategyTimeframes(qint64 id, QObject* context, std::function<void(bool)> done);
    void deleteStrategy(qint64 id, QObject* context, std::function<void()> done = {});
    void strategyTimeframes(qint64 id, QObject* context, std::function<void(QStringList)> done);

    bool hasGivenUpRepair(qint64 id) const { return m_repairGaveUp.contains(id); }

private:
    bool guarded(qint64 id) const;

    BackendClient& m_client;
    QSet<qint64> m_repairGaveUp;
    QSet<qint64> m_repairInProgress;
};

} // namespace kx
