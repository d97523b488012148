#pragma once
// Liveness for monitors and for the desktop's connection check:
//   GET /actuator/health and GET /api/actuator/health -> {"status":"UP"}, or 503 with
//   {"status":"DOWN"} when the database does not answer.

#include "server/http/ApiModule.h"
#include "server/store/Database.h"

namespace kx::server {

class HealthModule : public ApiModule {
public:
    explicit HealthModule(Database& db)
        : m_db(db) {}
    QString name() const override { return QStringLiteral("health"); }
    void registerRoutes(RouteScope& api) override;

private:
    Database& m_db;
};

} // namespace kx::server
