#pragma once
// The entry screen shown until the user logs in or enters as a guest: the brand, a user
// name field and a masked password field (empty at first), an error line, "로그인"
// ("로그인 중…" while the request runs, with fields and buttons disabled), the version line
// "ver. 1.0.3" and the link "게스트로 체험하기". A failed log-in shows the server's message,
// or "로그인에 실패했습니다.".

#include "desktop/app/WindowContext.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kx {

class LoginController;

class EntryScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kUiVersion = "1.0.3";

    explicit EntryScreen(WindowContext& ctx, QWidget* parent = nullptr);

    // Clears both fields and the error line (each time the screen comes back).
    void reset();
    // A small line under the card about where the back end is (set by the host).
    void setServiceStatus(const QString& text);
    QString serviceStatus() const;
    void setTheme(const QString& theme);

    QLineEdit* usernameField() const { return m_username; }
    QLineEdit* passwordField() const { return m_password; }
    QPushButton* submitButton() const { return m_submit; }
    QPushButton* guestButton() const { return m_guest; }
    QString errorText() const;

signals:
    // Emitted once after the screen painted for the first time.
    void firstPainted();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void submit();
    void setBusy(bool busy);

    WindowContext& m_ctx;
    LoginController* m_login;
    QLineEdit* m_username;
    QLineEdit* m_password;
    QLabel* m_error;
    QPushButton* m_submit;
    QPushButton* m_guest;
    QLabel* m_status;
    QString m_theme = QStringLiteral("dark");
    bool m_painted = false;
};

} // namespace kx
