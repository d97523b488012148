#pragma once
// Who uses the main window: the entry state, the logged-in user or guest mode, and the
// session key that every server-backed cache of the window follows. One per window
// (ctx.service<kx::ShellSession>()).
//
// Every transition runs its steps in this order:
//   log-in   flush pending preference patches (under the old identity); revoke the token
//            being replaced; store the session and its token; guest mode off; clear the
//            administrator unlock; invalidate the caches; session key + 1; entered.
//   guest    flush; revoke the stored token; delete the session and token; guest mode on;
//            clear the unlock; invalidate; key + 1; entered.
//   log-out  flush; POST /auth/logout with the session's own token (best effort, so the
//            token dies on the server); delete the session and token; guest mode off; clear
//            the unlock; invalidate; key + 1; not entered (the entry screen shows again);
//            loggedOut() (the log-in dialog closes).
// "Invalidate the caches" means the application settings, the indicator settings and the
// menu permissions: the settings cache and the menu-permission service are told directly,
// everything else listens to cachesInvalidated() / sessionKeyChanged().
//
// Construction reads kx_app_entered from the window's session store; when it is set the
// stored session is taken up (guest mode exactly when none is stored). GUI thread only.

#include "desktop/app/WindowContext.h"
#include "desktop/app/shell/AuthSession.h"

#include <QObject>
#include <optional>

namespace kx {

class ShellSession : public QObject {
    Q_OBJECT
public:
    explicit ShellSession(WindowContext& ctx);

    bool appEntered() const { return m_appEntered; }
    const std::optional<AuthSession>& authUser() const { return m_authUser; }
    bool guestMode() const { return m_guestMode; }
    int sessionKey() const { return m_sessionKey; }
    // A user is present and guest mode is off.
    bool isFormalLogin() const { return m_authUser.has_value() && !m_guestMode; }

    void completeLogin(const LoginResponse& response);
    void enterAsGuest();
    void logOut();

signals:
    // Before the stored identity changes: pending writes of the old owner go out now.
    void sessionChanging();
    // The caches of the old owner were dropped.
    void cachesInvalidated();
    void sessionKeyChanged(int sessionKey);
    // appEntered, authUser or guestMode changed (after the whole transition).
    void changed();
    void loggedOut();

private:
    void beginChange();
    void revokeStoredToken();
    void finishChange();

    WindowContext& m_ctx;
    bool m_appEntered = false;
    std::optional<AuthSession> m_authUser;
    bool m_guestMode = false;
    int m_sessionKey = 0;
};

} // namespace kx
