#pragma once
// Strategies of registered users (guests get 403; every id is matched against the caller,
// a foreign id answers 404 like a missing one):
//   GET    /strategies                       list of StrategyDto, oldest first
//   GET    /strategies/{id}                  one StrategyDto
//   POST   /strategies                       StrategyDto without id: create; with id: update
//   DELETE /strategies/{id}                  204
//   GET    /strategies/{id}/timeframes       the TIMEFRAME nodes' timeframes, canonical order
//   POST   /strategies/{id}/repair-timeframes  wraps an older tree in a TIMEFRAME node;
//                                             answers the (possibly unchanged) record
//
// Trees and the layout are stored as the client sent them (objects, or JSON text holding
// one) and answered as objects; unknown record members are kept. Bodies are limited to
// kMaxSaveBodyBytes, names to 200 and memos to 20,000 characters, and every tree (the two
// stored trees and the layout's subtrees) to the depth and node limits of core/strategy.

#include "core/util/Clock.h"
#include "server/http/ApiModule.h"
#include "server/services/strategies/StrategyRepository.h"

#include <QObject>

namespace kx::server {

class StrategyModule : public QObject, public ApiModule {
    Q_OBJECT
public:
    static constexpr qint64 kMaxSaveBodyBytes = 8 * 1024 * 1024;
    static constexpr int kMaxNameLength = 200;
    static constexpr int kMaxDescriptionLength = 20000;

    explicit StrategyModule(Database& db, QObject* parent = nullptr);
    QString name() const override { return QStringLiteral("strategies"); }
    void registerRoutes(RouteScope& api) override;

private:
    Reply list(RequestContext& ctx);
    Reply get(RequestContext& ctx);
    Reply save(RequestContext& ctx);
    Reply remove(RequestContext& ctx);
    Reply timeframes(RequestContext& ctx);
    Reply repairTimeframes(RequestContext& ctx);

    StrategyRepository m_repo;
};

} // namespace kx::server
