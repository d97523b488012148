#pragma once
// Account management with its rules: input checks, unique names, and the administrator
// lock-out rules (the last enabled ADMIN can be neither deleted, nor disabled, nor given
// another role). Changing a password or disabling an account ends its sessions; deleting
// it also deletes every row it owns (OwnerRegistry).
//
// Hashing is not done here: callers hash new passwords off the server thread and pass the
// hash in, after validate*() has accepted the input.

#include "core/util/Clock.h"
#include "core/util/Result.h"
#include "server/services/auth/PasswordHasher.h"
#include "server/services/auth/SessionStore.h"
#include "server/services/auth/UserRepository.h"
#include "server/store/OwnerScope.h"

#include <QJsonObject>
#include <optional>

namespace kx::server {

struct NewUser {
    QString username;
    QByteArray password;
    QString displayName;
    QString role;
    bool enabled = true;
};

struct UserChanges {
    std::optional<QByteArray> password;
    std::optional<QString> displayName;
    std::optional<QString> role;
    std::optional<bool> enabled;
};

class UserService {
public:
    UserService(Database& db, UserRepository& users, SessionStore& sessions, const OwnerRegistry& owners,
                const Clock& clock);

    static Result<NewUser> validateNew(const QJsonObject& body);
    static Result<UserChanges> validateChanges(const QJsonObject& body);

    Result<UserRecord> create(const NewUser& user, const QByteArray& passwordHash);
    // `newHash` is the hash of changes.password when that is set. A new password or a
    // disabled account ends the user's sessions, except the caller's own `keepToken`
    // when the account stays enabled (changing one's own password keeps one logged in).
    Result<UserRecord> update(qint64 id, const UserChanges& changes, const QByteArray& newHash,
                              const QByteArray& keepToken = QByteArray());
    Status remove(qint64 id);

    // On a database without users: creates the administrator `username`. Its password is
    // `configuredPassword`, or, when that is empty, a generated one that is printed once and
    // written to "initial-admin-password.txt" (mode 0600) in `dataDir`.
    Status ensureInitialAdmin(const QString& username, const QString& configuredPassword,
                              const QString& dataDir, const PasswordHasher& hasher);

private:
    Database& m_db;
    UserRepository& m_users;
    SessionStore& m_sessions;
    const OwnerRegistry& m_owners;
    const Clock& m_clock;
};

// Messages shared with the modules.
QString userNotFoundMessage();

} // namespace kx::server
