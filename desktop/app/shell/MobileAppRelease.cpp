/*
 * Parses and formats the release information, decides which addresses and file names are
 * acceptable, and downloads the package. start() checks the address and the target path before it
 * opens a QSaveFile and sends the request; incoming data goes straight to that file, and
 * onFinished() commits or discards it. The same address rule is applied to the first address and
 * to each redirect.
 */
#include "desktop/app/shell/MobileAppRelease.h"

#include "core/util/Log.h"
#include "desktop/app/NetworkAllowList.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QNetworkReply>
#include <QSaveFile>

namespace kx {

using namespace Qt::StringLiterals;

// Missing or wrongly typed fields take their empty defaults, so an empty object parses as a
// release that is not available, not as a failure.
std::optional<MobileAppReleaseInfoDto> parseMobileAppInfo(const std::optional<QJsonValue>& answer) {
    if (!answer || !answer->isObject()) return std::nullopt;
    const QJsonObject o = answer->toObject();
    MobileAppReleaseInfoDto d;
    d.available = o.value(u"available"_s).toBool();
    d.fileName = o.value(u"fileName"_s).toString();
    d.version = o.value(u"version"_s).toString();
    const QJsonValue size = o.value(u"sizeBytes"_s);
    // A negative or non-numeric size is left unset, which formatPackageSize() shows as a dash.
    if (size.isDouble() && size.toDouble() >= 0) d.sizeBytes = qint64(size.toDouble());
    d.updatedAt = o.value(u"updatedAt"_s).toString();
    d.downloadUrl = o.value(u"downloadUrl"_s).toString();
    d.installPageUrl = o.value(u"installPageUrl"_s).toString();
    return d;
}

QString formatPackageSize(std::optional<qint64> bytes) {
    if (!bytes) return u"—"_s;
    constexpr double kMiB = 1024.0 * 1024.0;
    // 1572864 bytes give "1.5 MB"; 1048575 is still below the limit and rounds to "1024.0 KB".
    if (*bytes < qint64(kMiB)) return QString::number(double(*bytes) / 1024.0, 'f', 1) + u" KB"_s;
    return QString::number(double(*bytes) / kMiB, 'f', 1) + u" MB"_s;
}

QString formatReleaseTime(const QString& text) {
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid()) t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid()) return text;
    // Prints the time as written in the text, without converting it to the local time zone.
    return t.toString(u"yyyy-MM-dd HH:mm"_s);
}

bool isAllowedDownloadUrl(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"https") return true;
    return scheme == u"http" && NetworkAllowList::isLoopbackHost(url.host());
}

std::optional<QString> downloadTargetPath(const QString& folder, const QString& fileName) {
    // Both separators count: a name from the server must not pick another folder.
    QString base = fileName;
    // Without a separator lastIndexOf() gives -1, and mid(0) keeps the whole name. "a/b\c.apk"
    // becomes "b\c.apk" here and "c.apk" after the next line.
    base = base.mid(base.lastIndexOf(u'/') + 1);
    base = base.mid(base.lastIndexOf(u'\\') + 1);
    base = base.trimmed();
    if (base.isEmpty() || base == u"." || base == u".." || base.contains(QChar(0)) || folder.isEmpty())
        return std::nullopt;
    return QDir(folder).filePath(base);
}

MobileAppDownload::MobileAppDownload(QNetworkAccessManager& network, QObject* parent)
    : QObject(parent)
    , m_network(network) {}

MobileAppDownload::~MobileAppDownload() {
    if (m_reply) m_reply->abort();
    delete m_file;
}

// False also covers a download already running and a file that cannot be opened. finished() is not
// emitted in these cases, so the caller must report them.
bool MobileAppDownload::start(const QUrl& url, const QString& folder, const QString& fileName) {
    if (m_reply || !isAllowedDownloadUrl(url)) return false;
    const auto target = downloadTargetPath(folder, fileName);
    if (!target) return false;
    m_target = *target;
    // An earlier start() that failed to open its file leaves the object behind; it is released
    // here before the pointer is replaced.
    delete m_file;
    m_file = new QSaveFile(m_target);
    if (!m_file->open(QIODevice::WriteOnly)) {
        logWarn("mobileApp", u"cannot write the package into the chosen folder"_s);
        return false;
    }
    QNetworkRequest req(url);
    // Two minutes without any transferred data end the request; a slow download that keeps moving
    // is not cut off.
    req.setTransferTimeout(120000);
    // With this policy a redirect is followed only after redirectAllowed() is emitted, which lets
    // the handler below check each hop.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    m_reply = m_network.get(req);
    QNetworkReply* reply = m_reply;
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl& to) {
        if (isAllowedDownloadUrl(to))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (m_file) m_file->write(reply->readAll());
    });
    connect(reply, &QNetworkReply::finished, this, &MobileAppDownload::onFinished);
    return true;
}

void MobileAppDownload::onFinished() {
    QNetworkReply* reply = m_reply;
    // Cleared before finished() is emitted, so isRunning() is already false in its handlers.
    m_reply = nullptr;
    if (!reply) return;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    bool ok = reply->error() == QNetworkReply::NoError && status == 200 && m_file;
    if (ok) {
        // Writes what arrived after the last readyRead.
        m_file->write(reply->readAll());
        // QSaveFile remembers a failed write, and commit() then returns false, so the unchecked
        // writes are still caught here.
        ok = m_file->commit();
    } else if (m_file) {
        m_file->cancelWriting();
    }
    delete m_file;
    m_file = nullptr;
    if (!ok) logWarn("mobileApp", u"the package download failed (HTTP %1)"_s.arg(status));
    emit finished(ok, m_target);
}

} // namespace kx
