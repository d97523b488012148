#pragma once
// One log-in attempt of the entry screen or the log-in dialog: POST /auth/login with the
// trimmed user name and the password as typed, in the throwing form so the server's message
// reaches the user. Success hands the answer to the window's ShellSession. A second submit
// while one runs is ignored. The password is never kept beyond the request.

#include "desktop/app/WindowContext.h"

#include <QObject>

namespace kx {

class LoginController : public QObject {
    Q_OBJECT
public:
    enum class Form {
        EntryScreen, // an empty answer reads "로그인에 실패했습니다."
        Dialog, // an empty answer reads "로그인에 실패했습니다. 아이디와 비밀번호를 확인하세요."
    };

    LoginController(WindowContext& ctx, Form form, QObject* parent = nullptr);

    void submit(const QString& username, const QString& password);
    bool isRunning() const { return m_running; }
    // Drops the answer of a request in flight (the form was closed or reset).
    void cancel();

signals:
    void runningChanged(bool running);
    void failed(const QString& message);
    void succeeded();

private:
    void setRunning(bool running);

    WindowContext& m_ctx;
    Form m_form;
    bool m_running = false;
    quint64 m_generation = 0;
};

} // namespace kx
