#pragma once
// The user's strategy list of one window (get it with ctx.service<kx::StrategyList>()).
//
// load(): GET "/strategies" (quiet form), only for a registered user; the answer is
// hydrated (trees parsed, empty trees rebuilt from the layout). Only a list the server
// really answered runs the reference clean-up: the missing-strategy cache is reconciled with
// the valid ids, older virtual targets in the local store lose their dead strategy ids, and
// every registered cleaner (the settings and preferences services register theirs) gets the
// valid ids. A request that answered nothing yields an empty list and touches no reference:
// a server that is down must not clear the user's live strategy or virtual targets. Nor
// does a list that arrives after the stored user changed (it is still handed to `done`).
// Callbacks run on the GUI thread, only while `context` lives.

#include "core/strategy/StrategyTypes.h"
#include "desktop/app/WindowContext.h"
#include "desktop/backend/StrategyMissingCache.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <functional>

namespace kx {

class BackendClient;

struct ReferenceCleanup {
    const QSet<qint64>& validIds;
    StrategyMissingCache& missing; // mark the dead ids a cleaner finds
};

class StrategyList : public QObject {
    Q_OBJECT
public:
    explicit StrategyList(WindowContext& ctx);

    void load(QObject* context, std::function<void(QList<strategy::StrategyDto>)> done);

    // A cleaner answers whether it changed anything. It is dropped with `owner`.
    using ReferenceCleaner = std::function<bool(const ReferenceCleanup&)>;
    void addReferenceCleaner(QObject* owner, ReferenceCleaner cleaner);

    // Runs the clean-up for an answered list (load() does this itself). Answers whether any
    // reference changed; then "[strategySanitize] 삭제된 전략 ID 참조를 정리했습니다." is logged.
    bool applyStrategyReferenceSanitize(const QList<strategy::StrategyDto>& list);

    // Names by id (trimmed) of the strategies with a positive id.
    static QHash<qint64, QString> strategyNamesFromList(const QList<strategy::StrategyDto>& list);
    // Loads, in parallel, the names of `ids` that are positive, not yet named and not known
    // missing (a success clears the missing mark); failures are ignored. `done` gets the map.
    void enrichStrategyNameMap(QHash<qint64, QString> names, const QList<qint64>& ids, QObject* context,
                               std::function<void(QHash<qint64, QString>)> done);

signals:
    // After every answered list (already hydrated).
    void listLoaded(const QList<kx::strategy::StrategyDto>& list);

private:
    struct Cleaner {
        QPointer<QObject> owner;
        ReferenceCleaner fn;
    };

    WindowContext& m_ctx;
    BackendClient& m_client;
    QList<Cleaner> m_cleaners;
};

} // namespace kx
