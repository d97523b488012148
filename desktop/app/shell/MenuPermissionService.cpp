/*
 * Fetches the menu permissions of the current session and keeps one cached result for the window.
 * load() answers from that cache, queues the caller, or sends a request; onAnswer() then stores
 * the result, runs the queued callbacks and emits changed(). Requests carry the generation number
 * that invalidate() raises, so an answer from an earlier session no longer matches.
 */
#include "desktop/app/shell/MenuPermissionService.h"

#include "desktop/app/shell/ShellSession.h"
#include "desktop/backend/BackendClient.h"

#include <QJsonObject>

namespace kx {

using namespace Qt::StringLiterals;

MenuPermissionService::MenuPermissionService(WindowContext& ctx)
    : QObject(&ctx)
    , m_ctx(ctx) {
    m_result.role = u"GUEST"_s;
    connect(&ctx.service<ShellSession>(), &ShellSession::sessionKeyChanged, this, [this] {
        invalidate();
        load();
    });
}

MenuPermissionsDto MenuPermissionService::fromAnswer(const std::optional<QJsonValue>& answer) {
    MenuPermissionsDto dto;
    if (!answer || !answer->isObject()) {
        dto.role = u"GUEST"_s;
        dto.permissions = {{u"chart"_s, true}, {u"settings"_s, true}};
        return dto;
    }
    const QJsonObject o = answer->toObject();
    const QJsonValue role = o.value(u"role"_s);
    dto.role = normalizeRole(role.isString() ? std::optional<QString>(role.toString()) : std::nullopt);
    const QJsonObject map = o.value(u"permissions"_s).toObject();
    // Only a JSON true grants a page; a 1 or the text "true" is stored as false.
    for (auto it = map.begin(); it != map.end(); ++it)
        dto.permissions.insert(it.key(), it.value().isBool() && it.value().toBool());
    return dto;
}

void MenuPermissionService::load(QObject* context, Callback done) {
    if (m_loaded) {
        if (done) done(m_result);
        return;
    }
    // The service stands in for a null context because onAnswer() skips a waiter whose context is
    // null, taking it for destroyed.
    if (done) m_waiters.append({context ? context : this, std::move(done)});
    if (!m_inFlight) send();
}

void MenuPermissionService::send() {
    m_inFlight = true;
    const quint64 generation = m_generation;
    m_ctx.service<BackendClient>().request(
        u"/auth/menu-permissions"_s, BackendRequest::get(), this,
        [this, generation](BackendValue answer) { onAnswer(generation, answer); });
}

void MenuPermissionService::onAnswer(quint64 generation, const std::optional<QJsonValue>& answer) {
    if (generation != m_generation) return; // sent for a session that has ended
    m_inFlight = false;
    m_result = fromAnswer(answer);
    m_loaded = true;
    // The list is emptied first, so a callback that calls load() again cannot change the list
    // being walked.
    const QList<Waiter> waiters = std::exchange(m_waiters, {});
    for (const Waiter& w : waiters)
        if (w.context) w.done(m_result);
    emit changed();
}

void MenuPermissionService::invalidate() {
    ++m_generation;
    // Lets the next load() send at once, although the old request may still be outstanding.
    m_inFlight = false;
    m_loaded = false;
    m_result = MenuPermissionsDto{u"GUEST"_s, {}};
    emit changed();
}

} // namespace kx
