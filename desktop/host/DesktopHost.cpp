#include "desktop/host/DesktopHost.h"

#include "core/util/Log.h"
#include "desktop/app/AppRuntime.h"
#include "desktop/app/BuildDefaults.h"
#include "desktop/app/WindowContext.h"
#include "desktop/app/shell/AppShell.h"
#include "desktop/app/shell/PageRegistry.h"
#include "desktop/host/MainWindow.h"
#include "desktop/host/PageCatalogue.h"
#include "desktop/host/ServiceStatus.h"
#include "desktop/host/WidgetWindow.h"
#include "desktop/host/bridge/DesktopNotifier.h"
#include "desktop/host/bridge/WidgetWindowPage.h"
#include "desktop/host/bridge/WidgetWindowQuery.h"
#include "desktop/host/update/Updater.h"

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>

// Resources of a static library are registered by hand, outside any namespace.
static void kxInitAssets() {
    Q_INIT_RESOURCE(assets);
}

namespace kx {

using namespace Qt::StringLiterals;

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

    // The main window with its context, the bridge its page talks to, and the shell.
    m_mainContext = new WindowContext(*m_runtime, QStringLiteral("main"));
    m_main = new MainWindow(*m_mainContext);
    m_notifier = new DesktopNotifier(QDBusConnection::sessionBus(), nullptr, this);
    Updater::Options uo;
    uo.currentVersion = QString::fromLatin1(build::kVersion);
    uo.publicKeyHex = m_runtime->config().updatePublicKey;
    uo.manifestUrl = QUrl(m_runtime->config().updateBase + Updater::manifestPath());
    uo.installTarget =
        m_options.installTarget.isEmpty() ? QCoreApplication::applicationFilePath() : m_options.installTarget;
    uo.restart = [this](const QString& executable) { return restartInto(executable); };
    m_updater = new Updater(m_runtime->network(), m_runtime->allowList(), uo, this);
    m_bridge =
        new NativeDesktopBridge(*this, *m_notifier, m_updater, QString::fromLatin1(build::kVersion), this);
    registerPages(m_mainContext->service<PageRegistry>());
    m_shell = startMainPage(*m_mainContext, m_bridge, m_main);
    m_main->pages()->addWidget(m_shell);
    m_shell->setServiceStatus(serviceStatusLine(m_services->status()));
    connect(m_services, &EmbeddedServices::statusChanged, m_shell,
            [this] { m_shell->setServiceStatus(serviceStatusLine(m_services->status())); });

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
    m_notifier->setTray(m_tray);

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
    FloatingWidgetInstance instance;
    instance.id = id;
    instance.position = QPoint(80, 72);
    m_bridge->openWidgetWindow(instance, this, {});
    return widgetWindow(id);
}

QWidget* DesktopHost::findWindow(const QString& label) const {
    if (label == u"main") return m_main;
    if (!label.startsWith(u"widget-")) return nullptr;
    return widgetWindow(label.mid(7));
}

Result<QWidget*> DesktopHost::createWindow(const WindowCreateRequest& req) {
    if (findWindow(req.label))
        return Result<QWidget*>::failure(409, QStringLiteral("a window labelled %1 exists").arg(req.label));
    if (!req.label.startsWith(u"widget-") || req.label.size() <= 7)
        return Result<QWidget*>::failure(400, QStringLiteral("not a widget window label: %1").arg(req.label));
    const QString id = req.label.mid(7);
    auto* w = new WidgetWindow(*m_runtime, id);
    w->setWindowIcon(QApplication::windowIcon());
    w->setWindowTitle(req.title);
    w->setMinimumSize(req.minimumSize);
    if (!req.resizable) w->setFixedSize(req.innerSize);
    if (!req.decorations) w->setWindowFlag(Qt::FramelessWindowHint);
    // The widget page reaches the host through the same bridge as the main page.
    installDesktopBridge(w->context(), m_bridge);
    w->setContent(new WidgetWindowPage(w->context(), req.address));
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
    w->resize(req.innerSize.boundedTo(area.size()).expandedTo(req.minimumSize));
    if (req.centered)
        w->move(area.center() - w->rect().center());
    else
        w->move(req.position);
    m_widgets.insert(id, w);
    w->show();
    return static_cast<QWidget*>(w);
}

bool DesktopHost::restartInto(const QString& executable) {
    QStringList args = QCoreApplication::arguments().mid(1);
    for (qsizetype i = args.indexOf(u"--wait-for-pid"_s); i >= 0; i = args.indexOf(u"--wait-for-pid"_s))
        args.remove(i, std::min<qsizetype>(2, args.size() - i));
    args << u"--wait-for-pid"_s << QString::number(QCoreApplication::applicationPid());
    if (!QProcess::startDetached(executable, args)) return false;
    // The new process waits for this one to end before it takes over the single instance.
    QTimer::singleShot(0, this, &DesktopHost::quit);
    return true;
}

WidgetWindow* DesktopHost::widgetWindow(const QString& id) const {
    return m_widgets.value(id).data();
}

} // namespace kx
