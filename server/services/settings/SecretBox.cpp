#include "server/services/settings/SecretBox.h"

#include "core/util/Log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <sodium.h>

namespace kx::server {

namespace {

constexpr auto kPrefix = "v1.";
constexpr auto kBase64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

// Key text: base64 (standard or url-safe) or hex of exactly 32 bytes.
std::optional<QByteArray> decodeKeyText(const QByteArray& text) {
    const QByteArray t = text.trimmed();
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (hex.match(QString::fromLatin1(t)).hasMatch()) return QByteArray::fromHex(t);
    for (auto options : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
        auto decoded = QByteArray::fromBase64Encoding(t, options | QByteArray::AbortOnBase64DecodingErrors);
        if (decoded && decoded.decoded.size() == SecretBox::kKeyBytes) return decoded.decoded;
    }
    return std::nullopt;
}

Error keyError(const QString& what) {
    return Error{500, what};
}

} // namespace

Result<std::unique_ptr<SecretBox>> SecretBox::fromKey(const QByteArray& key) {
    if (sodium_init() < 0) return keyError(QStringLiteral("libsodium could not be initialised"));
    if (key.size() != kKeyBytes) return keyError(QStringLiteral("the secrets key must be 32 bytes"));
    return std::unique_ptr<SecretBox>(new SecretBox(key));
}

Result<std::unique_ptr<SecretBox>> SecretBox::load(const QString& configuredKey, const QString& dataDir) {
    if (!configuredKey.trimmed().isEmpty()) {
        auto key = decodeKeyText(configuredKey.toLatin1());
        if (!key)
            return keyError(
                QStringLiteral("secretsKey (KESTRIX_SECRETS_KEY) must be 32 bytes in base64 or 64 "
                               "hex digits"));
        auto box = fromKey(*key);
        sodium_memzero(key->data(), size_t(key->size()));
        return box;
    }

    const QString path = QDir(dataDir).filePath(keyFileName());
    QFile file(path);
    if (!file.exists()) {
        // NewOnly: a second server starting on the same folder at the same moment must not
        // overwrite the key the first one just wrote.
        QByteArray fresh(kKeyBytes, Qt::Uninitialized);
        randombytes_buf(fresh.data(), size_t(fresh.size()));
        QByteArray text = fresh.toBase64() + '\n';
        sodium_memzero(fresh.data(), size_t(fresh.size()));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            const bool written = file.write(text) == text.size() && file.flush();
            file.close();
            sodium_memzero(text.data(), size_t(text.size()));
            if (!written) {
                QFile::remove(path);
                return keyError(QStringLiteral("cannot write the secrets key file %1").arg(path));
            }
            logInfo("settings", QStringLiteral("created the secrets key file %1").arg(path));
        } else {
            sodium_memzero(text.data(), size_t(text.size()));
        }
    }
    if (!file.open(QIODevice::ReadOnly))
        return keyError(QStringLiteral("cannot read the secrets key file %1").arg(path));
    QByteArray text = file.readAll();
    file.close();
    auto key = decodeKeyText(text);
    sodium_memzero(text.data(), size_t(text.size()));
    if (!key) return keyError(QStringLiteral("the secrets key file %1 is damaged").arg(path));
    auto box = fromKey(*key);
    sodium_memzero(key->data(), size_t(key->size()));
    return box;
}

SecretBox::SecretBox(const QByteArray& key)
    : m_key(static_cast<unsigned char*>(sodium_malloc(kKeyBytes))) {
    if (!m_key) qFatal("[settings] out of memory for the secrets key");
    memcpy(m_key, key.constData(), kKeyBytes);
    sodium_mprotect_readonly(m_key);
}

SecretBox::~SecretBox() {
    sodium_free(m_key); // wipes before freeing
}

Result<QString> SecretBox::seal(const QByteArray& plaintext, const QByteArray& associatedData) const {
    constexpr int nonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    QByteArray out(nonceBytes + plaintext.size() + int(crypto_aead_xchacha20poly1305_ietf_ABYTES),
                   Qt::Uninitialized);
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    randombytes_buf(bytes, nonceBytes);
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(
            bytes + nonceBytes, &written, reinterpret_cast<const unsigned char*>(plaintext.constData()),
            quint64(plaintext.size()), reinterpret_cast<const unsigned char*>(associatedData.constData()),
            quint64(associatedData.size()), nullptr, bytes, m_key) != 0)
        return Error{500, QStringLiteral("encryption failed")};
    out.truncate(nonceBytes + qsizetype(written));
    return QString(QString::fromLatin1(kPrefix) + QString::fromLatin1(out.toBase64(kBase64)));
}

Result<QByteArray> SecretBox::unseal(const QString& sealed, const QByteArray& associatedData) const {
    constexpr int nonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
    constexpr int tagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
    const Error unreadable{500, QStringLiteral("the stored secret cannot be decrypted")};
    if (!sealed.startsWith(QLatin1String(kPrefix))) return unreadable;
    const auto decoded = QByteArray::fromBase64Encoding(sealed.mid(3).toLatin1(),
                                                        kBase64 | QByteArray::AbortOnBase64DecodingErrors);
    const QByteArray& raw = decoded.decoded;
    if (!decoded || raw.size() < nonceBytes + tagBytes) return unreadable;
    const auto* bytes = reinterpret_cast<const unsigned char*>(raw.constData());
    QByteArray plain(raw.size() - nonceBytes - tagBytes, Qt::Uninitialized);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &length, nullptr, bytes + nonceBytes,
            quint64(raw.size() - nonceBytes),
            reinterpret_cast<const unsigned char*>(associatedData.constData()),
            quint64(associatedData.size()), bytes, m_key) != 0)
        return unreadable;
    plain.truncate(qsizetype(length));
    return plain;
}

} // namespace kx::server
