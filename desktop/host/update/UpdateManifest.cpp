/*
 * Turns manifest JSON into a checked UpdateManifest, and builds, signs and verifies the byte
 * string that its signature covers. Parsing checks form only: a manifest that parseManifest()
 * accepts still has to pass verifySignature() before its contents count. Signing and verifying
 * both go through signedMessage(), so the two sides agree on the bytes. Version texts are split
 * into numbers and compared part by part. Each function that calls libsodium goes through
 * sodiumReady() first.
 */
#include "desktop/host/update/UpdateManifest.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSysInfo>
#include <sodium.h>

namespace kx::update {

using namespace Qt::StringLiterals;

namespace {

// sodium_init() answers 0 on the first start, 1 when already started and -1 on failure, hence the
// test for >= 0. The static runs it once and keeps the answer for the life of the process.
bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

Result<UpdateManifest> unreadable() {
    return Result<UpdateManifest>::failure(0, u"업데이트 정보를 해석할 수 없습니다."_s);
}

// The length and digit checks come first because QByteArray::fromHex() skips characters that are
// not hex instead of failing. With bytes = 32 the trimmed text must have exactly 64 digits.
std::optional<QByteArray> fromHex(const QString& hex, qsizetype bytes) {
    static const QRegularExpression re(u"^[0-9a-fA-F]*$"_s);
    const QString t = hex.trimmed();
    if (t.size() != bytes * 2 || !re.match(t).hasMatch()) return std::nullopt;
    return QByteArray::fromHex(t.toLatin1());
}

// An empty list means "not a version". One to four parts of one to nine digits are accepted, so
// toLongLong() cannot overflow: "0.1.0" gives {0, 1, 0}, while "1.2-beta" and "1..2" give nothing.
QList<qint64> versionParts(const QString& v) {
    static const QRegularExpression re(u"^[0-9]{1,9}(\\.[0-9]{1,9}){0,3}$"_s);
    if (!re.match(v).hasMatch()) return {};
    QList<qint64> parts;
    for (const QString& p : v.split(u'.'))
        parts << p.toLongLong();
    return parts;
}

} // namespace

QString currentPlatform() {
    return QSysInfo::kernelType() + u'-' + QSysInfo::currentCpuArchitecture();
}

Result<UpdateManifest> parseManifest(const QByteArray& json, const QUrl& manifestUrl) {
    if (json.size() > kMaxManifestBytes) return unreadable();
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return unreadable();
    const QJsonObject o = doc.object();
    // A missing or wrongly typed value becomes an empty object or string here, so the single check
    // further down catches it. Only the notes may be absent.
    const QJsonObject package = o.value(u"package"_s).toObject();

    UpdateManifest m;
    m.product = o.value(u"product"_s).toString();
    m.version = o.value(u"version"_s).toString();
    m.platform = o.value(u"platform"_s).toString();
    m.notes = o.value(u"notes"_s).toString();
    const QString url = package.value(u"url"_s).toString();
    const QJsonValue size = package.value(u"size"_s);
    const auto sha = fromHex(package.value(u"sha256"_s).toString(), 32);
    // With AbortOnBase64DecodingErrors a bad character yields an empty array, which then fails the
    // signature length check.
    const QByteArray signature = QByteArray::fromBase64(o.value(u"signature"_s).toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (m.product.isEmpty() || m.version.isEmpty() || m.platform.isEmpty() || url.isEmpty() || !sha ||
        !size.isDouble() || signature.size() != crypto_sign_BYTES)
        return unreadable();
    const double bytes = size.toDouble();
    // JSON numbers are doubles. The limit lies below 2^53, where a double still holds every whole
    // number exactly, and the range is tested before the cast because casting an out-of-range
    // double is undefined. A size of 1.5 is refused, since it casts to 1 and no longer compares
    // equal.
    if (bytes < 1 || bytes > 9.0e15 || bytes != double(qint64(bytes))) return unreadable();
    m.packageSize = qint64(bytes);
    m.packageSha256 = *sha;
    m.signature = signature;
    // A relative address replaces the last path segment: "kestrix-desktop-0.2.0" against
    // "/desktop/updates/latest.json" becomes "/desktop/updates/kestrix-desktop-0.2.0".
    m.packageUrl = manifestUrl.resolved(QUrl(url));
    if (!m.packageUrl.isValid()) return unreadable();
    return m;
}

// Any change to the tag line, the field order or the hex form changes the signed bytes, and
// manifests signed earlier stop verifying.
QByteArray signedMessage(const QString& product, const QString& version, const QString& platform,
                         const QByteArray& sha256) {
    // Fields never contain a line feed (versions and ids are checked, the hash is hex), so
    // the lines cannot be shifted into one another.
    return QByteArray("kestrix-update-manifest-v1\n") + product.toUtf8() + '\n' + version.toUtf8() + '\n' +
           platform.toUtf8() + '\n' + sha256.toHex() + '\n';
}

std::optional<QByteArray> parsePublicKey(const QString& hex) {
    return fromHex(hex, crypto_sign_PUBLICKEYBYTES);
}

bool verifySignature(const UpdateManifest& m, const QByteArray& publicKey) {
    // libsodium takes bare pointers and reads fixed lengths from them, so both sizes must be right
    // before the call.
    if (!sodiumReady() || publicKey.size() != crypto_sign_PUBLICKEYBYTES ||
        m.signature.size() != crypto_sign_BYTES)
        return false;
    // Without this, product "a\nb" with version "c" would give the same bytes as product "a" with
    // version "b\nc".
    if (m.product.contains(u'\n') || m.version.contains(u'\n') || m.platform.contains(u'\n')) return false;
    const QByteArray msg = signedMessage(m.product, m.version, m.platform, m.packageSha256);
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(m.signature.constData()),
                                       reinterpret_cast<const unsigned char*>(msg.constData()),
                                       quint64(msg.size()),
                                       reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
}

std::optional<int> compareVersions(const QString& a, const QString& b) {
    QList<qint64> pa = versionParts(a);
    QList<qint64> pb = versionParts(b);
    if (pa.isEmpty() || pb.isEmpty()) return std::nullopt;
    // Missing parts count as zero, so "1.2" equals "1.2.0". Parts compare as numbers, not text:
    // "0.10.0" is newer than "0.9.0".
    while (pa.size() < pb.size())
        pa << 0;
    while (pb.size() < pa.size())
        pb << 0;
    for (qsizetype i = 0; i < pa.size(); ++i)
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    return 0;
}

// Both keys stay empty when libsodium cannot start, so callers test for that. The buffers get
// their full size first because libsodium writes straight into them.
KeyPair generateKeyPair() {
    KeyPair kp;
    if (!sodiumReady()) return kp;
    kp.publicKey.resize(crypto_sign_PUBLICKEYBYTES);
    kp.secretKey.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(kp.publicKey.data()),
                        reinterpret_cast<unsigned char*>(kp.secretKey.data()));
    return kp;
}

QJsonObject makeSignedManifest(const QString& version, const QString& platform, const QString& packageUrl,
                               const QByteArray& package, const QByteArray& secretKey, const QString& notes) {
    const QString product = QString::fromLatin1(kProduct);
    const QByteArray sha = QCryptographicHash::hash(package, QCryptographicHash::Sha256);
    const QByteArray msg = signedMessage(product, version, platform, sha);
    QByteArray signature(crypto_sign_BYTES, '\0');
    if (sodiumReady() && secretKey.size() == crypto_sign_SECRETKEYBYTES)
        crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(msg.constData()), quint64(msg.size()),
                             reinterpret_cast<const unsigned char*>(secretKey.constData()));
    // The size is stored as a double, the only number form JSON has here, and parseManifest()
    // turns it back into a whole number.
    QJsonObject o{
        {u"product"_s, product},
        {u"version"_s, version},
        {u"platform"_s, platform},
        {u"package"_s, QJsonObject{{u"url"_s, packageUrl},
                                   {u"size"_s, double(package.size())},
                                   {u"sha256"_s, QString::fromLatin1(sha.toHex())}}},
        {u"signature"_s, QString::fromLatin1(signature.toBase64())},
    };
    if (!notes.isEmpty()) o.insert(u"notes"_s, notes);
    return o;
}

} // namespace kx::update
