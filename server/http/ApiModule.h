#pragma once
// A feature of the service: a class in server/services/ that adds its routes (and, through
// its own migrations, its tables). Modules are built in one place, ServerApp, with the
// services they need passed in (database, clock, config, auth).

#include "server/http/Router.h"

namespace kx::server {

class ApiModule {
public:
    virtual ~ApiModule() = default;
    // Short name for logs ("auth", "strategies").
    virtual QString name() const = 0;
    // `api` registers under "/api"; `api.router()` reaches paths outside it.
    virtual void registerRoutes(RouteScope& api) = 0;
};

} // namespace kx::server
