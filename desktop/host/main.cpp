// kestrix-desktop: the desktop client's process.
//
// Options:
//   --first-paint-probe  print "[host] first paint <ms> ms" once the entry screen has
//                        painted for the first time, then exit with code 0 (start-up timing).
//   --chart-probe        after that, enter as a guest and print "[host] chart page shown
//                        <ms> ms after entry" once the chart page is on screen, then exit.
//   --wait-for-pid PID   wait (at most 15 s) until process PID has ended before starting:
//                        used by the restart after an update, so the new process can take
//                        over the single instance from the old one.

#include "core/util/Log.h"
#include "desktop/app/AppConfig.h"
#include "desktop/app/AppRuntime.h"
#include "desktop/app/BuildDefaults.h"
#include "desktop/app/shell/AppShell.h"
#include "desktop/app/shell/EntryScreen.h"
#include "desktop/app/shell/PageStack.h"
#include "desktop/app/shell/ShellSession.h"
#include "desktop/host/DesktopHost.h"
#include "desktop/host/MainWindow.h"
#include "desktop/host/SingleInstance.h"
#include "desktop/host/UnixSignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <signal.h>

namespace {

// An update restarts the program while the old process is still ending.
void waitForProcessEnd(qint64 pid) {
    QElapsedTimer waited;
    waited.start();
    while (pid > 0 && ::kill(pid_t(pid), 0) == 0 && waited.elapsed() < 15000)
        QThread::msleep(50);
}

} // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();

    QApplication::setApplicationName(QStringLiteral("Kestrix"));
    QApplication app(argc, argv);
    QApplication::setApplicationVersion(QString::fromLatin1(kx::build::kVersion));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kx::build::kBundleId));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kestrix"));
    // Closing windows never ends the process; only "종료", Ctrl+Q or a signal do.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kestrix Desktop Client"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption probe(
        QStringLiteral("first-paint-probe"),
        QStringLiteral("Print the time to the main window's first paint and exit."));
    parser.addOption(probe);
    const QCommandLineOption chartProbe(
        QStringLiteral("chart-probe"),
        QStringLiteral(
            "After the first paint, enter as a guest, print the time until the chart page shows and exit."));
    parser.addOption(chartProbe);
    QCommandLineOption waitForPid(QStringLiteral("wait-for-pid"),
                                  QStringLiteral("Wait until process <pid> has ended before starting."),
                                  QStringLiteral("pid"));
    waitForPid.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(waitForPid);
    // For looking at the running application on a headless machine (offscreen or Xvfb).
    QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                  QStringLiteral("Save the main window as an image after a delay and exit."),
                                  QStringLiteral("file"));
    screenshot.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(screenshot);
    QCommandLineOption screenshotDelay(QStringLiteral("screenshot-delay"),
                                       QStringLiteral("Milliseconds before the screenshot (default 4000)."),
                                       QStringLiteral("ms"), QStringLiteral("4000"));
    screenshotDelay.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(screenshotDelay);
    parser.process(app);
    if (parser.isSet(waitForPid)) waitForProcessEnd(parser.value(waitForPid).toLongLong());

    kx::DesktopHost::Options options;
    options.config = kx::AppConfig::load();
    options.dataDir = kx::AppRuntime::defaultDataDir();
    options.serverBinary = kx::EmbeddedServices::locateBinary(
        "KX_SERVER_BIN", QStringLiteral("kestrix-server"), QStringLiteral("server"));
    options.simulatorBinary = kx::EmbeddedServices::locateBinary(
        "KX_SIM_BIN", QStringLiteral("kestrix-exchange-sim"), QStringLiteral("exchange-sim"));

    kx::SingleInstance instance(options.dataDir);
    if (instance.forwardToRunningInstance()) {
        kx::logInfo("host", QStringLiteral("Kestrix is already running; its window was asked to show"));
        return 0;
    }

    // Installed before anything is built: a signal arriving during start-up waits in the
    // bridge's socket until the event loop runs instead of killing the process mid-way.
    kx::UnixSignals signalBridge;
    kx::DesktopHost host(options);
    const kx::Status built = host.build();
    if (!built) {
        kx::logError("host", QStringLiteral("the application cannot be built: ") + built.error().message);
        return 1;
    }
    QObject::connect(&instance, &kx::SingleInstance::showRequested, &host, [&host] {
        kx::logInfo("host", QStringLiteral("a second launch asked for the main window"));
        host.showMainWindow();
    });
    QObject::connect(&signalBridge, &kx::UnixSignals::terminationRequested, &host, [&host](int sig) {
        kx::logInfo("host", QStringLiteral("signal %1: flushing and ending").arg(sig));
        host.quit();
    });
    QElapsedTimer entered;
    if (parser.isSet(probe) || parser.isSet(chartProbe)) {
        const bool toChart = parser.isSet(chartProbe);
        QObject::connect(
            host.shell()->entryScreen(), &kx::EntryScreen::firstPainted, &host,
            [&host, &sinceStart, toChart, &entered] {
                kx::logInfo(
                    "host",
                    QStringLiteral("first paint %1 ms").arg(sinceStart.nsecsElapsed() / 1e6, 0, 'f', 1));
                if (!toChart) return host.quit();
                entered.start();
                host.mainContext()->service<kx::ShellSession>().enterAsGuest();
            });
        QObject::connect(host.shell()->pages(), &kx::PageStack::screenShown, &host,
                         [&host, &entered](kx::MenuPage page) {
                             if (page != kx::MenuPage::Chart || !entered.isValid()) return;
                             kx::logInfo("host", QStringLiteral("chart page shown %1 ms after entry")
                                                     .arg(entered.nsecsElapsed() / 1e6, 0, 'f', 1));
                             host.quit();
                         });
    }

    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        QTimer::singleShot(parser.value(screenshotDelay).toInt(), &host, [&host, file] {
            const bool saved = host.mainWindow()->grab().save(file);
            kx::logInfo("host",
                        saved ? QStringLiteral("screenshot saved") : QStringLiteral("screenshot not saved"));
            host.quit();
        });
    }

    const int rc = QApplication::exec();
    host.shutdown();
    return rc;
}
