#pragma once
// Accounts in the users table. Plain storage: the rules (who may change what) live in
// UserService.

#include "core/util/Result.h"
#include "server/store/Database.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace kx::server {

struct UserRecord {
    qint64 id = 0;
    QString username;
    QString displayName;
    QByteArray passwordHash;
    QString role;
    bool enabled = true;
    qint64 createdAtMs = 0;
};

class UserRepository {
public:
    explicit UserRepository(Database& db)
        : m_db(db) {}

    Result<std::optional<UserRecord>> findById(qint64 id);
    Result<std::optional<UserRecord>> findByUsername(const QString& username);
    Result<QList<UserRecord>> list();
    Result<qint64> count();
    // Answers the record with its new id; 409 when the user name is taken.
    Result<UserRecord> insert(UserRecord user, qint64 nowMs);
    // Writes every field but id and created_at.
    Status update(const UserRecord& user, qint64 nowMs);
    Status updatePasswordHash(qint64 id, const QByteArray& expectedOld, const QByteArray& newHash,
                              qint64 nowMs);
    Status remove(qint64 id);
    // Enabled ADMIN accounts. With `lock` (inside a transaction) their rows stay locked
    // until it ends, so that two concurrent changes cannot both remove "the other" admin.
    Result<QList<qint64>> enabledAdminIds(bool lock);

private:
    Database& m_db;
};

} // namespace kx::server
