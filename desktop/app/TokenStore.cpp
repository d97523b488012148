#include "desktop/app/TokenStore.h"

#include "core/util/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <qt6keychain/keychain.h>

namespace kx {

namespace {
const QString kService = QStringLiteral("Kestrix");
}

TokenStore::TokenStore(const QString& dataDir, Backend backend, QObject* parent)
    : QObject(parent)
    , m_dataDir(dataDir)
    , m_backend(backend)
    , m_useKeyring(backend == Backend::Auto) {}

QString TokenStore::fallbackFile() const {
    return QDir(m_dataDir).filePath(QStringLiteral("session-token"));
}

QString TokenStore::keyName() const {
    // One entry per data directory, so separate profiles never share a session.
    const QByteArray h =
        QCryptographicHash::hash(QDir(m_dataDir).absolutePath().toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("session-token-") + QString::fromLatin1(h.toHex().left(16));
}

void TokenStore::load() {
    if (m_loaded || m_loading) return;
    if (!m_useKeyring) {
        finishLoad(readFile());
        return;
    }
    m_loading = true;
    auto* job = new QKeychain::ReadPasswordJob(kService, this);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(keyName());
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job* j) {
        auto* read = static_cast<QKeychain::ReadPasswordJob*>(j);
        m_loading = false;
        switch (read->error()) {
        case QKeychain::NoError:
            finishLoad(read->textData());
            return;
        case QKeychain::EntryNotFound:
            finishLoad(QString());
            return;
        default:
            // No keyring on this machine (or it refused us): the 0600 file takes over.
            logInfo("auth",
                    QStringLiteral("no keyring available; the session token is kept in a private file"));
            m_useKeyring = false;
            finishLoad(readFile());
            return;
        }
    });
    job->start();
}

void TokenStore::finishLoad(const QString& token) {
    // A token set while the load was running is newer than the stored one.
    if (m_token.isEmpty()) m_token = token;
    m_loaded = true;
    emit loaded();
}

void TokenStore::setToken(const QString& token) {
    m_token = token;
    if (m_useKeyring) {
        QKeychain::Job* job = nullptr;
        if (token.isEmpty()) {
            auto* del = new QKeychain::DeletePasswordJob(kService, this);
            del->setKey(keyName());
            job = del;
        } else {
            auto* write = new QKeychain::WritePasswordJob(kService, this);
            write->setKey(keyName());
            write->setTextData(token);
            job = write;
        }
        job->setAutoDelete(true);
        job->setInsecureFallback(false);
        connect(job, &QKeychain::Job::finished, this, [this, token](QKeychain::Job* j) {
            if (j->error() == QKeychain::NoError || j->error() == QKeychain::EntryNotFound) return;
            m_useKeyring = false;
            // Only the latest token matters; an older job finishing late must not win.
            if (m_token == token && !writeFile(token))
                logWarn("auth", QStringLiteral("the session token could not be stored"));
        });
        job->start();
        // A file left from a time without keyring must not outlive a change.
        QFile::remove(fallbackFile());
        return;
    }
    if (!writeFile(token)) logWarn("auth", QStringLiteral("the session token could not be stored"));
}

QString TokenStore::readFile() const {
    QFile f(fallbackFile());
    if (!f.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(f.readAll()).trimmed();
}

bool TokenStore::writeFile(const QString& token) const {
    const QString path = fallbackFile();
    if (token.isEmpty()) return !QFile::exists(path) || QFile::remove(path);
    QDir().mkpath(m_dataDir);
    QFile f(path);
    // Created with owner-only permissions, and tightened should an older file be wider.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return false;
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    const QByteArray bytes = token.toUtf8();
    return f.write(bytes) == bytes.size();
}

} // namespace kx
