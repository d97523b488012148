#include "server/services/auth/UserRepository.h"

#include "server/http/RequestContext.h"
#include "server/store/SqlQuery.h"

namespace kx::server {

namespace {

const QString kColumns =
    QStringLiteral("id, username, display_name, password_hash, role, enabled, created_at");

UserRecord readUser(const SqlQuery& q) {
    UserRecord u;
    u.id = q.value(0).toLongLong();
    u.username = q.value(1).toString();
    u.displayName = q.value(2).toString();
    u.passwordHash = q.value(3).toString().toUtf8();
    u.role = q.value(4).toString();
    u.enabled = q.value(5).toBool();
    u.createdAtMs = q.value(6).toLongLong();
    return u;
}

Result<std::optional<UserRecord>> fetchOne(SqlQuery& q) {
    if (auto st = q.exec(); !st) return st.error();
    if (!q.next()) return std::optional<UserRecord>();
    return std::optional<UserRecord>(readUser(q));
}

} // namespace

Result<std::optional<UserRecord>> UserRepository::findById(qint64 id) {
    SqlQuery q(m_db, QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM users WHERE id = :id"));
    q.bind(QStringLiteral("id"), id);
    return fetchOne(q);
}

Result<std::optional<UserRecord>> UserRepository::findByUsername(const QString& username) {
    SqlQuery q(m_db,
               QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM users WHERE username = :u"));
    q.bind(QStringLiteral("u"), username);
    return fetchOne(q);
}

Result<QList<UserRecord>> UserRepository::list() {
    SqlQuery q(m_db, QStringLiteral("SELECT ") + kColumns + QStringLiteral(" FROM users ORDER BY id"));
    if (auto st = q.exec(); !st) return st.error();
    QList<UserRecord> out;
    while (q.next())
        out.append(readUser(q));
    return out;
}

Result<qint64> UserRepository::count() {
    SqlQuery q(m_db, QStringLiteral("SELECT COUNT(*) FROM users"));
    if (auto st = q.exec(); !st) return st.error();
    return q.next() ? q.value(0).toLongLong() : 0;
}

Result<UserRecord> UserRepository::insert(UserRecord user, qint64 nowMs) {
    SqlQuery q(m_db,
               QStringLiteral("INSERT INTO users (username, display_name, password_hash, role, enabled, "
                              "created_at, updated_at) VALUES (:u, :d, :h, :r, :e, :t, :t2) RETURNING id"));
    q.bind(QStringLiteral("u"), user.username)
        .bind(QStringLiteral("d"), user.displayName)
        .bind(QStringLiteral("h"), QString::fromUtf8(user.passwordHash))
        .bind(QStringLiteral("r"), user.role)
        .bind(QStringLiteral("e"), user.enabled)
        .bind(QStringLiteral("t"), nowMs)
        .bind(QStringLiteral("t2"), nowMs);
    if (auto st = q.exec(); !st) return st.error();
    if (!q.next()) return Error{500, storageErrorMessage()};
    user.id = q.value(0).toLongLong();
    user.createdAtMs = nowMs;
    return user;
}

Status UserRepository::update(const UserRecord& user, qint64 nowMs) {
    SqlQuery q(m_db, QStringLiteral("UPDATE users SET display_name = :d, password_hash = :h, role = :r, "
                                    "enabled = :e, updated_at = :t WHERE id = :id"));
    q.bind(QStringLiteral("d"), user.displayName)
        .bind(QStringLiteral("h"), QString::fromUtf8(user.passwordHash))
        .bind(QStringLiteral("r"), user.role)
        .bind(QStringLiteral("e"), user.enabled)
        .bind(QStringLiteral("t"), nowMs)
        .bind(QStringLiteral("id"), user.id);
    return q.exec();
}

Status UserRepository::updatePasswordHash(qint64 id, const QByteArray& expectedOld, const QByteArray& newHash,
                                          qint64 nowMs) {
    SqlQuery q(m_db, QStringLiteral("UPDATE users SET password_hash = :h, updated_at = :t "
                                    "WHERE id = :id AND password_hash = :old"));
    q.bind(QStringLiteral("h"), QString::fromUtf8(newHash))
        .bind(QStringLiteral("t"), nowMs)
        .bind(QStringLiteral("id"), id)
        .bind(QStringLiteral("old"), QString::fromUtf8(expectedOld));
    return q.exec();
}

Status UserRepository::remove(qint64 id) {
    SqlQuery q(m_db, QStringLiteral("DELETE FROM users WHERE id = :id"));
    q.bind(QStringLiteral("id"), id);
    return q.exec();
}

Result<QList<qint64>> UserRepository::enabledAdminIds(bool lock) {
    QString sql = QStringLiteral("SELECT id FROM users WHERE role = :r AND enabled = :e");
    // SQLite has no row locks; its BEGIN IMMEDIATE already serialises writers.
    if (lock && m_db.dialect() == SqlDialect::Postgres) sql += QStringLiteral(" FOR UPDATE");
    SqlQuery q(m_db, sql);
    q.bind(QStringLiteral("r"), kRoleAdmin).bind(QStringLiteral("e"), true);
    if (auto st = q.exec(); !st) return st.error();
    QList<qint64> out;
    while (q.next())
        out.append(q.value(0).toLongLong());
    return out;
}

} // namespace kx::server
