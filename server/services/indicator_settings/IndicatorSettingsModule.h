#pragma once
// The caller's indicator defaults (the user when logged in, else the device):
//   GET   /indicator-settings                 {type: parameter map}, {} when nothing is stored
//   PUT   /indicator-settings                 replaces the whole parameter document
//   GET   /indicator-settings/visual          {type: look}, {} when nothing is stored
//   GET   /indicator-settings/{type}          that type's parameter map, {} when none
//   PATCH /indicator-settings/{type}          members of the body written over the type's map
//   PATCH /indicator-settings/{type}/visual   the body replaces the type's look
// The literal "visual" segment wins over {type} (see server/http/Router.h). Documents are
// kept as given, unknown types and members included; only their shape is checked (objects
// of objects). Bodies up to kMaxBodyBytes, each stored document up to kMaxDocBytes. Writes
// answer 204. Reads and writes run on the work pool.

#include "server/http/ApiModule.h"
#include "server/services/indicator_settings/IndicatorSettingsRepository.h"

#include <QThreadPool>

namespace kx::server {

class IndicatorSettingsModule : public ApiModule {
public:
    static constexpr qint64 kMaxBodyBytes = 512 * 1024;
    static constexpr qint64 kMaxDocBytes = 1024 * 1024;
    static constexpr int kMaxTypeLength = 100;

    IndicatorSettingsModule(Database& db, QThreadPool& pool);
    QString name() const override { return QStringLiteral("indicator-settings"); }
    void registerRoutes(RouteScope& api) override;

private:
    Reply getAll(RequestContext& ctx, bool visual);
    Reply getOne(RequestContext& ctx);
    Reply replaceAll(RequestContext& ctx);
    Reply mergeOne(RequestContext& ctx);
    Reply replaceLook(RequestContext& ctx);
    Reply write(RequestContext& ctx, std::function<void(IndicatorSettingsDocs&)> change);

    IndicatorSettingsRepository m_repo;
    QThreadPool& m_pool;
};

} // namespace kx::server
