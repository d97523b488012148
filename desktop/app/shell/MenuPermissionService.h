#pragma once
// The menu permissions of the window's user (GET /auth/menu-permissions), shared by every
// screen of the window (ctx.service<kx::MenuPermissionService>()).
//
// load(): answers the cached result when there is one, joins the request in flight when
// there is one, otherwise asks the back end (quiet form). The answer's role is normalised
// and a missing map counts as empty. A failure or an empty answer gives role "GUEST" with
// `chart` and `settings` allowed; that result is cached like an answer, until the next
// session change. Until the first load completes the map is empty, so no page is allowed.
//
// On every session-key change the service marks itself not loaded, drops the cache and
// loads again; an answer to a request sent before the change is dropped (callers that were
// waiting for it receive the new session's answer instead). GUI thread only.

#include "desktop/app/WindowContext.h"
#include "desktop/app/shell/AuthSession.h"
#include "desktop/app/shell/MenuPages.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <functional>

namespace kx {

struct MenuPermissionsDto {
    UserRole role;
    MenuPermissionMap permissions;
};

class MenuPermissionService : public QObject {
    Q_OBJECT
public:
    explicit MenuPermissionService(WindowContext& ctx);

    using Callback = std::function<void(const MenuPermissionsDto&)>;
    // `done` runs with the result (at once when cached) while `context` lives (null: the
    // service itself).
    void load(QObject* context = nullptr, Callback done = {});
    void invalidate();

    bool can(const QString& menuId) const { return canAccessMenu(m_result.permissions, menuId); }
    bool can(MenuPage page) const { return can(menuPageId(page)); }
    bool isLoaded() const { return m_loaded; }
    UserRole role() const { return m_result.role; }
    const MenuPermissionMap& permissions() const { return m_result.permissions; }

    // The result of an answer (nothing: the fallback for a failed or empty answer).
    static MenuPermissionsDto fromAnswer(const std::optional<QJsonValue>& answer);

signals:
    // After a load completed and after invalidate().
    void changed();

private:
    struct Waiter {
        QPointer<QObject> context;
        Callback done;
    };
    void send();
    void onAnswer(quint64 generation, const std::optional<QJsonValue>& answer);

    WindowContext& m_ctx;
    MenuPermissionsDto m_result;
    bool m_loaded = false;
    bool m_inFlight = false;
    quint64 m_generation = 0;
    QList<Waiter> m_waiters;
};

} // namespace kx
