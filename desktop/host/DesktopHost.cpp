#include "desktop/host/DesktopHost.h"

#include "core/util/Log.h"
#include "desktop/app/AppRuntime.h"
#include "desktop/app/WindowContext.h"
#include "desktop/host/MainWindow.h"
#include "desktop/host/StartupStatusView.h"
#include "desktop/host/WidgetWindow.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QStackedWidget>
#include <QSystemTrayIcon>

// Resources of a static library are registered by hand, outside any namespace.
static void kxInitAssets() {
    Q_INIT_RESOURCE(assets);
}

namespace kx {

DesktopHost::DesktopHost(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options)) {
    kxInitAssets();
}

DesktopHost::~DesktopHost() {
    shutdown();
    delete m_tray;
    m_menu.reset();
    delete m_main;
    delete m_mainContext;
}

Status DesktopHost::build() {
    // Host services first: configuration, allow-list, local store and session token, then
    // the embedded back end and exchange.
    AppRuntime::Options ro;
    ro.config = m_options.config;
    ro.dataDir = m_options.dataDir;
    ro.tokenBackend = m_options.tokenBackend;
    ro.servicesSettled = false;
    m_runtime = new AppRuntime(std::move(ro), this);
    if (!QUrl(m_runtime->config().apiBase).isValid())
        return Status::failure(1, QStringLiteral("the back-end address is not valid"));

    EmbeddedServices::Options so;
    so.serverBinary = m_options.serverBinary;
    so.simulatorBinary = m_options.simulatorBinary;
    so.dataDir = m_runtime->dataDir();
    m_services = new EmbeddedServices(*m_runtime, so, this);

    // The main window with its context.
    m_mainContext = new WindowContext(*m_runtime, QStringLiteral("main"));
    m_main = new MainWindow(*m_mainContext);
    m_statusView = new StartupStatusView(m_main);
    m_main->pages()->addWidget(m_statusView);
    m_statusView->setStatus(m_services->status());
    connect(m_services, &EmbeddedServices::statusChanged, m_statusView,
            [this] { m_statusView->setStatus(m_services->status()); });

    // Handlers.
    connect(m_main, &MainWindow::quitRequested, this, &DesktopHost::quit);
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { m_runtime->localStore().flush(); });

    // Set-up: menu, icon, tray, then show.
    m_menu = std::make_unique<QMenu>();
    auto* show = m_menu->addAction(QStringLiteral("Kestrix 열기"));
    show->setObjectName(QStringLiteral("show"));
    auto* quitItem = m_menu->addAction(QStringLiteral("종료"));
    quitItem->setObjectName(QStringLiteral("quit"));
    connect(show, &QAction::triggered, this, &DesktopHost::showMainWindow);
    connect(quitItem, &QAction::triggered, this, &DesktopHost::quit);

    QIcon icon;
    for (const QString& path : {m_options.iconPath, QStringLiteral(":/icons/32x32.png"),
                                QStringLiteral(":/icons/128x128@2x.png")}) {
        const QPixmap pm(path);
        if (pm.isNull()) {
            if (path == m_options.iconPath) return Status::failure(1, QStringLiteral("missing tray icon"));
            continue;
        }
        icon.addPixmap(pm);
    }
    QApplication::setWindowIcon(icon);
    m_main->setWindowIcon(icon);

    m_tray = new QSystemTrayIcon(icon);
    m_tray->setToolTip(QStringLiteral("Kestrix"));
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason r) { onTrayActivated(int(r)); });
    const bool trayAvailable = m_options.tray == Tray::Available ||
                               (m_options.tray == Tray::Auto && QSystemTrayIcon::isSystemTrayAvailable());
    m_main->setCloseBehaviour(trayAvailable ? MainWindow::CloseBehaviour::Hide
                                            : MainWindow::CloseBehaviour::Minimise);
    if (trayAvailable) m_tray->show();

    showMainWindow();
    m_services->start();
    logInfo("host", QStringLiteral("main window shown"));
    return Status::success();
}

void DesktopHost::onTrayActivated(int reason) {
    // The menu belongs to the secondary button (Qt opens it); only a primary click acts.
    if (reason == QSystemTrayIcon::Trigger) showMainWindow();
}

void DesktopHost::showMainWindow() {
    if (!m_main) return;
    m_main->show();
    m_main->setWindowState(m_main->windowState() & ~Qt::WindowMinimized);
    m_main->raise();
    m_main->activateWindow();
}

void DesktopHost::quit() {
    QCoreApplication::exit(0);
}

void DesktopHost::shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    for (const QPointer<WidgetWindow>& w : std::as_const(m_widgets))
        delete w.data();
    m_widgets.clear();
    if (m_services) m_services->stop();
    if (m_tray) m_tray->hide();
    if (m_runtime) m_runtime->localStore().flush();
}

WidgetWindow* DesktopHost::openWidgetWindow(const QString& id) {
    if (WidgetWindow* existing = widgetWindow(id)) {
        existing->show();
        existing->raise();
        existing->activateWindow();
        return existing;
    }
    auto* w = new WidgetWindow(*m_runtime, id);
    w->setWindowIcon(QApplication::windowIcon());
    m_widgets.insert(id, w);
    w->show();
    return w;
}

WidgetWindow* DesktopHost::widgetWindow(const QString& id) const {
    return m_widgets.value(id).data();
}

} // namespace kx
