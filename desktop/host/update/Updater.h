#pragma once
// The self-update: check → download → verify → install → restart, failing closed.
//
//  1. No valid public key configured: nothing is fetched ("업데이트 서명 키가 설정되지 않았습니다.").
//  2. The manifest is fetched (network allow-list, redirects checked too, at most 64 KiB);
//     its signature is checked with the configured key before anything is written; it must
//     name this product and platform.
//  3. A version that is not strictly newer answers {available false, "최신 버전입니다."}.
//  4. The package is streamed into a temporary file beside the install target; more bytes
//     than the signed size abort the download; size and SHA-256 must match the manifest.
//  5. The file is made executable, synced and renamed over the target in one step, so the
//     installed program is always either the old or the new one; then `restart` runs with
//     the installed path and the answer is {available true, version,
//     "업데이트 설치 후 재시작합니다."} (seen only when the restart does not end the process).
// Every failure answers {available false, message}; nothing is installed. A check while
// another runs joins it. GUI thread only.

#include "desktop/app/NetworkAllowList.h"
#include "desktop/host/update/UpdateCheckResult.h"
#include "desktop/host/update/UpdateManifest.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace kx {

class Updater : public QObject {
    Q_OBJECT
public:
    struct Options {
        QString currentVersion;
        QString platform = update::currentPlatform();
        QString publicKeyHex;
        QUrl manifestUrl;      // "<update base>/desktop/updates/latest.json"
        QString installTarget; // the executable to replace
        qint64 maxPackageBytes = qint64(512) * 1024 * 1024;
        int transferTimeoutMs = 120000;
        // Starts the installed program and ends this one; answers whether it could.
        std::function<bool(const QString& installedPath)> restart;
    };

    Updater(QNetworkAccessManager& network, const NetworkAllowList& allowList, Options options,
            QObject* parent = nullptr);
    ~Updater() override;

    // `done` runs once, while `context` lives (null: the updater itself).
    void check(QObject* context, std::function<void(UpdateCheckResult)> done);
    bool isRunning() const { return m_run != nullptr; }

    static QString manifestPath() { return QStringLiteral("/desktop/updates/latest.json"); }

signals:
    void installed(const QString& version, const QString& path);

private:
    struct Run;
    void fetchManifest();
    void onManifest(QNetworkReply* reply);
    void download(const update::UpdateManifest& manifest);
    void onPackageFinished(QNetworkReply* reply);
    void install();
    void finish(UpdateCheckResult result);
    void fail(const QString& message);
    QNetworkReply* get(const QUrl& url);

    QNetworkAccessManager& m_network;
    const NetworkAllowList& m_allowList;
    Options m_options;
    std::unique_ptr<Run> m_run;
};

} // namespace kx
