// The host on the offscreen platform: close hides, the tray brings the same window back,
// "종료" ends with 0 whatever windows are open, a missing icon is fatal; the window's
// exchange socket follows whether the window can be seen.

#include "desktop/host/DesktopHost.h"

#include "desktop/app/WindowContext.h"
#include "desktop/host/MainWindow.h"
#include "desktop/app/shell/AppShell.h"
#include "desktop/app/shell/EntryScreen.h"
#include "desktop/host/WidgetWindow.h"
#include "desktop/market/realtime/UpbitWsBroker.h"
#include "tests/support/TestEnv.h"

#include <QLineEdit>
#include <QMenu>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx;

namespace {

DesktopHost::Options options(const QString& dataDir, DesktopHost::Tray tray) {
    DesktopHost::Options o;
    o.config = AppConfig::buildDefaults();
    o.config.embeddedServices = false;
    o.dataDir = dataDir;
    o.tray = tray;
    o.tokenBackend = TokenStore::Backend::FileOnly;
    return o;
}

} // namespace

class DesktopHostTest : public QObject {
    Q_OBJECT
private slots:
    void mainWindowAndTray();
    void closeHidesAndTrayBringsSameWindowBack();
    void withoutTrayCloseMinimises();
    void quitEndsWithZeroWhileWidgetWindowsAreOpen();
    void missingIconIsFatal();
};

void DesktopHostTest::mainWindowAndTray() {
    QTemporaryDir dir;
    DesktopHost host(options(dir.path(), DesktopHost::Tray::Available));
    QVERIFY(host.build().ok());
    MainWindow* w = host.mainWindow();
    QCOMPARE(w->objectName(), QStringLiteral("main"));
    QCOMPARE(w->windowTitle(), QStringLiteral("Kestrix"));
    QCOMPARE(w->minimumSize(), QSize(960, 640));
    QCOMPARE(MainWindow::initialGeometry(QRect(0, 0, 1920, 1080)), QRect(240, 90, 1440, 900));
    QVERIFY(w->isVisible());
    QCOMPARE(host.mainContext()->label(), QStringLiteral("main"));

    QCOMPARE(host.trayIcon()->toolTip(), QStringLiteral("Kestrix"));
    QVERIFY(!host.trayIcon()->icon().isNull());
    const QList<QAction*> items = host.trayMenu()->actions();
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0]->objectName(), QStringLiteral("show"));
    QCOMPARE(items[0]->text(), QStringLiteral("Kestrix 열기"));
    QCOMPARE(items[1]->objectName(), QStringLiteral("quit"));
    QCOMPARE(items[1]->text(), QStringLiteral("종료"));

    // Services settled (nothing to start): the entry screen says where things are.
    QTRY_VERIFY(host.runtime().isReady());
    QVERIFY(host.shell()->showsEntryScreen());
    QVERIFY(host.shell()->entryScreen()->serviceStatus().startsWith(
        QStringLiteral("백엔드 서버 설정된 주소 · http://127.0.0.1:8080/api")));
    QTest::qWait(50);
    QVERIFY(w->grab().save(kxtest::outputDir() + QStringLiteral("/desktop-main-window.png")));
}

void DesktopHostTest::closeHidesAndTrayBringsSameWindowBack() {
    QTemporaryDir dir;
    DesktopHost host(options(dir.path(), DesktopHost::Tray::Available));
    QVERIFY(host.build().ok());
    QPointer<MainWindow> w = host.mainWindow();
    auto* page = new QLineEdit(w);
    w->pages()->addWidget(page);
    w->pages()->setCurrentWidget(page);
    page->setText(QStringLiteral("작업 중인 내용"));
    UpbitWsBroker& feed = w->context().service<UpbitWsBroker>();
    QVERIFY(feed.windowVisible());

    QVERIFY(w->close() == false); // refused
    QVERIFY(w);
    QVERIFY(!w->isVisible());
    QVERIFY(!feed.windowVisible());

    // Only a primary click acts; the secondary button belongs to the menu.
    for (auto reason :
         {QSystemTrayIcon::Context, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick}) {
        emit host.trayIcon()->activated(reason);
        QVERIFY(!w->isVisible());
    }
    emit host.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(w->isVisible());
    QVERIFY(feed.windowVisible());
    QCOMPARE(host.mainWindow(), w.data());
    QCOMPARE(w->pages()->currentWidget(), page);
    QCOMPARE(page->text(), QStringLiteral("작업 중인 내용"));

    // The "show" item also restores a minimised window.
    w->showMinimized();
    QVERIFY(!feed.windowVisible());
    host.trayMenu()->actions()[0]->trigger();
    QVERIFY(!(w->windowState() & Qt::WindowMinimized));
    QVERIFY(w->isVisible());
    QVERIFY(feed.windowVisible());
}

void DesktopHostTest::withoutTrayCloseMinimises() {
    QTemporaryDir dir;
    DesktopHost host(options(dir.path(), DesktopHost::Tray::Unavailable));
    QVERIFY(host.build().ok());
    MainWindow* w = host.mainWindow();
    QVERIFY(!w->close());
    QVERIFY(w->isVisible());
    QVERIFY(w->windowState() & Qt::WindowMinimized);
}

void DesktopHostTest::quitEndsWithZeroWhileWidgetWindowsAreOpen() {
    QTemporaryDir dir;
    DesktopHost host(options(dir.path(), DesktopHost::Tray::Available));
    QVERIFY(host.build().ok());
    WidgetWindow* a = host.openWidgetWindow(QStringLiteral("a"));
    QPointer<WidgetWindow> b = host.openWidgetWindow(QStringLiteral("b"));
    QCOMPARE(host.openWidgetWindow(QStringLiteral("a")), a); // focused, not duplicated
    QCOMPARE(a->windowTitle(), QStringLiteral("Kestrix Widget"));
    QVERIFY(&a->context() != host.mainContext());
    QCOMPARE(a->context().label(), QStringLiteral("widget-a"));

    bool stillRunning = false;
    QTimer::singleShot(0, &host, [&] {
        host.mainWindow()->close(); // hidden
        b->close();                 // the last visible window but one goes away
    });
    QTimer::singleShot(100, &host, [&] {
        stillRunning = true;
        QVERIFY(!b);
        QVERIFY(a->isVisible());
        host.trayMenu()->actions()[1]->trigger(); // "종료"
    });
    QTimer::singleShot(5000, &host, [] { QCoreApplication::exit(99); });
    const int code = QCoreApplication::exec();
    QVERIFY(stillRunning);
    QCOMPARE(code, 0);
    host.shutdown();
    QVERIFY(!host.widgetWindow(QStringLiteral("a")));
}

void DesktopHostTest::missingIconIsFatal() {
    QTemporaryDir dir;
    DesktopHost::Options o = options(dir.path(), DesktopHost::Tray::Available);
    o.iconPath = QStringLiteral(":/icons/none.png");
    DesktopHost host(o);
    const Status st = host.build();
    QVERIFY(!st.ok());
    QCOMPARE(st.error().message, QStringLiteral("missing tray icon"));
}

QTEST_MAIN(DesktopHostTest)
#include "DesktopHostTest.moc"
