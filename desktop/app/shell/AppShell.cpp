#include "desktop/app/shell/AppShell.h"

#include "desktop/app/settings/AppSettingsCache.h"
#include "desktop/app/shell/EntryScreen.h"
#include "desktop/app/shell/LoginDialog.h"
#include "desktop/app/shell/MenuPages.h"
#include "desktop/app/shell/MenuPermissionService.h"
#include "desktop/app/shell/MobileAppDialog.h"
#include "desktop/app/shell/PageStack.h"
#include "desktop/app/shell/ShellNavigation.h"
#include "desktop/app/shell/ShellSession.h"
#include "desktop/app/shell/ThemeService.h"
#include "desktop/app/shell/TopMenuBar.h"
#include "desktop/backend/ApiBase.h"
#include "desktop/host/bridge/DesktopBridge.h"
#include "desktop/host/bridge/DesktopSync.h"
#include "desktop/indicators/IndicatorSettingsCache.h"
#include "desktop/ui/ThemeStyle.h"

#include <QDateTime>
#include <QEvent>
#include <QMessageBox>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace kx {

using namespace Qt::StringLiterals;

AppShell::AppShell(WindowContext& ctx, QWidget* parent)
    : QWidget(parent)
    , m_ctx(ctx)
    , m_root(new QStackedWidget(this))
    , m_entry(new EntryScreen(ctx, m_root))
    , m_main(new QWidget(m_root))
    , m_menuBar(new TopMenuBar(ctx, m_main))
    , m_pages(new PageStack(ctx, m_main))
    , m_login(new LoginDialog(ctx, this))
    , m_mobile(new MobileAppDialog(ctx, this)) {
    setObjectName(u"kxShell"_s);
    setProperty("kxRole", u"windowRoot"_s);
    setAttribute(Qt::WA_StyledBackground);

    auto* mainColumn = new QVBoxLayout(m_main);
    mainColumn->setContentsMargins(0, 0, 0, 0);
    mainColumn->setSpacing(0);
    mainColumn->addWidget(m_menuBar);
    mainColumn->addWidget(m_pages, 1);
    m_root->addWidget(m_entry);
    m_root->addWidget(m_main);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_root);

    ShellSession& session = ctx.service<ShellSession>();
    ShellNavigation& navigation = ctx.service<ShellNavigation>();
    ThemeService& themes = ctx.service<ThemeService>();

    connect(&session, &ShellSession::changed, this, &AppShell::onSessionChanged);
    connect(&navigation, &ShellNavigation::formalLoginRequired, this, &AppShell::requireFormalLogin);
    connect(&themes, &ThemeService::themeChanged, this, [this](const QString& theme) {
        applyTheme(theme);
        publishDesktopSync();
    });
    connect(&navigation, &ShellNavigation::currentChartMarketChanged, this, &AppShell::publishDesktopSync);
    connect(m_menuBar, &TopMenuBar::loginRequested, m_login, &LoginDialog::openDialog);
    connect(m_menuBar, &TopMenuBar::logoutRequested, &session, &ShellSession::logOut);
    connect(m_menuBar, &TopMenuBar::mobileAppRequested, m_mobile, &MobileAppDialog::openDialog);
    connect(m_menuBar, &TopMenuBar::fullScreenToggled, this, &AppShell::toggleFullScreen);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        if (window()->isFullScreen()) toggleFullScreen();
    });

    // The indicator defaults follow the window's session: a new owner drops the old owner's
    // documents (and a late answer for them); the first page that needs them loads them.
    connect(&session, &ShellSession::sessionKeyChanged, this,
            [&ctx](int key) { IndicatorSettingsCache::of(ctx).invalidate(key); });
    connect(&navigation, &ShellNavigation::indicatorSettingsWanted, this, [&ctx] {
        IndicatorSettingsCache::of(ctx).ensureLoaded(ctx.service<ShellSession>().sessionKey());
    });

    // A device without a theme of its own takes the server's default once the settings load.
    AppSettingsCache& settings = ctx.service<AppSettingsCache>();
    connect(&settings, &AppSettingsCache::localThemeAdopted, &themes, &ThemeService::adoptServerDefault);

    applyTheme(themes.theme());
    publishDesktopSync();
    settings.ensureLoaded();
    ctx.service<MenuPermissionService>().load();
    onSessionChanged();
    m_pages->refresh();
}

bool AppShell::showsEntryScreen() const {
    return m_root->currentWidget() == m_entry;
}

void AppShell::setServiceStatus(const QString& text) {
    m_entry->setServiceStatus(text);
}

void AppShell::applyTheme(const QString& theme) {
    setProperty("theme", theme);
    setStyleSheet(ui::themeStyleSheet(theme));
    m_entry->setTheme(theme);
}

void AppShell::onSessionChanged() {
    const bool entered = m_ctx.service<ShellSession>().appEntered();
    if (!entered && m_root->currentWidget() != m_entry) m_entry->reset();
    m_root->setCurrentWidget(entered ? m_main : static_cast<QWidget*>(m_entry));
}

void AppShell::requireFormalLogin() {
    auto* alert =
        new QMessageBox(QMessageBox::NoIcon, u"Kestrix"_s, FORMAL_LOGIN_REQUIRED_MSG, QMessageBox::Ok, this);
    alert->setObjectName(u"kxFormalLoginAlert"_s);
    alert->setTextFormat(Qt::PlainText);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QDialog::finished, this, [this] { m_login->openDialog(); });
    alert->open();
    emit formalLoginAlertShown();
}

void AppShell::toggleFullScreen() {
    QWidget* w = window();
    if (w->isFullScreen())
        w->showNormal();
    else
        w->showFullScreen();
    m_menuBar->setFullScreen(w->isFullScreen());
}

void AppShell::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Full screen may also end by the window manager; the toggle follows the window.
    if (window() != m_watchedWindow) {
        if (m_watchedWindow) m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = window();
        m_watchedWindow->installEventFilter(this);
    }
}

bool AppShell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange)
        m_menuBar->setFullScreen(window()->isFullScreen());
    return QWidget::eventFilter(watched, event);
}

void AppShell::publishDesktopSync() {
    if (!isDesktop(m_ctx)) return;
    DesktopSyncState state;
    state.theme = m_ctx.service<ThemeService>().theme();
    const QString market = m_ctx.service<ShellNavigation>().currentChartMarket();
    if (!market.isEmpty()) state.selectedMarket = market;
    writeDesktopSync(m_ctx.localStore(), state, QDateTime::currentMSecsSinceEpoch());
}

AppShell* startMainPage(WindowContext& ctx, DesktopBridge* bridge, QWidget* parent) {
    const QString desktopBase = ctx.runtime().config().apiBase;
    setApiBase(ctx.storage(), desktopBase);
    if (bridge) {
        installDesktopBridge(ctx, bridge);
        QTimer::singleShot(AppShell::kUpdateCheckDelayMs, &ctx,
                           [&ctx] { checkDesktopUpdates(ctx, &ctx, [](UpdateCheckResult) {}); });
    }
    ctx.storage().initStorage();
    setApiBase(ctx.storage(), desktopBase);
    ApiBaseInputs inputs;
    inputs.desktop = true;
    inputs.desktopBase = desktopBase;
    refreshApiBaseFromStorage(ctx.storage(), inputs);
    return new AppShell(ctx, parent);
}

} // namespace kx
