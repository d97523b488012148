#pragma once
// The menu bar of the main window, left to right: the brand; one button per page the
// permissions allow (the current one highlighted; `notifications` with the unread count,
// "99+" above 99); "플로팅 위젯 추가" with the open-widget count ("9+" above 9); "Kestrix
// 모바일 앱 다운로드"; the full-screen toggle ("전체화면" / "전체화면 종료 (Esc)"); the theme
// button (icon and label of the theme, tooltip "테마 전환 (현재: 다크) → 블루"); the user
// area (name and role with "로그아웃", the guest badge with "로그인", or "로그인").
// It observes the shell's models and reports clicks as signals; navigation goes through
// ShellNavigation::guardedSetMenuPage().

#include "desktop/app/WindowContext.h"
#include "desktop/app/shell/MenuPages.h"

#include <QPushButton>
#include <QWidget>
#include <array>

class QLabel;
class QToolButton;

namespace kx {

class MenuPermissionService;
class ShellNavigation;
class ShellSession;
class ThemeService;
class MenuBarModel;
class PageRegistry;

// A menu button that can carry a count bubble at its right.
class BadgeButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    void setBadge(const QString& text);
    QString badge() const { return m_badge; }
    void setBadgeColors(const QColor& background, const QColor& text);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;

signals:
    void hovered();

private:
    QString m_badge;
    QColor m_background{0xef, 0x53, 0x50};
    QColor m_text{Qt::white};
};

class TopMenuBar : public QWidget {
    Q_OBJECT
public:
    explicit TopMenuBar(WindowContext& ctx, QWidget* parent = nullptr);

    BadgeButton* pageButton(MenuPage page) const { return m_pages[std::size_t(page)]; }
    // The pages whose buttons show, in order.
    QList<MenuPage> visiblePages() const;
    BadgeButton* floatingWidgetButton() const { return m_floating; }
    QToolButton* mobileAppButton() const { return m_mobile; }
    QToolButton* fullScreenButton() const { return m_fullScreen; }
    QToolButton* themeButton() const { return m_theme; }
    QPushButton* loginButton() const { return m_login; }
    QPushButton* logoutButton() const { return m_logout; }
    QLabel* userLabel() const { return m_user; }
    QLabel* guestBadge() const { return m_guest; }

    void setFullScreen(bool on);

signals:
    void loginRequested();
    void logoutRequested();
    void mobileAppRequested();
    void fullScreenToggled();

private:
    void refreshPages();
    void refreshUser();
    void refreshTheme();

    WindowContext& m_ctx;
    ShellSession& m_session;
    ShellNavigation& m_navigation;
    MenuPermissionService& m_permissions;
    ThemeService& m_themes;
    MenuBarModel& m_model;
    PageRegistry& m_registry;
    std::array<BadgeButton*, 14> m_pages{};
    BadgeButton* m_floating;
    QToolButton* m_mobile;
    QToolButton* m_fullScreen;
    QToolButton* m_theme;
    QLabel* m_user;
    QLabel* m_role;
    QLabel* m_guest;
    QPushButton* m_login;
    QPushButton* m_logout;
    bool m_isFullScreen = false;
};

} // namespace kx
