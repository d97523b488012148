/*
 * Converts the logged-in user between the log-in answer, an AuthSession and four text entries in
 * the local store. parseLoginResponse rejects an answer without a usable user id, sessionFromLogin
 * turns the rest into a session, and storeAuthSession writes it out. readAuthSession rebuilds a
 * session from the same four keys, so the reader, the writer and deleteAuthSession must agree on
 * them.
 */
#include "desktop/app/shell/AuthSession.h"

#include "desktop/app/StorageKeys.h"
#include "desktop/backend/BackendClient.h"

#include <QJsonObject>
#include <cmath>

namespace kx {

using namespace Qt::StringLiterals;

UserRole normalizeRole(const std::optional<QString>& role) {
    if (!role) return u"GUEST"_s;
    const QString upper = role->toUpper();
    if (upper == u"ADMIN" || upper == u"USER" || upper == u"GUEST") return upper;
    return u"USER"_s;
}

QString roleLabel(const UserRole& role) {
    if (role == u"ADMIN") return u"관리자"_s;
    if (role == u"GUEST") return u"게스트"_s;
    return u"사용자"_s;
}

std::optional<AuthSession> readAuthSession(const LocalStoreView& store) {
    const std::optional<QString> id = store.get(keys::USER_ID);
    if (!hasRegisteredUser(id)) return std::nullopt;
    AuthSession s;
    // The id is read the way the identity header rule reads it (hexadecimal and fractional
    // forms included); a fraction above 0 still names a user.
    const QString text = id->trimmed();
    // Rounding up keeps a stored 0.4 above zero: it becomes 1, where a plain cast would give 0.
    // The text "0x1F" takes the other branch and gives 31.
    s.userId = text.startsWith(u"0x", Qt::CaseInsensitive) ? text.mid(2).toLongLong(nullptr, 16)
                                                           : qint64(std::ceil(text.toDouble()));
    s.username = store.get(keys::USERNAME, QString());
    s.displayName = store.get(keys::DISPLAY_NAME, QString());
    if (s.displayName.isEmpty()) s.displayName = s.username;
    const std::optional<QString> role = store.get(keys::USER_ROLE);
    // normalizeRole turns a missing role into GUEST, so the missing case is settled here before
    // the call.
    s.role = role ? normalizeRole(role) : u"USER"_s;
    return s;
}

void storeAuthSession(StorageAdapter& storage, const AuthSession& session) {
    storage.storageSet(keys::USER_ID, QString::number(session.userId));
    storage.storageSet(keys::USERNAME, session.username);
    storage.storageSet(keys::DISPLAY_NAME, session.displayName);
    storage.storageSet(keys::USER_ROLE, session.role);
}

void deleteAuthSession(StorageAdapter& storage) {
    storage.storageRemove(keys::USER_ID);
    storage.storageRemove(keys::USERNAME);
    storage.storageRemove(keys::DISPLAY_NAME);
    storage.storageRemove(keys::USER_ROLE);
}

std::optional<LoginResponse> parseLoginResponse(const std::optional<QJsonValue>& answer) {
    if (!answer || !answer->isObject()) return std::nullopt;
    const QJsonObject o = answer->toObject();
    const QJsonValue id = o.value(u"userId"_s);
    double value = 0;
    if (id.isDouble())
        value = id.toDouble();
    else if (id.isString())
        value = id.toString().trimmed().toDouble();
    // A missing id, one of another JSON type and unreadable text all leave value at 0 and fail
    // here. So 12 and "12" pass, while 0, -3 and 12.5 are refused.
    if (!std::isfinite(value) || value < 1 || value != std::floor(value)) return std::nullopt;
    LoginResponse r;
    r.userId = qint64(value);
    r.username = o.value(u"username"_s).toString();
    r.displayName = o.value(u"displayName"_s).toString();
    const QJsonValue role = o.value(u"role"_s);
    if (role.isString()) r.role = role.toString();
    r.token = o.value(u"token"_s).toString();
    return r;
}

AuthSession sessionFromLogin(const LoginResponse& response) {
    AuthSession s;
    s.userId = response.userId;
    s.username = response.username;
    s.displayName = response.displayName.isEmpty() ? response.username : response.displayName;
    // A role that was absent or not a string is still unset here, so it comes out as GUEST, unlike
    // in readAuthSession.
    s.role = normalizeRole(response.role);
    return s;
}

} // namespace kx
