#include "server/services/auth/PasswordHasher.h"

#include <sodium.h>

namespace kx::server {

bool PasswordHasher::initialise() {
    return sodium_init() >= 0;
}

PasswordHasher::PasswordHasher(Argon2Params params)
    : m_params(params) {
    m_params.opsLimit = qMax<quint64>(m_params.opsLimit, crypto_pwhash_argon2id_OPSLIMIT_MIN);
    m_params.memLimitKiB = qMax<quint64>(m_params.memLimitKiB, crypto_pwhash_argon2id_MEMLIMIT_MIN / 1024);
    auto decoy = hash(secureRandomBytes(24).toHex());
    m_decoy = decoy ? *decoy : QByteArray();
}

Result<QByteArray> PasswordHasher::hash(const QByteArray& password) const {
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str_alg(out, password.constData(), quint64(password.size()), m_params.opsLimit,
                              size_t(m_params.memLimitKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13) != 0)
        return Error{500, QStringLiteral("password hashing failed (out of memory)")};
    return QByteArray(out);
}

bool PasswordHasher::verify(const QByteArray& encoded, const QByteArray& password) const {
    if (encoded.isEmpty() || encoded.size() >= crypto_pwhash_STRBYTES) return false;
    return crypto_pwhash_str_verify(encoded.constData(), password.constData(), quint64(password.size())) == 0;
}

bool PasswordHasher::needsRehash(const QByteArray& encoded) const {
    return crypto_pwhash_str_needs_rehash(encoded.constData(), m_params.opsLimit,
                                          size_t(m_params.memLimitKiB) * 1024) != 0;
}

QByteArray secureRandomBytes(int count) {
    QByteArray out(count, Qt::Uninitialized);
    randombytes_buf(out.data(), size_t(count));
    return out;
}

} // namespace kx::server
