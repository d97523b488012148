#pragma once
// Small charts elsewhere (the notification list's mini charts) copy the main chart's
// indicators: slot 0's `indicators` of the stored workspace, read once per session key.
// Concurrent callers share one request; a failed or empty answer yields an empty list; an
// answer that arrives after the cache was invalidated or the session key moved on is not
// kept. One per window (ctx.service<kx::WorkspaceChartIndicators>()). GUI thread only.

#include "core/indicators/IndicatorTypes.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace kx {

class WindowContext;

class WorkspaceChartIndicators : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const QList<indicators::IndicatorConfig>&)>;

    explicit WorkspaceChartIndicators(WindowContext& ctx);
    ~WorkspaceChartIndicators() override;

    // `done` runs (asynchronously) only while `context` lives.
    void ensure(int sessionKey, QObject* context, Done done);
    void invalidate();

private:
    struct Pending;
    WindowContext& m_ctx;
    std::optional<int> m_cachedKey;
    QList<indicators::IndicatorConfig> m_cached;
    std::shared_ptr<Pending> m_pending;
};

void ensureWorkspaceChartIndicators(WindowContext& ctx, int sessionKey, QObject* context,
                                    WorkspaceChartIndicators::Done done);
void invalidateWorkspaceChartIndicatorsCache(WindowContext& ctx);

} // namespace kx
