#pragma once
// The logged-in user (AuthSession), its role rules and how it is kept in the local store
// (kx_user_id, kx_username, kx_display_name, kx_user_role; written through the storage
// adapter, whose cache and mirror serve the back-end client's identity headers).

#include "desktop/app/LocalStore.h"
#include "desktop/app/StorageAdapter.h"

#include <QJsonValue>
#include <QString>
#include <optional>

namespace kx {

// "ADMIN", "USER" or "GUEST".
using UserRole = QString;

struct AuthSession {
    qint64 userId = 0; // > 0
    QString username;
    QString displayName; // the user name when the answer had none
    UserRole role;

    bool operator==(const AuthSession&) const = default;
};

// Upper-cases the role; missing text counts as "GUEST"; anything but ADMIN, USER and GUEST
// becomes "USER".
UserRole normalizeRole(const std::optional<QString>& role);
// "관리자", "사용자", "게스트".
QString roleLabel(const UserRole& role);

// The stored session: none without kx_user_id or when it is not a finite number above 0;
// a missing role reads as "USER".
std::optional<AuthSession> readAuthSession(const LocalStoreView& store);
void storeAuthSession(StorageAdapter& storage, const AuthSession& session);
void deleteAuthSession(StorageAdapter& storage);

// The answer of POST /auth/login.
struct LoginResponse {
    qint64 userId = 0;
    QString username;
    QString displayName;
    std::optional<QString> role;
    QString token; // the back end's session token (kept in the token store, never logged)
};

// Nothing when the answer is not an object with a user id above 0 (an "empty" answer).
std::optional<LoginResponse> parseLoginResponse(const std::optional<QJsonValue>& answer);
// The session a successful log-in gives: role through normalizeRole, display name
// defaulting to the user name.
AuthSession sessionFromLogin(const LoginResponse& response);

} // namespace kx
