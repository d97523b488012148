#pragma once
// The update manifest ("/desktop/updates/latest.json" on the update server):
//
//   { "product": "kestrix-desktop", "version": "0.2.0", "platform": "linux-x86_64",
//     "package": { "url": "kestrix-desktop-0.2.0", "size": 48213504,
//                  "sha256": "<64 hex digits>" },
//     "notes": "...", "signature": "<base64 of the 64-byte Ed25519 signature>" }
//
// The signature covers the product, version, platform and package hash (signedMessage());
// it is made with the release key and checked with the public key of the build
// configuration. The package address may be relative to the manifest's address; the size
// is checked before the hash. Versions are dot-separated decimal numbers ("0.1.0"),
// compared part by part; anything else is refused.

#include "core/util/Result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <optional>

namespace kx::update {

inline constexpr const char* kProduct = "kestrix-desktop";
inline constexpr qsizetype kMaxManifestBytes = 64 * 1024;

struct UpdateManifest {
    QString product;
    QString version;
    QString platform;
    QUrl packageUrl; // resolved against the manifest's address
    qint64 packageSize = 0;
    QByteArray packageSha256; // 32 bytes
    QString notes;
    QByteArray signature; // 64 bytes
};

// "linux-x86_64" and the like: the kernel type and the processor architecture.
QString currentPlatform();

// Error messages are the Korean texts the user sees.
Result<UpdateManifest> parseManifest(const QByteArray& json, const QUrl& manifestUrl);

// The exact bytes the signature covers.
QByteArray signedMessage(const QString& product, const QString& version, const QString& platform,
                         const QByteArray& sha256);

// The 32-byte public key from its 64 hex digits; nothing for anything else.
std::optional<QByteArray> parsePublicKey(const QString& hex);
bool verifySignature(const UpdateManifest& manifest, const QByteArray& publicKey);

// <0, 0, >0 like a comparison; nothing when either is not a version.
std::optional<int> compareVersions(const QString& a, const QString& b);

// For the release tool and tests: a new key pair (public 32 bytes, secret 64 bytes) and a
// signed manifest object for a package.
struct KeyPair {
    QByteArray publicKey;
    QByteArray secretKey;
};
KeyPair generateKeyPair();
QJsonObject makeSignedManifest(const QString& version, const QString& platform, const QString& packageUrl,
                               const QByteArray& package, const QByteArray& secretKey,
                               const QString& notes = {});

} // namespace kx::update
