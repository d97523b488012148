#include "server/services/indicator_settings/IndicatorSettingsModule.h"

#include "server/http/ApiMessages.h"

#include <QtConcurrent>

namespace kx::server {

using namespace Qt::StringLiterals;

namespace {

const QString kTypeParam = u"indicatorType"_s;

bool validType(const QString& type) {
    return !type.trimmed().isEmpty() && type.size() <= IndicatorSettingsModule::kMaxTypeLength;
}

HttpResponse badType() {
    return HttpResponse::error(400, u"지표 종류가 올바르지 않습니다."_s);
}

} // namespace

IndicatorSettingsModule::IndicatorSettingsModule(Database& db, QThreadPool& pool)
    : m_repo(db)
    , m_pool(pool) {}

void IndicatorSettingsModule::registerRoutes(RouteScope& api) {
    const RouteOptions write{Access::Device, kMaxBodyBytes, true};
    api.get(u"/indicator-settings"_s, Access::Device, [this](RequestContext& c) { return getAll(c, false); });
    api.add(HttpMethod::Put, u"/indicator-settings"_s, write,
            [this](RequestContext& c) { return replaceAll(c); });
    api.get(u"/indicator-settings/visual"_s, Access::Device,
            [this](RequestContext& c) { return getAll(c, true); });
    api.get(u"/indicator-settings/{indicatorType}"_s, Access::Device,
            [this](RequestContext& c) { return getOne(c); });
    api.add(HttpMethod::Patch, u"/indicator-settings/{indicatorType}"_s, write,
            [this](RequestContext& c) { return mergeOne(c); });
    api.add(HttpMethod::Patch, u"/indicator-settings/{indicatorType}/visual"_s, write,
            [this](RequestContext& c) { return replaceLook(c); });
}

Reply IndicatorSettingsModule::getAll(RequestContext& ctx, bool visual) {
    IndicatorSettingsRepository* repo = &m_repo;
    const Owner owner = ctx.owner();
    return QtConcurrent::run(&m_pool, [repo, owner, visual] {
        auto docs = repo->load(owner);
        if (!docs) return HttpResponse::fromError(docs.error());
        return HttpResponse::json(visual ? docs->visual : docs->params);
    });
}

Reply IndicatorSettingsModule::getOne(RequestContext& ctx) {
    const QString type = ctx.param(kTypeParam);
    if (!validType(type)) return badType();
    IndicatorSettingsRepository* repo = &m_repo;
    const Owner owner = ctx.owner();
    return QtConcurrent::run(&m_pool, [repo, owner, type] {
        auto docs = repo->load(owner);
        if (!docs) return HttpResponse::fromError(docs.error());
        return HttpResponse::json(docs->params.value(type).toObject());
    });
}

Reply IndicatorSettingsModule::write(RequestContext& ctx,
                                     std::function<void(IndicatorSettingsDocs&)> change) {
    IndicatorSettingsRepository* repo = &m_repo;
    const Owner owner = ctx.owner();
    const qint64 now = ctx.nowMs;
    return QtConcurrent::run(&m_pool, [repo, owner, now, change = std::move(change)] {
        auto st = repo->update(owner, now, kMaxDocBytes, change);
        return st ? HttpResponse::noContent() : HttpResponse::fromError(st.error());
    });
}

Reply IndicatorSettingsModule::replaceAll(RequestContext& ctx) {
    if (!ctx.bodyIsObject()) return HttpResponse::error(400, msg::invalidBody());
    const QJsonObject all = ctx.bodyObject();
    for (auto it = all.begin(); it != all.end(); ++it)
        if (!validType(it.key()) || !it.value().isObject())
            return HttpResponse::error(400, msg::invalidBody());
    return write(ctx, [all](IndicatorSettingsDocs& docs) { docs.params = all; });
}

Reply IndicatorSettingsModule::mergeOne(RequestContext& ctx) {
    const QString type = ctx.param(kTypeParam);
    if (!validType(type)) return badType();
    if (!ctx.bodyIsObject()) return HttpResponse::error(400, msg::invalidBody());
    const QJsonObject patch = ctx.bodyObject();
    return write(ctx, [type, patch](IndicatorSettingsDocs& docs) {
        QJsonObject map = docs.params.value(type).toObject();
        for (auto it = patch.begin(); it != patch.end(); ++it)
            map.insert(it.key(), it.value());
        docs.params.insert(type, map);
    });
}

Reply IndicatorSettingsModule::replaceLook(RequestContext& ctx) {
    const QString type = ctx.param(kTypeParam);
    if (!validType(type)) return badType();
    if (!ctx.bodyIsObject()) return HttpResponse::error(400, msg::invalidBody());
    const QJsonObject look = ctx.bodyObject();
    return write(ctx, [type, look](IndicatorSettingsDocs& docs) { docs.visual.insert(type, look); });
}

} // namespace kx::server
