#include "server/services/settings/MobileAppModule.h"

#include "core/util/Log.h"
#include "server/http/ApiMessages.h"
#include "server/http/JsonFields.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>
#include <QtConcurrent>

namespace kx::server {

using namespace Qt::StringLiterals;

namespace {

bool isPlainFileName(const QString& name) {
    return !name.isEmpty() && name != u"."_s && name != u".."_s && !name.contains(u'/') &&
           !name.contains(u'\\') && !name.contains(QChar(0));
}

QString versionFromFileName(const QString& name) {
    static const QRegularExpression re(u"(\\d+(?:\\.\\d+)+)"_s);
    return re.match(name).captured(1);
}

std::optional<MobileRelease> releaseOf(const QFileInfo& file, QString version) {
    if (!file.isFile() || !file.isReadable()) return std::nullopt;
    MobileRelease r;
    r.fileName = file.fileName();
    r.filePath = file.absoluteFilePath();
    r.version = version.isEmpty() ? versionFromFileName(r.fileName) : version;
    r.sizeBytes = file.size();
    r.modifiedMs = file.lastModified().toMSecsSinceEpoch();
    return r;
}

// "attachment" with a plain-ASCII name and the exact name in RFC 5987 form.
QByteArray contentDisposition(const QString& fileName) {
    QByteArray ascii;
    for (const QChar c : fileName)
        ascii +=
            (c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'"' && c != u'\\') ? char(c.unicode()) : '_';
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + QUrl::toPercentEncoding(fileName);
}

} // namespace

std::optional<MobileRelease> findMobileRelease(const QString& dirPath) {
    if (dirPath.isEmpty()) return std::nullopt;
    const QDir dir(dirPath);
    if (!dir.exists()) return std::nullopt;

    QFile manifest(dir.filePath(u"release.json"_s));
    if (manifest.exists()) {
        if (!manifest.open(QIODevice::ReadOnly) || manifest.size() > 64 * 1024) {
            logWarn("mobile-app", u"release.json cannot be read"_s);
            return std::nullopt;
        }
        const QJsonObject o = QJsonDocument::fromJson(manifest.readAll()).object();
        const QString name = o.value(u"fileName"_s).toString();
        if (!isPlainFileName(name)) {
            logWarn("mobile-app", u"release.json names no plain file in the release folder"_s);
            return std::nullopt;
        }
        return releaseOf(QFileInfo(dir.filePath(name)), o.value(u"version"_s).toString().trimmed());
    }

    const QFileInfoList packages =
        dir.entryInfoList({u"*.apk"_s}, QDir::Files | QDir::Readable, QDir::Time); // newest first
    if (packages.isEmpty()) return std::nullopt;
    return releaseOf(packages.front(), QString());
}

MobileAppModule::MobileAppModule(MobileAppOptions options, QThreadPool& pool, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_pool(pool) {}

void MobileAppModule::registerRoutes(RouteScope& api) {
    api.get(u"/mobile-app/info"_s, Access::Public, [this](RequestContext& c) { return info(c); });
    api.get(u"/mobile-app/download/{fileName}"_s, Access::Public,
            [this](RequestContext& c) { return download(c); });
}

QString MobileAppModule::baseUrlFor(const RequestContext& ctx) const {
    if (!m_options.publicBaseUrl.isEmpty()) {
        QString base = m_options.publicBaseUrl;
        while (base.endsWith(u'/'))
            base.chop(1);
        return base;
    }
    static const QRegularExpression hostRe(
        u"^(?:[A-Za-z0-9](?:[A-Za-z0-9.-]{0,251}[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]{2,45}\\])(?::[0-9]{1,5})?$"_s);
    const QString host = QString::fromLatin1(ctx.request.header("host").trimmed());
    if (hostRe.match(host).hasMatch()) return u"http://"_s + host;
    return m_options.listenBaseUrl ? m_options.listenBaseUrl() : QString();
}

Reply MobileAppModule::info(RequestContext& ctx) {
    const auto release = findMobileRelease(m_options.releaseDir);
    if (!release) return HttpResponse::json(QJsonObject{{u"available"_s, false}});
    const QString url = baseUrlFor(ctx) + u"/api/mobile-app/download/"_s +
                        QString::fromLatin1(QUrl::toPercentEncoding(release->fileName));
    return HttpResponse::json(QJsonObject{
        {u"available"_s, true},
        {u"fileName"_s, release->fileName},
        {u"version"_s,
         release->version.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(release->version)},
        {u"sizeBytes"_s, release->sizeBytes},
        {u"updatedAt"_s, formatBackendDateTime(release->modifiedMs)},
        {u"downloadUrl"_s, url},
        {u"installPageUrl"_s, m_options.installPageUrl.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                 : QJsonValue(m_options.installPageUrl)},
    });
}

Reply MobileAppModule::download(RequestContext& ctx) {
    const auto release = findMobileRelease(m_options.releaseDir);
    if (!release || ctx.param(u"fileName"_s) != release->fileName)
        return HttpResponse::error(404, msg::notFound());
    if (release->sizeBytes > m_options.maxPackageBytes) {
        logWarn("mobile-app", u"the package is larger than the served limit"_s);
        return HttpResponse::error(503, msg::unavailable());
    }
    const MobileRelease r = *release;
    return QtConcurrent::run(&m_pool, [this, r] {
        QByteArray bytes;
        {
            QMutexLocker lock(&m_cacheLock);
            if (m_cache.path == r.filePath && m_cache.size == r.sizeBytes &&
                m_cache.modifiedMs == r.modifiedMs)
                bytes = m_cache.bytes;
        }
        if (bytes.isNull()) {
            QFile f(r.filePath);
            if (!f.open(QIODevice::ReadOnly)) return HttpResponse::error(404, msg::notFound());
            bytes = f.readAll();
            if (bytes.size() != r.sizeBytes)
                return HttpResponse::error(503, msg::unavailable()); // being replaced
            QMutexLocker lock(&m_cacheLock);
            m_cache = Cached{r.filePath, r.sizeBytes, r.modifiedMs, bytes};
        }
        return HttpResponse::raw(bytes, "application/vnd.android.package-archive")
            .withHeader("Content-Disposition", contentDisposition(r.fileName))
            .withHeader("Cache-Control", "no-cache");
    });
}

} // namespace kx::server
