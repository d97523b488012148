/*
 * Builds the settings section about the PC app and runs an update check on request. Code outside
 * the class gets a panel through create(), which yields one only when isDesktop() accepts the
 * window context. The constructor lays out the version and update rows, ties the button to
 * runCheck() and asks for the app version. Both answers arrive in callbacks that write straight
 * into the labels, so the labels are the only record of the state and the text getters read them
 * back.
 */
#include "desktop/host/bridge/DesktopSettingsPanel.h"

#include "desktop/host/bridge/DesktopBridge.h"
#include "desktop/ui/PlainLabel.h"

#include <QGridLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kx {

using namespace Qt::StringLiterals;

DesktopSettingsPanel* DesktopSettingsPanel::create(WindowContext& ctx, QWidget* parent) {
    if (!isDesktop(ctx)) return nullptr;
    return new DesktopSettingsPanel(ctx, parent);
}

DesktopSettingsPanel::DesktopSettingsPanel(WindowContext& ctx, QWidget* parent)
    : QWidget(parent)
    , m_ctx(ctx)
    , m_version(ui::plainLabel(u"—"_s, this))
    , m_status(ui::plainLabel(QString(), this, "muted"))
    , m_check(new QPushButton(u"업데이트 확인"_s, this)) {
    setObjectName(u"kxDesktopSettings"_s);
    setProperty("kxRole", u"settingsSection"_s);
    // A QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    m_check->setProperty("kxRole", u"secondary"_s);
    m_version->setObjectName(u"kxDesktopVersion"_s);
    m_status->setObjectName(u"kxUpdateStatus"_s);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 16);
    column->setSpacing(12);
    column->addWidget(ui::plainLabel(u"PC 앱 (Kestrix Desktop)"_s, this, "title"));

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(12);
    const auto rowTitle = [this](const QString& title, const QString& description) {
        auto* box = new QVBoxLayout;
        box->setSpacing(2);
        box->addWidget(ui::plainLabel(title, this));
        box->addWidget(ui::plainLabel(description, this, "muted"));
        return box;
    };
    grid->addLayout(rowTitle(u"현재 버전"_s, u"설치된 데스크톱 클라이언트 버전입니다."_s), 0, 0);
    grid->addWidget(m_version, 0, 1, Qt::AlignRight | Qt::AlignVCenter);
    grid->addLayout(rowTitle(u"업데이트"_s, u"서버에서 새 버전을 확인하고 다운로드합니다."_s), 1, 0);
    auto* action = new QVBoxLayout;
    action->setSpacing(4);
    action->addWidget(m_check, 0, Qt::AlignRight);
    action->addWidget(m_status, 0, Qt::AlignRight);
    grid->addLayout(action, 1, 1);
    // The text column takes the spare width, which keeps the version and the button at the right
    // edge.
    grid->setColumnStretch(0, 1);
    column->addLayout(grid);

    connect(m_check, &QPushButton::clicked, this, &DesktopSettingsPanel::runCheck);
    // An empty answer leaves the "—" set in the initialiser list.
    getDesktopAppVersion(ctx, this, [this](std::optional<QString> v) {
        if (v) m_version->setText(*v);
    });
}

QString DesktopSettingsPanel::versionText() const {
    return m_version->text();
}

QString DesktopSettingsPanel::statusText() const {
    return m_status->text();
}

// A message wins even when an update is available. With no message, available and version "1.2.0"
// give "새 버전 1.2.0".
QString DesktopSettingsPanel::statusFor(const UpdateCheckResult& r) {
    if (!r.message.isEmpty()) return r.message;
    if (r.available) return u"새 버전 "_s + r.version;
    return u"최신 버전입니다."_s;
}

void DesktopSettingsPanel::runCheck() {
    // Disabled before the request goes out, so a second click cannot start an overlapping check.
    // Only the callback enables the button again, so the check has to answer on failure too.
    m_check->setEnabled(false);
    m_check->setText(u"확인 중…"_s);
    m_status->setText(u"업데이트 확인 중…"_s);
    checkDesktopUpdates(m_ctx, this, [this](UpdateCheckResult r) {
        m_check->setEnabled(true);
        m_check->setText(u"업데이트 확인"_s);
        m_status->setText(statusFor(r));
    });
}

} // namespace kx
