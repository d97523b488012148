#include "server/services/settings/AppSettingsModule.h"

#include "server/http/ApiMessages.h"
#include "server/services/settings/AppSettingsRules.h"

#include <QtConcurrent>

namespace kx::server {

using namespace Qt::StringLiterals;

AppSettingsModule::AppSettingsModule(Database& db, std::unique_ptr<SecretBox> box, QThreadPool& pool,
                                     QObject* parent)
    : QObject(parent)
    , m_box(std::move(box))
    , m_repo(db, *m_box)
    , m_pool(pool) {}

void AppSettingsModule::registerRoutes(RouteScope& api) {
    api.get(u"/app-settings"_s, Access::Device, [this](RequestContext& c) { return get(c); });
    api.add(HttpMethod::Put, u"/app-settings"_s, {Access::Device, kMaxBodyBytes, true},
            [this](RequestContext& c) { return put(c); });
}

QJsonObject AppSettingsModule::answerOf(const AppSettingsRow& row) {
    QJsonObject out = row.record;
    out.remove(QLatin1StringView(settings::kAccessKeyField));
    out.remove(QLatin1StringView(settings::kSecretKeyField));
    out.insert(QLatin1StringView(settings::kHasKeysField), row.hasKeys());
    out.insert(QLatin1StringView(settings::kMaskedField), row.hasAccessKey && !row.accessKeyMasked.isEmpty()
                                                              ? QJsonValue(row.accessKeyMasked)
                                                              : QJsonValue(QJsonValue::Null));
    return out;
}

Reply AppSettingsModule::get(RequestContext& ctx) {
    AppSettingsRepository* repo = &m_repo;
    const Owner owner = ctx.owner();
    return QtConcurrent::run(&m_pool, [repo, owner] {
        auto row = repo->load(owner);
        return row ? HttpResponse::json(answerOf(*row)) : HttpResponse::fromError(row.error());
    });
}

Reply AppSettingsModule::put(RequestContext& ctx) {
    if (!ctx.bodyIsObject()) return HttpResponse::error(400, msg::invalidBody());
    auto patch = settings::checkPatch(ctx.bodyObject());
    if (!patch) return HttpResponse::fromError(patch.error());
    AppSettingsRepository* repo = &m_repo;
    const Owner owner = ctx.owner();
    const qint64 now = ctx.nowMs;
    return QtConcurrent::run(&m_pool, [repo, owner, now, checked = std::move(*patch)] {
        auto row = repo->apply(owner, checked, now, kMaxRecordBytes);
        return row ? HttpResponse::json(answerOf(*row)) : HttpResponse::fromError(row.error());
    });
}

} // namespace kx::server
