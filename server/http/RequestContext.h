#pragma once
// What a route handler gets: the request, its path parameters, the parsed JSON body and
// the caller's identity.
//
// Identity rules: `x-device-id` carries the device (a UUID). A user is believed only when
// `x-user-id` and `Authorization: Bearer <token>` both come and the token is a valid,
// unexpired session of that user, who is still enabled; otherwise the request is served
// as its device (a guest). The owner of the caller's rows is the user when there is one,
// else the device.

#include "server/http/HttpTypes.h"
#include "server/store/Owner.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <optional>

namespace kx::server {

// Roles as the client knows them.
inline const QString kRoleAdmin = QStringLiteral("ADMIN");
inline const QString kRoleUser = QStringLiteral("USER");
inline const QString kRoleGuest = QStringLiteral("GUEST");

struct AuthUser {
    qint64 id = 0;
    QString username;
    QString displayName;
    QString role; // ADMIN, USER or GUEST
};

struct Identity {
    QString deviceId; // normalised lower-case UUID; empty when absent or malformed
    std::optional<AuthUser> user;

    bool hasDevice() const { return !deviceId.isEmpty(); }
    bool isRegistered() const { return user.has_value(); }
    bool isAdmin() const { return user && user->role == kRoleAdmin; }
    // The role that decides menu permissions: the user's, or GUEST without one.
    QString role() const { return user ? user->role : kRoleGuest; }
    // Precondition: a user, or a device (routes above Access::Public guarantee one).
    Owner owner() const { return user ? Owner::user(user->id) : Owner::device(deviceId); }
};

// Checks a session token; implemented by the auth service. Called on the server thread.
class TokenVerifier {
public:
    virtual ~TokenVerifier() = default;
    // The user whose valid session `token` is, when that user is `claimedUserId` and is
    // enabled; extends the session's idle expiry.
    virtual std::optional<AuthUser> verify(qint64 claimedUserId, const QByteArray& token) = 0;
};

// The token of an "Authorization: Bearer <token>" header, or empty.
QByteArray bearerTokenOf(const HttpRequest& request);

struct RequestContext {
    const HttpRequest& request;
    QHash<QString, QString> params; // path parameters by name, percent-decoded
    QJsonValue body;                // Undefined when the body was empty
    Identity identity;
    qint64 nowMs = 0; // the server clock when the request arrived

    QString param(const QString& name) const { return params.value(name); }
    // A path parameter that must be a positive integer id; nothing when it is not.
    std::optional<qint64> idParam(const QString& name) const;
    // The body as an object; empty for an empty body (routes that need fields check them).
    QJsonObject bodyObject() const { return body.toObject(); }
    bool bodyIsObject() const { return body.isObject(); }
    Owner owner() const { return identity.owner(); }
    // The bearer token as sent, or empty.
    QByteArray bearerToken() const { return bearerTokenOf(request); }
};

// The device UUID in lower case, or empty when `raw` is not 8-4-4-4-12 hexadecimal digits.
QString normaliseDeviceId(const QByteArray& raw);

} // namespace kx::server
