// kestrix-update-tool: the release side of the self-update.
//
//   kestrix-update-tool keygen <secret-key-file>
//       makes an Ed25519 key pair, writes the secret key (hex) to the file (mode 0600,
//       never overwritten) and prints the public key (hex) for KX_UPDATE_PUBLIC_KEY.
//   kestrix-update-tool sign <secret-key-file> <package> <version> <package-url> [platform]
//       prints the signed manifest (latest.json) for the package; the platform defaults
//       to this machine's ("linux-x86_64").

#include "desktop/host/update/UpdateManifest.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <cstdio>

namespace {

int usage() {
    std::fputs("usage: kestrix-update-tool keygen <secret-key-file>\n"
               "       kestrix-update-tool sign <secret-key-file> <package> <version> <package-url> [platform]\n",
               stderr);
    return 2;
}

int keygen(const QString& path) {
    if (QFile::exists(path)) {
        std::fputs("the secret key file exists already; not overwritten\n", stderr);
        return 1;
    }
    const kx::update::KeyPair kp = kx::update::generateKeyPair();
    QFile f(path);
    if (kp.secretKey.isEmpty() || !f.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        !f.setPermissions(QFile::ReadOwner | QFile::WriteOwner) || f.write(kp.secretKey.toHex() + '\n') < 0) {
        std::fputs("cannot write the secret key file\n", stderr);
        return 1;
    }
    std::printf("%s\n", kp.publicKey.toHex().constData());
    return 0;
}

int sign(const QStringList& a) {
    QFile keyFile(a[0]);
    QFile package(a[1]);
    if (!keyFile.open(QIODevice::ReadOnly) || !package.open(QIODevice::ReadOnly)) {
        std::fputs("cannot read the key or the package\n", stderr);
        return 1;
    }
    const QByteArray secret = QByteArray::fromHex(keyFile.readAll().trimmed());
    if (secret.size() != 64) {
        std::fputs("the secret key file does not hold an Ed25519 secret key\n", stderr);
        return 1;
    }
    if (!kx::update::compareVersions(a[2], a[2])) {
        std::fputs("the version must be dot-separated numbers\n", stderr);
        return 1;
    }
    const QString platform = a.size() > 4 ? a[4] : kx::update::currentPlatform();
    const QJsonObject manifest = kx::update::makeSignedManifest(a[2], platform, a[3], package.readAll(), secret);
    std::fputs(QJsonDocument(manifest).toJson(QJsonDocument::Indented).constData(), stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == u"keygen") return keygen(args[1]);
    if ((args.size() == 5 || args.size() == 6) && args[0] == u"sign") return sign(args.mid(1));
    return usage();
}
