#pragma once
// The Android release offered in the mobile-app dialog (GET /mobile-app/info) and the rules
// for saving its package: only from an https address (or the loopback host), only under
// the release's base file name, in the folder the user picked.

#include <QDateTime>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <optional>

class QNetworkReply;
class QSaveFile;

namespace kx {

struct MobileAppReleaseInfoDto {
    bool available = false;
    QString fileName;
    QString version;
    std::optional<qint64> sizeBytes;
    QString updatedAt;
    QString downloadUrl;
    QString installPageUrl;
};

// Nothing when the answer is not an object.
std::optional<MobileAppReleaseInfoDto> parseMobileAppInfo(const std::optional<QJsonValue>& answer);
// Below 1 MiB in KB, else in MB, one decimal ("512.0 KB", "12.3 MB"); "—" when not given.
QString formatPackageSize(std::optional<qint64> bytes);
// A back-end date-time ("2024-05-01T12:34:56", Seoul wall clock) as "2024-05-01 12:34";
// other texts as they are.
QString formatReleaseTime(const QString& text);

// An https address, or http to the loopback host.
bool isAllowedDownloadUrl(const QUrl& url);
// `folder` + the base name of `fileName`; nothing when no usable name remains.
std::optional<QString> downloadTargetPath(const QString& folder, const QString& fileName);

// Saves one package; the file appears only when the download completed (atomic rename).
class MobileAppDownload : public QObject {
    Q_OBJECT
public:
    MobileAppDownload(QNetworkAccessManager& network, QObject* parent = nullptr);
    ~MobileAppDownload() override;

    // Answers false at once when the address or the name is refused.
    bool start(const QUrl& url, const QString& folder, const QString& fileName);
    bool isRunning() const { return m_reply != nullptr; }
    QString targetPath() const { return m_target; }

signals:
    void finished(bool ok, const QString& path);

private:
    void onFinished();

    QNetworkAccessManager& m_network;
    QPointer<QNetworkReply> m_reply;
    QSaveFile* m_file = nullptr;
    QString m_target;
};

} // namespace kx
