/*
 * Runs one update at a time as a chain of network callbacks: check() starts it, the manifest reply
 * leads to the download, and the finished package leads to install(). All state of the attempt
 * lives in m_run, which is non-null exactly while an attempt is under way. Every outcome ends in
 * finish(), failures by way of fail(), and finish() clears m_run and answers all waiting callers.
 * Callbacks therefore check that m_run still exists before they touch it.
 */
#include "desktop/host/update/Updater.h"

#include "core/util/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QTemporaryFile>
#include <fcntl.h>
#include <unistd.h>

namespace kx {

using namespace Qt::StringLiterals;

namespace {

constexpr const char* kModule = "update";

// Texts the user sees; the technical detail, such as the HTTP status, goes to the log instead.
const QString kCheckFailed = u"업데이트 확인 실패"_s;
const QString kUnreachable = u"업데이트 서버에 연결할 수 없습니다."_s;
const QString kNoKey = u"업데이트 서명 키가 설정되지 않았습니다."_s;
const QString kBadSignature = u"업데이트 서명이 올바르지 않습니다."_s;
const QString kOtherTarget = u"이 기기용 업데이트가 아닙니다."_s;
const QString kDownloadFailed = u"업데이트 파일을 받을 수 없습니다."_s;
const QString kCorrupt = u"업데이트 파일이 손상되었습니다."_s;
const QString kInstallFailed = u"업데이트를 설치할 수 없습니다."_s;

} // namespace

// The state of one attempt. Destroying it also deletes an unfinished download, because
// QTemporaryFile removes its file unless told otherwise.
struct Updater::Run {
    struct Waiter {
        // Becomes null when the caller's object is destroyed, and finish() then skips that waiter.
        QPointer<QObject> context;
        std::function<void(UpdateCheckResult)> done;
    };
    QList<Waiter> waiters;
    QByteArray publicKey;
    update::UpdateManifest manifest;
    // The transfer in progress, first the manifest and then the package. The package callbacks
    // compare against it to ignore signals from any other reply.
    QPointer<QNetworkReply> reply;
    std::unique_ptr<QTemporaryFile> file;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    qint64 received = 0;
    // Set before the abort for too many bytes, so that onPackageFinished() reports a corrupt file
    // and not a failed download.
    bool oversize = false;
};

Updater::Updater(QNetworkAccessManager& network, const NetworkAllowList& allowList, Options options,
                 QObject* parent)
    : QObject(parent)
    , m_network(network)
    , m_allowList(allowList)
    , m_options(std::move(options)) {}

Updater::~Updater() {
    // The network manager belongs to someone else and may live on, so an open transfer is stopped
    // here.
    if (m_run && m_run->reply) m_run->reply->abort();
}

// A caller that arrives during a run only adds itself to the waiters and gets the same result as
// the first one.
void Updater::check(QObject* context, std::function<void(UpdateCheckResult)> done) {
    const bool joining = m_run != nullptr;
    if (!joining) m_run = std::make_unique<Run>();
    m_run->waiters.append({context ? context : this, std::move(done)});
    if (joining) return;

    const auto key = update::parsePublicKey(m_options.publicKeyHex);
    if (!key) {
        logWarn(kModule, u"no update key is configured; updates are refused"_s);
        // Answered on the next turn, like every other outcome.
        QMetaObject::invokeMethod(
            this, [this] { fail(kNoKey); }, Qt::QueuedConnection);
        return;
    }
    m_run->publicKey = *key;
    fetchManifest();
}

QNetworkReply* Updater::get(const QUrl& url) {
    QNetworkRequest req(url);
    // Qt applies this limit to a transfer that stands still, not to the total time, so a slow but
    // steady download goes on.
    req.setTransferTimeout(m_options.transferTimeoutMs);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    QNetworkReply* reply = m_network.get(req);
    // Under this policy Qt holds each redirect until redirectAllowed() is emitted. A refused
    // target aborts the reply, and its finished signal then reports the failure.
    connect(reply, &QNetworkReply::redirected, reply, [this, reply](const QUrl& to) {
        if (m_allowList.check(to))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    return reply;
}

void Updater::fetchManifest() {
    const QUrl url = m_options.manifestUrl;
    if (!url.isValid() || !m_allowList.check(url)) {
        // Still inside the caller's check(), so the failure is queued and `done` does not run
        // before check() returns.
        QMetaObject::invokeMethod(
            this, [this] { fail(kUnreachable); }, Qt::QueuedConnection);
        return;
    }
    QNetworkReply* reply = get(url);
    m_run->reply = reply;
    // Stops an overlong answer while it is arriving; parseManifest() checks the size again on the
    // complete body.
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > update::kMaxManifestBytes) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onManifest(reply); });
}

void Updater::onManifest(QNetworkReply* reply) {
    reply->deleteLater();
    if (!m_run) return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Status 0 means no HTTP answer came at all. A refused connection is reported as unreachable,
    // while a 404 has a status and falls through to the next check.
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        logWarn(kModule, u"manifest not reachable: "_s + reply->errorString());
        return fail(kUnreachable);
    }
    if (status != 200) {
        logWarn(kModule, u"manifest answered HTTP %1"_s.arg(status));
        return fail(kCheckFailed);
    }
    // reply->url() is the address after any redirects, so a relative package address resolves
    // against the place the manifest really came from.
    auto parsed = update::parseManifest(reply->readAll(), reply->url());
    if (!parsed) return fail(parsed.error().message);
    const update::UpdateManifest m = *parsed;
    // Comes before product, platform and version are looked at, so no decision rests on unsigned
    // values of these fields.
    if (!update::verifySignature(m, m_run->publicKey)) {
        logWarn(kModule, u"manifest signature does not verify; update refused"_s);
        return fail(kBadSignature);
    }
    if (m.product != QLatin1String(update::kProduct) || m.platform != m_options.platform)
        return fail(kOtherTarget);
    const auto order = update::compareVersions(m.version, m_options.currentVersion);
    if (!order) return fail(u"업데이트 정보를 해석할 수 없습니다."_s);
    // With 0.2.0 running, a manifest for 0.2.0 or 0.1.9 ends here, so an older signed manifest
    // cannot bring back an older program.
    if (*order <= 0) return finish({false, QString(), u"최신 버전입니다."_s});
    if (m.packageSize > m_options.maxPackageBytes) return fail(kDownloadFailed);
    logInfo(kModule, u"version %1 is available; downloading"_s.arg(m.version));
    download(m);
}

