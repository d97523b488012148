#pragma once
// The desktop host: builds the process-wide runtime, the main window with its context, the
// tray icon and its menu, the embedded services, and owns the widget windows.
//
// Behaviour:
//  - the tray icon shows the application icon, tooltip "Kestrix" and a menu with
//    "show" ("Kestrix 열기") and "quit" ("종료"); the menu opens with the secondary button
//    only; a primary click runs showMainWindow();
//  - closing the main window hides it (minimises it when there is no system tray);
//  - "종료" (and Ctrl+Q) ends the process with exit code 0, widget windows or not;
//    closing widget windows never ends it;
//  - a second launch asks this process to show its main window (SingleInstance, in main);
//  - the main window shows the application shell (entry screen, menu bar, pages), built
//    by startMainPage() with the desktop bridge installed; widget windows are created by
//    the bridge through this host (labels are unique: "main", "widget-{id}");
//  - an installed update restarts the process: the new executable is started with
//    "--wait-for-pid <this pid>" and this process quits.
// build() reports a failure as an error whose message main() prints before exiting:
// "missing tray icon" when the icon cannot be loaded.

#include "core/util/Result.h"
#include "desktop/app/AppConfig.h"
#include "desktop/app/TokenStore.h"
#include "desktop/host/EmbeddedServices.h"
#include "desktop/host/bridge/NativeDesktopBridge.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace kx {

class AppRuntime;
class AppShell;
class DesktopNotifier;
class MainWindow;
class Updater;
class WidgetWindow;
class WindowContext;

class DesktopHost : public QObject, public DesktopWindowHost {
    Q_OBJECT
public:
    enum class Tray { Auto, Available, Unavailable };
    struct Options {
        AppConfig config;
        QString dataDir; // empty: the user's data directory
        QString iconPath = QStringLiteral(":/icons/128x128.png");
        Tray tray = Tray::Auto;
        TokenStore::Backend tokenBackend = TokenStore::Backend::Auto;
        QString serverBinary; // empty: no embedded server can be started
        QString simulatorBinary;
        QString installTarget; // what an update replaces; empty: this executable
    };

    explicit DesktopHost(Options options, QObject* parent = nullptr);
    ~DesktopHost() override;

    // The start-up sequence; on success the main window is shown and focused.
    Status build();

    // Show, un-minimise and focus the main window; each step's failure is ignored.
    void showMainWindow();
    // Ends the event loop with exit code 0 (the "quit" item).
    void quit();
    // Stops the embedded services, closes widget windows and flushes the stores. Called
    // when the event loop has ended; safe to call twice.
    void shutdown();

    // Opens the widget window "widget-{id}" (a 1×1 widget), or focuses it when it exists.
    WidgetWindow* openWidgetWindow(const QString& id);
    WidgetWindow* widgetWindow(const QString& id) const;

    // DesktopWindowHost: windows by label.
    QWidget* findWindow(const QString& label) const override;
    Result<QWidget*> createWindow(const WindowCreateRequest& request) override;

    AppRuntime& runtime() const { return *m_runtime; }
    MainWindow* mainWindow() const { return m_main; }
    WindowContext* mainContext() const { return m_mainContext; }
    QSystemTrayIcon* trayIcon() const { return m_tray; }
    QMenu* trayMenu() const { return m_menu.get(); }
    EmbeddedServices* embeddedServices() const { return m_services; }
    AppShell* shell() const { return m_shell; }
    NativeDesktopBridge* bridge() const { return m_bridge; }
    DesktopNotifier* notifier() const { return m_notifier; }
    Updater* updater() const { return m_updater; }

private:
    void onTrayActivated(int reason);
    bool restartInto(const QString& executable);

    Options m_options;
    AppRuntime* m_runtime = nullptr;
    WindowContext* m_mainContext = nullptr;
    MainWindow* m_main = nullptr;
    AppShell* m_shell = nullptr;
    DesktopNotifier* m_notifier = nullptr;
    Updater* m_updater = nullptr;
    NativeDesktopBridge* m_bridge = nullptr;
    EmbeddedServices* m_services = nullptr;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_tray = nullptr;
    QHash<QString, QPointer<WidgetWindow>> m_widgets;
    bool m_shutDown = false;
};

} // namespace kx
