/*
 * Answers the chart workspace routes in two stages: the handler checks the request and builds
 * patches, then a job on the thread pool does the database work. Malformed input is answered with
 * a 400 before a job is queued. The three saving handlers differ in what they accept but all end
 * in write, which saves and, if asked, loads the result for the answer. Jobs carry copies of the
 * owner, time and patches and a bare pointer to the repository, so this module must outlive the
 * jobs it has queued.
 */
#include "server/services/workspace/WorkspaceModule.h"

#include "server/http/ApiMessages.h"
#include "server/services/workspace/WorkspaceRecord.h"

#include <QJsonArray>
#include <QtConcurrent>

namespace kx::server {

using namespace Qt::StringLiterals;

namespace {

HttpResponse badSlotIndex() {
    return HttpResponse::error(400, workspace::badSlotIndexMessage());
}

} // namespace

WorkspaceModule::WorkspaceModule(Database& db, QThreadPool& pool)
    : m_repo(db)
    , m_pool(pool) {}

void WorkspaceModule::registerRoutes(RouteScope& api) {
    api.get(u"/chart/workspace"_s, Access::Device, [this](RequestContext& c) { return get(c); });
    api.add(HttpMethod::Post, u"/chart/workspace"_s, {Access::Device, kMaxWorkspaceBodyBytes, true},
            [this](RequestContext& c) { return saveWorkspace(c); });
    api.add(HttpMethod::Put, u"/chart/workspace/layout"_s, {Access::Device, kMaxSlotBodyBytes, true},
            [this](RequestContext& c) { return saveLayout(c); });
    api.add(HttpMethod::Put, u"/chart/slot/{slotIndex}"_s, {Access::Device, kMaxSlotBodyBytes, true},
            [this](RequestContext& c) { return saveSlot(c); });
}

Reply WorkspaceModule::get(RequestContext& ctx) {
    WorkspaceRepository* repo = &m_repo;
    // Copied out of the context so that the job does not refer to the request after this handler
    // has returned.
    const Owner owner = ctx.owner();
    return QtConcurrent::run(&m_pool, [repo, owner] {
        auto dto = repo->load(owner);
        if (!dto) return HttpResponse::fromError(dto.error());
        return HttpResponse::json(*dto ? QJsonValue(**dto) : QJsonValue(QJsonValue::Null));
    });
}

Reply WorkspaceModule::saveWorkspace(RequestContext& ctx) {
    if (!ctx.bodyIsObject()) return HttpResponse::error(400, msg::invalidBody());
    const QJsonObject body = ctx.bodyObject();
    auto head = workspace::readHeadPatch(body);
    if (!head) return HttpResponse::fromError(head.error());

    const QJsonValue slotsValue = body.value(u"slots"_s);
    // A missing or null slots member is accepted as no slots: toArray then gives an empty array
    // and the save writes the head alone.
    if (!slotsValue.isUndefined() && !slotsValue.isNull() && !slotsValue.isArray())
        return HttpResponse::fromError(workspace::badMember(u"slots"_s));
    QList<SlotPatch> slotPatches;
    // The whole array is checked before the write, so one bad slot rejects the request with
    // nothing stored. Two entries with the same index are both kept and applied in order.
    for (const QJsonValue& item : slotsValue.toArray()) {
        if (!item.isObject()) return HttpResponse::fromError(workspace::badMember(u"slots"_s));
        const auto index = workspace::slotIndexOf(item.toObject().value(u"slotIndex"_s));
        if (!index) return badSlotIndex();
        auto members = workspace::readSlotPatch(item.toObject());
        if (!members) return HttpResponse::fromError(members.error());
        slotPatches.append({*index, std::move(*members)});
    }
    return write(ctx, std::move(*head), std::move(slotPatches), true);
}

Reply WorkspaceModule::saveLayout(RequestContext& ctx) {
    if (!ctx.bodyIsObject()) return HttpResponse::error(400, msg::invalidBody());
    auto head = workspace::readHeadPatch(ctx.bodyObject());
    if (!head) return HttpResponse::fromError(head.error());
    // No slot patches are passed, so a slots member in this body has no effect.
    return write(ctx, std::move(*head), {}, false);
}

Reply WorkspaceModule::saveSlot(RequestContext& ctx) {
    const auto index = workspace::slotIndexOf(ctx.param(u"slotIndex"_s));
    if (!index) return badSlotIndex();
    if (!ctx.bodyIsObject()) return HttpResponse::error(400, msg::invalidBody());
    const QJsonObject body = ctx.bodyObject();
    const QJsonValue bodyIndex = body.value(u"slotIndex"_s);
    // The body index may be missing or null. For path slot 3, a body value of 3 passes, while 4, 9
    // and the string "3" are refused, the last two because slotIndexOf gives nothing for them.
    if (!bodyIndex.isUndefined() && !bodyIndex.isNull() && workspace::slotIndexOf(bodyIndex) != index)
        return badSlotIndex();
    auto members = workspace::readSlotPatch(body);
    if (!members) return HttpResponse::fromError(members.error());
    // The empty head patch leaves the stored layout members as they are.
    return write(ctx, {}, {SlotPatch{*index, std::move(*members)}}, false);
}

// Takes the patches by value and moves them into the job, which avoids copying large drawings a
// second time.
Reply WorkspaceModule::write(RequestContext& ctx, QJsonObject head, QList<SlotPatch> slotPatches,
                             bool answerWorkspace) {
    WorkspaceRepository* repo = &m_repo;
    const Owner owner = ctx.owner();
    const qint64 now = ctx.nowMs;
    return QtConcurrent::run(&m_pool, [repo, owner, now, head = std::move(head),
                                       slotPatches = std::move(slotPatches), answerWorkspace] {
        if (auto st = repo->save(owner, now, head, slotPatches); !st)
            return HttpResponse::fromError(st.error());
        if (!answerWorkspace) return HttpResponse::noContent();
        // Loading after the save lets the answer include the slots and members this request did
        // not mention.
        auto dto = repo->load(owner);
        if (!dto) return HttpResponse::fromError(dto.error());
        // An absent workspace would be answered as an empty object here, unlike get, which answers
        // null.
        return HttpResponse::json(dto->value_or(QJsonObject()));
    });
}

} // namespace kx::server
