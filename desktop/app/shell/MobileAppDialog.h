#pragma once
// The mobile-app dialog: title "Kestrix 앱 설치", badge "Android", width 440. It asks
// GET /mobile-app/info each time it opens and shows "앱 정보 불러오는 중…", then
// "앱 정보를 불러오지 못했습니다." on failure, "설치 파일 준비 중" when no package is
// uploaded, or the release: version, size, update time, a QR code of the server's
// `downloadUrl` ("QR 생성 중…" until drawn), the address, "Android APK 다운로드" (saves the
// package under its base name in a folder the user picks), the installation steps and the
// iOS note. Only the server's absolute address is used.

#include "desktop/app/WindowContext.h"
#include "desktop/app/shell/MobileAppRelease.h"
#include "desktop/ui/ModalDialog.h"

#include <functional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace kx {

class MobileAppDialog : public ui::ModalDialog {
    Q_OBJECT
public:
    explicit MobileAppDialog(WindowContext& ctx, QWidget* parent = nullptr);

    void openDialog();

    // What the dialog shows now: "loading", "failed", "unavailable" or "available".
    QString state() const;
    QString messageText() const;
    QLabel* qrLabel() const { return m_qr; }
    QString shownUrl() const;
    QPushButton* downloadButton() const { return m_download; }
    QString downloadStatus() const;

    // Where the package goes; by default a folder dialog. Tests set their own.
    void setFolderChooser(std::function<QString()> chooser) { m_chooseFolder = std::move(chooser); }

signals:
    void infoShown();
    void downloadFinished(bool ok, const QString& path);

private:
    void present(const std::optional<MobileAppReleaseInfoDto>& info);
    void startDownload();

    WindowContext& m_ctx;
    quint64 m_generation = 0;
    std::optional<MobileAppReleaseInfoDto> m_info;
    QStackedWidget* m_pages;
    QLabel* m_message;
    QLabel* m_messageNote;
    QLabel* m_version;
    QLabel* m_size;
    QLabel* m_updated;
    QLabel* m_qr;
    QLabel* m_url;
    QPushButton* m_download;
    QLabel* m_downloadStatus;
    MobileAppDownload* m_downloader;
    std::function<QString()> m_chooseFolder;
};

} // namespace kx
