/*
 * Sends one log-in request at a time and turns its outcome into failed, or into a completed
 * session followed by succeeded. submit() and cancel() both raise m_generation, and the callback
 * compares it with the number it captured, which is how an abandoned answer is recognised.
 */
#include "desktop/app/shell/LoginController.h"

#include "desktop/app/shell/AuthSession.h"
#include "desktop/app/shell/ShellSession.h"
#include "desktop/backend/BackendClient.h"

#include <QJsonObject>

namespace kx {

using namespace Qt::StringLiterals;

LoginController::LoginController(WindowContext& ctx, Form form, QObject* parent)
    : QObject(parent)
    , m_ctx(ctx)
    , m_form(form) {}

void LoginController::setRunning(bool running) {
    if (m_running == running) return;
    m_running = running;
    emit runningChanged(running);
}

void LoginController::cancel() {
    ++m_generation;
    setRunning(false);
}

void LoginController::submit(const QString& username, const QString& password) {
    if (m_running) return;
    setRunning(true);
    const quint64 generation = ++m_generation;
    const QJsonObject body{{u"username"_s, username.trimmed()}, {u"password"_s, password}};
    m_ctx.service<BackendClient>().requestOrThrow(
        u"/auth/login"_s, BackendRequest::withJson("POST", body), this, [this, generation](BackendResult r) {
            // If submit() took number 1 and cancel() raised it to 2, the answer carrying 1 ends
            // here, before it can change the session or the running state of a newer attempt.
            if (generation != m_generation) return;
            // Must come before failed is emitted: the entry screen then focuses its password
            // field, which has to be enabled by that time.
            setRunning(false);
            if (!r) {
                const QString message = r.error().message.trimmed();
                emit failed(message.isEmpty() ? u"로그인에 실패했습니다."_s : message);
                return;
            }
            const std::optional<LoginResponse> answer = parseLoginResponse(*r);
            if (!answer) {
                emit failed(m_form == Form::Dialog
                                ? u"로그인에 실패했습니다. 아이디와 비밀번호를 확인하세요."_s
                                : u"로그인에 실패했습니다."_s);
                return;
            }
            m_ctx.service<ShellSession>().completeLogin(*answer);
            emit succeeded();
        });
}

} // namespace kx
