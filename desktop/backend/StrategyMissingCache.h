#pragma once
// Strategy ids the back end answered "not found" for, so screens holding a stale reference
// stop asking during this run. Per window; mirrored in the window's session store under
// kx::keys::STRATEGY_MISSING_IDS_V1 as a JSON array of at most 64 ids (the most recently
// added are kept; an empty set removes the key). Ids of 0 or below are ignored by every
// operation. GUI thread only.

#include "desktop/app/SessionStore.h"

#include <QList>
#include <QString>

namespace kx {

class StrategyMissingCache {
public:
    static constexpr int kMaxIds = 64;

    // Reads the set back from the session store; an unreadable value removes the key.
    explicit StrategyMissingCache(SessionStore& session);

    bool isStrategyMissingOnServer(qint64 id) const;
    void markStrategyMissingOnServer(qint64 id);
    void unmarkStrategyMissingOnServer(qint64 id);
    // Ids that are valid again leave the set.
    void reconcileStrategyMissingWithValidIds(const QList<qint64>& validIds);
    // Marks the id of "/strategies/{digits}" or "/strategies/{digits}/..." (query ignored).
    void markStrategyMissingFromPath(const QString& path);
    // Marks each referenced id (truncated to an integer) above 0 that is not a valid id.
    void markStrategyIdsMissingUnlessValid(const QList<qint64>& validIds, const QList<double>& referencedIds);

    QList<qint64> ids() const { return m_ids; } // oldest first

    // The strategy id of a "/strategies/{digits}[/...]" path (query ignored), or 0.
    static qint64 strategyIdFromPath(const QString& path);

private:
    void persist();

    SessionStore& m_session;
    QList<qint64> m_ids;
};

} // namespace kx
