#pragma once
// The log-in dialog (from the menu bar and from the formal-login rule): title "로그인" with
// the badge "AUTH", width 380, the hint about shared settings, "아이디" and "비밀번호"
// (masked; both cleared each time the dialog opens), "취소" and "로그인" ("로그인 중…"
// while running). Success closes it; so does a log-out.

#include "desktop/app/WindowContext.h"
#include "desktop/ui/ModalDialog.h"

class QLineEdit;
class QPushButton;

namespace kx {

class LoginController;

class LoginDialog : public ui::ModalDialog {
    Q_OBJECT
public:
    explicit LoginDialog(WindowContext& ctx, QWidget* parent = nullptr);

    // Clears the fields and the error line, then shows the dialog (window-modal).
    void openDialog();

    QLineEdit* usernameField() const { return m_username; }
    QLineEdit* passwordField() const { return m_password; }
    QPushButton* submitButton() const { return m_submit; }
    QPushButton* cancelButton() const { return m_cancel; }
    QString errorText() const;

private:
    void submit();

    LoginController* m_login;
    QLineEdit* m_username;
    QLineEdit* m_password;
    QLabel* m_error;
    QPushButton* m_cancel;
    QPushButton* m_submit;
};

} // namespace kx
