#pragma once
// The main window's page area: shows the current page of ShellNavigation.
//
// Each screen is created on first use; "화면 로딩 중…" shows until it is built (one turn of
// the event loop later). A kept-alive page (the chart workspace) is created the first time
// the chart is activated and stays, hidden, while other pages show; other screens are
// destroyed when the user leaves them. Without a formal login, pages that require one show
// the login gate (title, FORMAL_LOGIN_REQUIRED_MSG and "로그인") instead; `notifications`
// and `settings` show nothing without their permission. When the entry screen takes over
// (log-out), every screen is dropped so nothing of the previous user stays around.

#include "desktop/app/WindowContext.h"
#include "desktop/app/shell/MenuPages.h"

#include <QHash>
#include <QPointer>
#include <QStackedWidget>

class QLabel;

namespace kx {

class MenuPermissionService;
class PageRegistry;
class ShellNavigation;
class ShellSession;

class LoginGate : public QWidget {
    Q_OBJECT
public:
    LoginGate(MenuPage page, QWidget* parent = nullptr);
    QString title() const;

signals:
    void loginRequested();

private:
    QLabel* m_title;
};

class PageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit PageStack(WindowContext& ctx, QWidget* parent = nullptr);

    // The screen of `page` when it exists (created and not destroyed).
    QWidget* screen(MenuPage page) const { return m_screens.value(int(page)).data(); }
    bool isLoading() const { return currentWidget() == m_loading; }
    bool showsGate() const { return currentWidget() == m_gate; }
    bool showsNothing() const { return currentWidget() == m_blank; }
    LoginGate* gate() const { return m_gate; }

    // Drops every screen (the entry screen took over).
    void dropScreens();
    // Shows what the current state asks for.
    void refresh();

signals:
    // A screen was created and shown (for start-up timing and tests).
    void screenShown(kx::MenuPage page, QWidget* screen);

private:
    void build(MenuPage page);
    void dropScreen(int page);

    WindowContext& m_ctx;
    PageRegistry& m_registry;
    ShellSession& m_session;
    ShellNavigation& m_navigation;
    MenuPermissionService& m_permissions;
    QWidget* m_blank;
    QWidget* m_loading;
    LoginGate* m_gate = nullptr;
    MenuPage m_gatePage = MenuPage::Chart;
    QHash<int, QPointer<QWidget>> m_screens;
    bool m_buildScheduled = false;
    bool m_active = true;
};

} // namespace kx
