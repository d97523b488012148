#pragma once
// The settings screen's section about the desktop program (shown only on the desktop):
// title "PC 앱 (Kestrix Desktop)"; row "현재 버전" with the version ("—" until known); row
// "업데이트" with the button "업데이트 확인" ("확인 중…" and disabled while running) and a
// status: "업데이트 확인 중…" while running, then the answer's message, else "새 버전 {v}"
// when one is available, else "최신 버전입니다.".

#include "desktop/app/WindowContext.h"
#include "desktop/host/update/UpdateCheckResult.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace kx {

class DesktopSettingsPanel : public QWidget {
    Q_OBJECT
public:
    // Nothing outside the desktop.
    static DesktopSettingsPanel* create(WindowContext& ctx, QWidget* parent = nullptr);

    QString versionText() const;
    QString statusText() const;
    QPushButton* checkButton() const { return m_check; }

    static QString statusFor(const UpdateCheckResult& result);

private:
    DesktopSettingsPanel(WindowContext& ctx, QWidget* parent);
    void runCheck();

    WindowContext& m_ctx;
    QLabel* m_version;
    QLabel* m_status;
    QPushButton* m_check;
};

} // namespace kx
