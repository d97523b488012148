#include "server/services/system/HealthModule.h"

#include <QJsonObject>

namespace kx::server {

void HealthModule::registerRoutes(RouteScope& api) {
    const Handler health = [this](RequestContext&) -> Reply {
        const bool up = m_db.ping().ok();
        return HttpResponse::json(
            QJsonObject{{QStringLiteral("status"), up ? QStringLiteral("UP") : QStringLiteral("DOWN")}},
            up ? 200 : 503);
    };
    api.get(QStringLiteral("/actuator/health"), Access::Public, health);
    api.router().add(HttpMethod::Get, QStringLiteral("/actuator/health"), {Access::Public}, health);
}

} // namespace kx::server
