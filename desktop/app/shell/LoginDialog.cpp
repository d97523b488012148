/*
 * Lays out the modal log-in form and ties it to a LoginController. submit() hands over the field
 * texts, and the controller's signals lock the form, show an error or accept the dialog. Accepting
 * or rejecting emits finished, which drops a pending answer and wipes the password, while
 * openDialog() clears the remaining texts before the next use.
 */
#include "desktop/app/shell/LoginDialog.h"

#include "desktop/app/shell/LoginController.h"
#include "desktop/app/shell/ShellSession.h"
#include "desktop/ui/PlainLabel.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kx {

using namespace Qt::StringLiterals;

LoginDialog::LoginDialog(WindowContext& ctx, QWidget* parent)
    : ModalDialog(u"로그인"_s, u"AUTH"_s, 380, parent)
    , m_login(new LoginController(ctx, LoginController::Form::Dialog, this))
    , m_username(new QLineEdit(this))
    , m_password(new QLineEdit(this))
    , m_error(ui::plainLabel(QString(), this, "error"))
    , m_cancel(new QPushButton(u"취소"_s, this))
    , m_submit(new QPushButton(u"로그인"_s, this)) {
    setObjectName(u"kxLoginDialog"_s);
    auto* hint =
        ui::plainLabel(u"로그인 시 동일 계정의 설정이 모든 기기에서 공유됩니다. 로그인하지 않으면 이 "
                       u"브라우저(기기)별로 설정이 저장됩니다."_s,
                       this, "hint");
    hint->setWordWrap(true);
    m_username->setObjectName(u"kxLoginUsername"_s);
    m_username->setAccessibleName(u"아이디"_s);
    m_password->setObjectName(u"kxLoginPassword"_s);
    m_password->setAccessibleName(u"비밀번호"_s);
    m_password->setEchoMode(QLineEdit::Password);
    m_error->setWordWrap(true);
    m_error->setObjectName(u"kxLoginError"_s);
    m_cancel->setProperty("kxRole", u"secondary"_s);
    m_submit->setProperty("kxRole", u"primary"_s);
    m_submit->setObjectName(u"kxLoginSubmit"_s);
    m_submit->setDefault(true);

    body()->addWidget(hint);
    body()->addSpacing(4);
    body()->addWidget(ui::plainLabel(u"아이디"_s, this, "fieldLabel"));
    body()->addWidget(m_username);
    body()->addWidget(ui::plainLabel(u"비밀번호"_s, this, "fieldLabel"));
    body()->addWidget(m_password);
    body()->addWidget(m_error);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_submit);
    body()->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_submit, &QPushButton::clicked, this, &LoginDialog::submit);
    connect(m_username, &QLineEdit::returnPressed, this, &LoginDialog::submit);
    connect(m_password, &QLineEdit::returnPressed, this, &LoginDialog::submit);
    // Cancel is locked along with the rest, so that button cannot abandon a running request; a
    // dialog that is rejected some other way is covered by the finished handler below.
    connect(m_login, &LoginController::runningChanged, this, [this](bool busy) {
        m_submit->setText(busy ? u"로그인 중…"_s : u"로그인"_s);
        m_submit->setEnabled(!busy);
        m_cancel->setEnabled(!busy);
        m_username->setEnabled(!busy);
        m_password->setEnabled(!busy);
    });
    connect(m_login, &LoginController::failed, this,
            [this](const QString& message) { m_error->setText(message); });
    connect(m_login, &LoginController::succeeded, this, &QDialog::accept);
    // Dropping the pending answer keeps a log-in still in flight from signing the user in again
    // after the log-out.
    connect(&ctx.service<ShellSession>(), &ShellSession::loggedOut, this, [this] {
        m_login->cancel();
        reject();
    });
    // Runs after accept() as well as reject(). The dialog can be opened again later, so the
    // password must not stay behind in the hidden field.
    connect(this, &QDialog::finished, this, [this] {
        m_login->cancel();
        m_password->clear();
    });
}

void LoginDialog::openDialog() {
    // cancel() enables the fields again if a request was still running. open() returns at once
    // instead of waiting for a result, so the focus can be set after it.
    m_login->cancel();
    m_username->clear();
    m_password->clear();
    m_error->clear();
    open();
    m_username->setFocus();
}

QString LoginDialog::errorText() const {
    return m_error->text();
}

void LoginDialog::submit() {
    if (m_login->isRunning()) return;
    m_error->clear();
    m_login->submit(m_username->text(), m_password->text());
}

} // namespace kx
