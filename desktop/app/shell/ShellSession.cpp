/*
 * Runs the three identity changes of a window (log-in, guest, log-out) between the shared steps
 * beginChange() and finishChange(). The old identity must still be stored while beginChange() and
 * revokeStoredToken() run, and the new one must be in place before finishChange() reloads the
 * caches. Listeners to changed() therefore see the finished state, while those of the earlier
 * signals run in the middle of the transition.
 */
#include "desktop/app/shell/ShellSession.h"

#include "desktop/app/StorageKeys.h"
#include "desktop/app/settings/AppSettingsCache.h"
#include "desktop/app/shell/MenuPermissionService.h"
#include "desktop/backend/BackendClient.h"

namespace kx {

using namespace Qt::StringLiterals;

ShellSession::ShellSession(WindowContext& ctx)
    : QObject(&ctx)
    , m_ctx(ctx) {
    m_appEntered = ctx.sessionStore().get(keys::APP_ENTERED) == u"1"_s;
    // Without the entered mark a stored session is left unread, and the window starts with neither
    // user nor guest mode.
    if (m_appEntered) {
        m_authUser = readAuthSession(ctx.localStore());
        m_guestMode = !m_authUser.has_value();
    }
}

void ShellSession::beginChange() {
    // Preference patches still queued belong to the old owner and go out under its identity.
    m_ctx.service<AppSettingsCache>().onSessionChanging();
    emit sessionChanging();
}

void ShellSession::revokeStoredToken() {
    const QString token = m_ctx.runtime().tokens().token();
    const std::optional<QString> userId = m_ctx.localStore().get(keys::USER_ID);
    // A token without a registered user has nothing to revoke, so no request is sent.
    if (token.isEmpty() || !hasRegisteredUser(userId)) return;
    // Sent with the dropped identity spelled out: by the time the request leaves, the
    // stored identity may already be the new one.
    BackendRequest req = BackendRequest::withJson("POST", QJsonObject());
    req.headers.append({"x-user-id", userId->toUtf8()});
    req.headers.append({"Authorization", QByteArray("Bearer ") + token.toUtf8()});
    m_ctx.service<BackendClient>().request(u"/auth/logout"_s, std::move(req), nullptr);
}

void ShellSession::finishChange() {
    m_ctx.sessionStore().remove(keys::ADMIN_UNLOCK_UNTIL);
    m_ctx.service<MenuPermissionService>().invalidate();
    // Drops the old owner's record and loads the new one's.
    m_ctx.service<AppSettingsCache>().onSessionChanged();
    emit cachesInvalidated();
    // Raised after the caches were dropped, so whoever reloads on the new key does not meet the
    // old owner's data.
    ++m_sessionKey;
    emit sessionKeyChanged(m_sessionKey);
}

void ShellSession::completeLogin(const LoginResponse& response) {
    beginChange();
    // A repeated log-in may return the token already in use; revoking it would end the very
    // session being stored.
    if (m_ctx.runtime().tokens().token() != response.token) revokeStoredToken();
    const AuthSession session = sessionFromLogin(response);
    m_ctx.runtime().tokens().setToken(response.token);
    storeAuthSession(m_ctx.storage(), session);
    m_authUser = session;
    m_guestMode = false;
    finishChange();
    m_appEntered = true;
    m_ctx.sessionStore().set(keys::APP_ENTERED, u"1"_s);
    emit changed();
}

void ShellSession::enterAsGuest() {
    beginChange();
    // Has to come before the two deletions, because it reads the token and the user id from the
    // stores.
    revokeStoredToken();
    m_ctx.runtime().tokens().clear();
    deleteAuthSession(m_ctx.storage());
    m_authUser.reset();
    m_guestMode = true;
    finishChange();
    m_appEntered = true;
    m_ctx.sessionStore().set(keys::APP_ENTERED, u"1"_s);
    emit changed();
}

void ShellSession::logOut() {
    beginChange();
    revokeStoredToken();
    m_ctx.runtime().tokens().clear();
    deleteAuthSession(m_ctx.storage());
    m_authUser.reset();
    m_guestMode = false;
    finishChange();
    m_appEntered = false;
    m_ctx.sessionStore().remove(keys::APP_ENTERED);
    emit changed();
    // Sent last, when the state already says logged out.
    emit loggedOut();
}

} // namespace kx