void Updater::download(const update::UpdateManifest& manifest) {
    m_run->manifest = manifest;
    if (!manifest.packageUrl.isValid() || !m_allowList.check(manifest.packageUrl))
        return fail(kDownloadFailed);

    const QFileInfo target(m_options.installTarget);
    if (m_options.installTarget.isEmpty()) return fail(kInstallFailed);
    // Beside the target, so the final rename stays on one file system.
    m_run->file = std::make_unique<QTemporaryFile>(target.absolutePath() + u"/."_s + target.fileName() +
                                                   u".update-XXXXXX"_s);
    if (!m_run->file->open()) {
        logWarn(kModule, u"cannot write beside the install target: "_s + m_run->file->errorString());
        return fail(kInstallFailed);
    }

    QNetworkReply* reply = get(manifest.packageUrl);
    m_run->reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (!m_run || m_run->reply != reply) return;
        const QByteArray chunk = reply->readAll();
        m_run->received += chunk.size();
        // With a signed size of 1000 and 990 bytes received, a chunk of 20 makes 1010 and stops
        // the transfer. abort() emits finished at once, which can clear m_run through finish(), so
        // nothing may use m_run after it.
        if (m_run->received > m_run->manifest.packageSize) {
            m_run->oversize = true;
            reply->abort();
            return;
        }
        m_run->hash.addData(chunk);
        // A short write, for example on a full disk, ends as a failed download.
        if (m_run->file->write(chunk) != chunk.size()) reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onPackageFinished(reply); });
}

void Updater::onPackageFinished(QNetworkReply* reply) {
    reply->deleteLater();
    if (!m_run || m_run->reply != reply) return;
    if (m_run->oversize) return fail(kCorrupt);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        logWarn(kModule, u"package download failed (HTTP %1)"_s.arg(status));
        return fail(kDownloadFailed);
    }
    // Bytes that no readyRead handler has taken yet must still be counted, hashed and written
    // before the comparison.
    const QByteArray rest = reply->readAll();
    m_run->received += rest.size();
    m_run->hash.addData(rest);
    if (m_run->received > m_run->manifest.packageSize || m_run->file->write(rest) != rest.size())
        return fail(kCorrupt);
    if (m_run->received != m_run->manifest.packageSize ||
        m_run->hash.result() != m_run->manifest.packageSha256) {
        logWarn(kModule, u"package does not match the signed size and hash; update refused"_s);
        return fail(kCorrupt);
    }
    install();
}

void Updater::install() {
    QTemporaryFile& file = *m_run->file;
    const QString target = QFileInfo(m_options.installTarget).absoluteFilePath();
    // The content must reach the disk before the rename; otherwise a crash could leave the
    // target's name on an incomplete file.
    bool ok = file.flush() && ::fsync(file.handle()) == 0;
    // QTemporaryFile creates files for the owner only, so the program's usual 0755 mode is set
    // here.
    ok = ok && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                   QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QString temp = file.fileName();
    file.close();
    // rename() replaces the target in one step and runs only if everything before it worked. On
    // failure the target is untouched and the temporary file goes away with the run.
    ok = ok && ::rename(QFile::encodeName(temp).constData(), QFile::encodeName(target).constData()) == 0;
    if (!ok) {
        logWarn(kModule, u"installing the update failed"_s);
        return fail(kInstallFailed);
    }
    // The file now carries the target's name; automatic removal was needed only for the failures
    // above.
    file.setAutoRemove(false);
    // A temporary file keeps its descriptor open after close(); a program still open for
    // writing cannot be started (ETXTBSY), so the handle goes now.
    m_run->file.reset();
    // The rename itself must survive a crash too.
    const int dir = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(), O_RDONLY);
    // A directory that cannot be opened does not change the outcome, since the new program is
    // already in place.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    const QString version = m_run->manifest.version;
    logInfo(kModule, u"version %1 installed; restarting"_s.arg(version));
    // Emitted before the restart, which may end this process. The final answer stays positive even
    // if no restart is set or it does not start.
    emit installed(version, target);
    if (m_options.restart && !m_options.restart(target))
        logWarn(kModule, u"the restart did not start; the new version runs at the next start"_s);
    finish({true, version, u"업데이트 설치 후 재시작합니다."_s});
}

void Updater::fail(const QString& message) {
    finish({false, QString(), message.isEmpty() ? kCheckFailed : message});
}

void Updater::finish(UpdateCheckResult result) {
    if (!m_run) return;
    // Taking the run out first makes isRunning() false, so a waiter may start a new check from its
    // callback.
    const std::unique_ptr<Run> run = std::move(m_run);
    if (run->reply) {
        // Disconnected first, because abort() emits finished and would call back into this object.
        run->reply->disconnect(this);
        run->reply->abort();
    }
    for (const Run::Waiter& w : run->waiters)
        if (w.context && w.done) w.done(result);
}

} // namespace kx
