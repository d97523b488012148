#include "server/services/workspace/MarketListModule.h"

#include "server/http/ApiMessages.h"
#include "server/http/JsonFields.h"
#include "server/services/workspace/WorkspaceRecord.h"

#include <QJsonArray>
#include <QtConcurrent>
#include <limits>

namespace kx::server {

using namespace Qt::StringLiterals;
namespace ws = workspace;

namespace {

Result<MarketListPatch> readPatch(const QJsonObject& body, MarketList which) {
    MarketListPatch patch;
    const QJsonValue symbol = body.value(u"symbol"_s);
    if (!symbol.isString()) return Error{400, ws::badSymbolMessage()};
    auto checked = ws::checkSymbol(symbol.toString());
    if (!checked) return checked.error();
    patch.symbol = *checked;

    for (const QString& key : {u"koreanName"_s, u"englishName"_s}) {
        const QJsonValue v = body.value(key);
        if (v.isUndefined()) continue;
        const bool fits = v.isNull() || (v.isString() && v.toString().size() <= ws::kMaxNameLength &&
                                         !ws::hasControlCharacters(v.toString()));
        if (!fits) return ws::badMember(key);
        patch.members.insert(key, v);
    }
    if (which == MarketList::Holdings) {
        for (const QString& key : {u"avgPrice"_s, u"quantity"_s}) {
            const QJsonValue v = body.value(key);
            if (v.isUndefined()) continue;
            if (!v.isNull() && (!v.isDouble() || v.toDouble() < 0)) return ws::badMember(key);
            patch.members.insert(key, v);
        }
    }
    return patch;
}

QJsonArray toJson(const QList<MarketListItem>& items, MarketList which) {
    QJsonArray out;
    for (const MarketListItem& item : items)
        out.append(item.toJson(which));
    return out;
}

} // namespace

MarketListModule::MarketListModule(Database& db, QThreadPool& pool)
    : m_repo(db)
    , m_pool(pool) {}

void MarketListModule::registerRoutes(RouteScope& api) {
    const RouteOptions write{Access::Device, kMaxBodyBytes, true};
    const struct {
        QString path;
        MarketList which;
    } lists[] = {{u"/watchlist"_s, MarketList::Watchlist}, {u"/holdings"_s, MarketList::Holdings}};
    for (const auto& [path, which] : lists) {
        api.get(path, Access::Device, [this, which](RequestContext& c) { return list(c, which); });
        api.add(HttpMethod::Post, path, write, [this, which](RequestContext& c) { return put(c, which); });
        api.del(path + u"/{symbol}"_s, Access::Device,
                [this, which](RequestContext& c) { return remove(c, which); });
    }
    api.add(HttpMethod::Put, u"/watchlist/order"_s, write, [this](RequestContext& c) { return reorder(c); });
}

Reply MarketListModule::list(RequestContext& ctx, MarketList which) {
    MarketListRepository* repo = &m_repo;
    const Owner owner = ctx.owner();
    return QtConcurrent::run(&m_pool, [repo, owner, which] {
        auto items = repo->list(owner, which);
        return items ? HttpResponse::json(toJson(*items, which)) : HttpResponse::fromError(items.error());
    });
}

Reply MarketListModule::put(RequestContext& ctx, MarketList which) {
    if (!ctx.bodyIsObject()) return HttpResponse::error(400, msg::invalidBody());
    auto patch = readPatch(ctx.bodyObject(), which);
    if (!patch) return HttpResponse::fromError(patch.error());
    MarketListRepository* repo = &m_repo;
    const Owner owner = ctx.owner();
    const qint64 now = ctx.nowMs;
    return QtConcurrent::run(&m_pool, [repo, owner, which, now, patch = std::move(*patch)] {
        auto item = repo->put(owner, which, patch, now);
        return item ? HttpResponse::json(item->toJson(which)) : HttpResponse::fromError(item.error());
    });
}

Reply MarketListModule::remove(RequestContext& ctx, MarketList which) {
    auto symbol = ws::checkSymbol(ctx.param(u"symbol"_s));
    if (!symbol) return HttpResponse::fromError(symbol.error());
    MarketListRepository* repo = &m_repo;
    const Owner owner = ctx.owner();
    return QtConcurrent::run(&m_pool, [repo, owner, which, symbol = *symbol] {
        auto st = repo->remove(owner, which, symbol);
        return st ? HttpResponse::noContent() : HttpResponse::fromError(st.error());
    });
}

Reply MarketListModule::reorder(RequestContext& ctx) {
    if (!ctx.body.isArray()) return HttpResponse::error(400, msg::invalidBody());
    QList<QPair<QString, int>> order;
    for (const QJsonValue& entry : ctx.body.toArray()) {
        const QJsonObject o = entry.toObject();
        const QJsonValue symbol = o.value(u"symbol"_s);
        if (!entry.isObject() || !symbol.isString()) return HttpResponse::error(400, ws::badSymbolMessage());
        auto checked = ws::checkSymbol(symbol.toString());
        if (!checked) return HttpResponse::fromError(checked.error());
        auto position = optionalInteger(o, u"displayOrder"_s);
        if (!position || !*position || **position < std::numeric_limits<int>::min() ||
            **position > std::numeric_limits<int>::max())
            return HttpResponse::fromError(ws::badMember(u"displayOrder"_s));
        order.append({*checked, int(**position)});
    }
    MarketListRepository* repo = &m_repo;
    const Owner owner = ctx.owner();
    return QtConcurrent::run(&m_pool, [repo, owner, order = std::move(order)] {
        auto st = repo->reorder(owner, MarketList::Watchlist, order);
        return st ? HttpResponse::noContent() : HttpResponse::fromError(st.error());
    });
}

} // namespace kx::server
