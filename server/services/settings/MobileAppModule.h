#pragma once
// The Android release of the mobile application, served from a folder the operator
// configures (`mobileAppDir` / KESTRIX_MOBILE_APP_DIR):
//   GET /mobile-app/info                  MobileAppReleaseInfoDto: {available: false} when no
//                                         folder or no package is there; otherwise available,
//                                         fileName, version, sizeBytes, updatedAt, downloadUrl
//                                         (absolute) and installPageUrl (null unless configured)
//   GET /mobile-app/download/{fileName}   the package of the current release (404 for any
//                                         other name); public, since a phone that scanned the
//                                         QR code sends no identity headers
//
// The release is named by `release.json` in the folder ({"fileName", "version"}) or, without
// it, is the newest *.apk there, its version read from the file name ("kestrix-1.4.2.apk").
// Only plain file names inside the folder are ever served. downloadUrl starts with
// `publicBaseUrl` (KESTRIX_PUBLIC_BASE_URL) when configured, else with http:// and the
// request's Host header when that is a well-formed host[:port], else with the listen address.

#include "server/http/ApiModule.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QThreadPool>
#include <functional>
#include <optional>

namespace kx::server {

struct MobileAppOptions {
    QString releaseDir;                     // empty: no release
    QString publicBaseUrl;                  // e.g. "https://kestrix.example.com"; empty: derived per request
    QString installPageUrl;                 // answered as given; empty: null
    std::function<QString()> listenBaseUrl; // "http://127.0.0.1:8080": the last resort for downloadUrl
    qint64 maxPackageBytes = qint64(512) * 1024 * 1024;
};

struct MobileRelease {
    QString fileName;
    QString filePath;
    QString version; // empty when unknown
    qint64 sizeBytes = 0;
    qint64 modifiedMs = 0;
};

// The current release in `dir`, if any (see the rules above).
std::optional<MobileRelease> findMobileRelease(const QString& dir);

class MobileAppModule : public QObject, public ApiModule {
    Q_OBJECT
public:
    MobileAppModule(MobileAppOptions options, QThreadPool& pool, QObject* parent = nullptr);
    QString name() const override { return QStringLiteral("mobile-app"); }
    void registerRoutes(RouteScope& api) override;

private:
    Reply info(RequestContext& ctx);
    Reply download(RequestContext& ctx);
    QString baseUrlFor(const RequestContext& ctx) const;

    MobileAppOptions m_options;
    QThreadPool& m_pool;
    // The last package read, kept while its file is unchanged so that concurrent downloads
    // share one copy.
    struct Cached {
        QString path;
        qint64 size = -1;
        qint64 modifiedMs = -1;
        QByteArray bytes;
    };
    QMutex m_cacheLock;
    Cached m_cache;
};

} // namespace kx::server
