#include "server/services/auth/SessionStore.h"

#include "server/services/auth/PasswordHasher.h"
#include "server/store/SqlQuery.h"

#include <sodium.h>

namespace kx::server {

namespace {

constexpr int kTokenBytes = 32;
constexpr int kMaxTokenChars = 128;
constexpr qint64 kRecheckMs = 2000;
constexpr qsizetype kMaxRemembered = 10000;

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
    const qint64 now = m_clock.nowMs();
    QMutexLocker lock(&m_mutex);
    auto it = m_remembered.find(hash);
    if (it == m_remembered.end() || now - it->checkedAtMs >= kRecheckMs || now < it->checkedAtMs) {
        m_remembered.remove(hash);
        if (!lookUp(hash, now)) return std::nullopt;
        it = m_remembered.find(hash);
    }
    if (it->user.id != claimedUserId || it->expiresAtMs <= now) return std::nullopt;
    if (now - it->lastUsedAtMs >= m_options.touchIntervalMs) touch(hash, *it, now);
    return it->user;
}

std::optional<AuthUser> SessionStore::lookUp(const QString& hash, qint64 now) {
    Remembered session;
    bool enabled = false;
    {
        SqlQuery q(m_db, QStringLiteral("SELECT s.user_id, s.last_used_at, s.expires_at, u.username, "
                                        "u.display_name, u.role, u.enabled FROM auth_sessions s "
                                        "JOIN users u ON u.id = s.user_id WHERE s.token_hash = :h"));
        q.bind(QStringLiteral("h"), hash);
        if (!q.exec() || !q.next()) return std::nullopt;
        session.user = AuthUser{q.value(0).toLongLong(), q.value(3).toString(), q.value(4).toString(),
                                q.value(5).toString()};
        session.lastUsedAtMs = q.value(1).toLongLong();
        session.expiresAtMs = q.value(2).toLongLong();
        enabled = q.value(6).toBool();
    }
    if (!enabled) return std::nullopt;
    session.checkedAtMs = now;
    if (m_remembered.size() >= kMaxRemembered) m_remembered.clear();
    m_remembered.insert(hash, session);
    return session.user;
}

void SessionStore::touch(const QString& hash, Remembered& session, qint64 now) {
    SqlQuery q(m_db, QStringLiteral("UPDATE auth_sessions SET last_used_at = :l, expires_at = :e "
                                    "WHERE token_hash = :h"));
    q.bind(QStringLiteral("l"), now)
        .bind(QStringLiteral("e"), now + m_options.idleTimeoutMs)
        .bind(QStringLiteral("h"), hash);
    if (!q.exec()) return; // a missed extension only shortens the session
    session.lastUsedAtMs = now;
    session.expiresAtMs = now + m_options.idleTimeoutMs;
}

Status SessionStore::revoke(const QByteArray& token) {
    if (token.isEmpty() || token.size() > kMaxTokenChars) return {};
    const QString hash = tokenHash(token);
    {
        QMutexLocker lock(&m_mutex);
        m_remembered.remove(hash);
    }
    SqlQuery q(m_db, QStringLiteral("DELETE FROM auth_sessions WHERE token_hash = :h"));
    q.bind(QStringLiteral("h"), hash);
    return q.exec();
}

Status SessionStore::revokeAllOf(qint64 userId, const QByteArray& keepToken) {
    forgetUser(userId);
    SqlQuery q(m_db, QStringLiteral("DELETE FROM auth_sessions WHERE user_id = :u AND token_hash <> :keep"));
    q.bind(QStringLiteral("u"), userId)
        .bind(QStringLiteral("keep"), keepToken.isEmpty() ? QStringLiteral("-") : tokenHash(keepToken));
    return q.exec();
}

void SessionStore::forgetUser(qint64 userId) {
    QMutexLocker lock(&m_mutex);
    m_remembered.removeIf([userId](const auto& it) { return it.value().user.id == userId; });
}

Result<qint64> SessionStore::purgeExpired() {
    SqlQuery q(m_db, QStringLiteral("DELETE FROM auth_sessions WHERE expires_at <= :now"));
    q.bind(QStringLiteral("now"), m_clock.nowMs());
    if (auto st = q.exec(); !st) return st.error();
    return q.rowsAffected();
}

} // namespace kx::server
