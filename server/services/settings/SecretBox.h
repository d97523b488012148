#pragma once
// Encryption at rest for the few secrets the service must be able to read back (the
// exchange API keys of a user): XChaCha20-Poly1305 (libsodium) with a random nonce per
// value. The caller passes associated data naming where the value belongs (owner and
// field), so a ciphertext copied into another row or column no longer opens.
//
// The 32-byte key comes from the configuration (`secretsKey` / KESTRIX_SECRETS_KEY, base64
// or 64 hex digits; servers that share one PostgreSQL database must share it) or, when none
// is configured, from the file `secrets.key` in the data folder, created on first start
// with owner-only access. Losing the key makes the stored secrets unreadable; it is never
// logged. Thread-safe after construction (the key is only read).

#include "core/util/Result.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace kx::server {

class SecretBox {
public:
    static constexpr int kKeyBytes = 32;

    // `configuredKey`: the configured key text, empty for none. `dataDir`: where the key
    // file lives. Fails on a malformed configured key or an unreadable or damaged key file
    // (never replaces an existing file: that would orphan every stored secret).
    static Result<std::unique_ptr<SecretBox>> load(const QString& configuredKey, const QString& dataDir);
    // A box over raw key bytes (exactly kKeyBytes).
    static Result<std::unique_ptr<SecretBox>> fromKey(const QByteArray& key);

    ~SecretBox();
    SecretBox(const SecretBox&) = delete;
    SecretBox& operator=(const SecretBox&) = delete;

    // Text form "v1.<base64url(nonce | ciphertext)>".
    Result<QString> seal(const QByteArray& plaintext, const QByteArray& associatedData) const;
    // Fails when the text is not ours, was changed, or belongs to other associated data.
    Result<QByteArray> unseal(const QString& sealed, const QByteArray& associatedData) const;

    static QString keyFileName() { return QStringLiteral("secrets.key"); }

private:
    explicit SecretBox(const QByteArray& key);
    unsigned char* m_key; // sodium_malloc'd, locked, wiped on destruction
};

} // namespace kx::server
