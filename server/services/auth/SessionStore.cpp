#include "server/services/auth/SessionStore.h"

#include "server/services/auth/PasswordHasher.h"
#include "server/store/SqlQuery.h"

#include <sodium.h>

namespace kx::server {

namespace {

constexpr int kTokenBytes = 32;
constexpr int kMaxTokenChars = 128;

QString tokenHash(const QByteArray& token) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(token.constData()),
                       quint64(token.size()));
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), sizeof digest).toHex());
}

} // namespace

SessionStore::SessionStore(Database& db, const Clock& clock, SessionOptions options)
    : m_db(db)
    , m_clock(clock)
    , m_options(options) {}

Result<QByteArray> SessionStore::issue(qint64 userId, const QString& deviceId) {
    const QByteArray token = secureRandomBytes(kTokenBytes)
                                 .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const qint64 now = m_clock.nowMs();
    SqlQuery q(m_db, QStringLiteral("INSERT INTO auth_sessions (token_hash, user_id, device_id, created_at, "
                                    "last_used_at, expires_at) VALUES (:h, :u, :d, :c, :l, :e)"));
    q.bind(QStringLiteral("h"), tokenHash(token))
        .bind(QStringLiteral("u"), userId)
        .bind(QStringLiteral("d"), deviceId)
        .bind(QStringLiteral("c"), now)
        .bind(QStringLiteral("l"), now)
        .bind(QStringLiteral("e"), now + m_options.idleTimeoutMs);
    if (auto st = q.exec(); !st) return st.error();
    return token;
}

std::optional<AuthUser> SessionStore::verify(qint64 claimedUserId, const QByteArray& token) {
    if (token.isEmpty() || token.size() > kMaxTokenChars) return std::nullopt;
    const QString hash = tokenHash(token);
    qint64 lastUsed = 0;
    qint64 expires = 0;
    bool enabled = false;
    AuthUser user;
    {
        SqlQuery q(m_db, QStringLiteral("SELECT s.user_id, s.last_used_at, s.expires_at, u.username, "
                                        "u.display_name, u.role, u.enabled FROM auth_sessions s "
                                        "JOIN users u ON u.id = s.user_id WHERE s.token_hash = :h"));
        q.bind(QStringLiteral("h"), hash);
        if (!q.exec() || !q.next()) return std::nullopt;
        user = AuthUser{q.value(0).toLongLong(), q.value(3).toString(), q.value(4).toString(),
                        q.value(5).toString()};
        lastUsed = q.value(1).toLongLong();
        expires = q.value(2).toLongLong();
        enabled = q.value(6).toBool();
    }
    const qint64 now = m_clock.nowMs();
    if (user.id != claimedUserId || !enabled || expires <= now) return std::nullopt;
    if (now - lastUsed >= m_options.touchIntervalMs) {
        SqlQuery touch(m_db, QStringLiteral("UPDATE auth_sessions SET last_used_at = :l, expires_at = :e "
                                            "WHERE token_hash = :h"));
        touch.bind(QStringLiteral("l"), now)
            .bind(QStringLiteral("e"), now + m_options.idleTimeoutMs)
            .bind(QStringLiteral("h"), hash);
        (void)touch.exec(); // a missed extension only shortens the session
    }
    return user;
}

Status SessionStore::revoke(const QByteArray& token) {
    if (token.isEmpty() || token.size() > kMaxTokenChars) return {};
    SqlQuery q(m_db, QStringLiteral("DELETE FROM auth_sessions WHERE token_hash = :h"));
    q.bind(QStringLiteral("h"), tokenHash(token));
    return q.exec();
}

Status SessionStore::revokeAllOf(qint64 userId, const QByteArray& keepToken) {
    SqlQuery q(m_db, QStringLiteral("DELETE FROM auth_sessions WHERE user_id = :u AND token_hash <> :keep"));
    q.bind(QStringLiteral("u"), userId)
        .bind(QStringLiteral("keep"), keepToken.isEmpty() ? QStringLiteral("-") : tokenHash(keepToken));
    return q.exec();
}

Result<qint64> SessionStore::purgeExpired() {
    SqlQuery q(m_db, QStringLiteral("DELETE FROM auth_sessions WHERE expires_at <= :now"));
    q.bind(QStringLiteral("now"), m_clock.nowMs());
    if (auto st = q.exec(); !st) return st.error();
    return q.rowsAffected();
}

} // namespace kx::server
