#pragma once
// Log-in sessions. A token is 256 random bits, given to the client once; the database
// keeps only its SHA-256. A session ends when it is revoked, when its user is deleted,
// disabled or given a new password, or when it has not been used for the idle timeout
// (each use moves the expiry forward, written at most once a minute).
//
// Checked sessions are remembered for two seconds, so a busy client costs one database
// read per two seconds instead of one per request. Every change made through this process
// (log-out, revocation, a user changed or deleted) takes effect at once; a change made by
// another server on the same PostgreSQL database, within those two seconds.

#include "core/util/Clock.h"
#include "core/util/Result.h"
#include "server/http/RequestContext.h"
#include "server/store/Database.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>

namespace kx::server {

struct SessionOptions {
    qint64 idleTimeoutMs = qint64(14) * 24 * 3600 * 1000;
    qint64 touchIntervalMs = 60 * 1000;
};

class SessionStore final : public TokenVerifier {
public:
    SessionStore(Database& db, const Clock& clock, SessionOptions options = {});

    // A new session of `userId`; answers the token (the only time it exists in the clear).
    Result<QByteArray> issue(qint64 userId, const QString& deviceId);
    std::optional<AuthUser> verify(qint64 claimedUserId, const QByteArray& token) override;
    Status revoke(const QByteArray& token);
    // Ends every session of `userId` except the one of `keepToken` (when given).
    Status revokeAllOf(qint64 userId, const QByteArray& keepToken = QByteArray());
    // Removes sessions past their expiry; answers how many.
    Result<qint64> purgeExpired();
    // Drops what is remembered of `userId`'s sessions; call after changing the user.
    void forgetUser(qint64 userId);

    const SessionOptions& options() const { return m_options; }

private:
    struct Remembered {
        AuthUser user;
        qint64 checkedAtMs = 0;
        qint64 lastUsedAtMs = 0;
        qint64 expiresAtMs = 0;
    };
    std::optional<AuthUser> lookUp(const QString& hash, qint64 now);
    void touch(const QString& hash, Remembered& session, qint64 now);

    Database& m_db;
    const Clock& m_clock;
    SessionOptions m_options;
    QMutex m_mutex;
    QHash<QString, Remembered> m_remembered; // by token hash
};

} // namespace kx::server
