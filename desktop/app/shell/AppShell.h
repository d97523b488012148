#pragma once
// What the main window shows: the entry screen until the user logs in or enters as a
// guest, then the menu bar over the page area. It applies the theme to the window (and
// so to its dialogs), runs the formal-login rule (a blocking alert with
// FORMAL_LOGIN_REQUIRED_MSG, then the log-in dialog), toggles full screen, opens the
// mobile-app dialog and, on the desktop, publishes the theme and the chart market to the
// widget windows after every change.
//
// startMainPage() is the page start-up of the main window, in order: fix the back-end base
// address; install the desktop bridge; schedule the one self-update check 8 s later (its
// answer and failures ignored); initialise storage; fix the base again and re-read the
// stored one; build the shell (theme, last page, settings and menu permissions loading).

#include "desktop/app/WindowContext.h"

#include <QWidget>

class QStackedWidget;

namespace kx {

class DesktopBridge;
class EntryScreen;
class LoginDialog;
class MobileAppDialog;
class PageStack;
class TopMenuBar;

class AppShell : public QWidget {
    Q_OBJECT
public:
    explicit AppShell(WindowContext& ctx, QWidget* parent = nullptr);

    EntryScreen* entryScreen() const { return m_entry; }
    TopMenuBar* menuBar() const { return m_menuBar; }
    PageStack* pages() const { return m_pages; }
    LoginDialog* loginDialog() const { return m_login; }
    MobileAppDialog* mobileAppDialog() const { return m_mobile; }
    bool showsEntryScreen() const;

    void setServiceStatus(const QString& text);
    void toggleFullScreen();

    static constexpr int kUpdateCheckDelayMs = 8000;

signals:
    // The alert of the formal-login rule is up (tests close it).
    void formalLoginAlertShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyTheme(const QString& theme);
    void onSessionChanged();
    void requireFormalLogin();
    void publishDesktopSync();

    WindowContext& m_ctx;
    QStackedWidget* m_root;
    EntryScreen* m_entry;
    QWidget* m_main;
    TopMenuBar* m_menuBar;
    PageStack* m_pages;
    LoginDialog* m_login;
    MobileAppDialog* m_mobile;
    QObject* m_watchedWindow = nullptr;
};

// The main window's page start-up; `bridge` is null where there is no desktop host.
AppShell* startMainPage(WindowContext& ctx, DesktopBridge* bridge, QWidget* parent = nullptr);

} // namespace kx
