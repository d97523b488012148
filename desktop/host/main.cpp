// kestrix-desktop: the desktop client's process.
//
// Options:
//   --first-paint-probe  print "[host] first paint <ms> ms" once the main window has
//                        painted for the first time, then exit with code 0 (start-up timing).

#include "core/util/Log.h"
#include "desktop/app/AppConfig.h"
#include "desktop/app/AppRuntime.h"
#include "desktop/app/BuildDefaults.h"
#include "desktop/host/DesktopHost.h"
#include "desktop/host/MainWindow.h"
#include "desktop/host/SingleInstance.h"
#include "desktop/host/UnixSignals.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>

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
    parser.process(app);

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
    if (parser.isSet(probe)) {
        QObject::connect(host.mainWindow(), &kx::MainWindow::firstPainted, &host, [&host, &sinceStart] {
            kx::logInfo("host",
                        QStringLiteral("first paint %1 ms").arg(sinceStart.nsecsElapsed() / 1e6, 0, 'f', 1));
            host.quit();
        });
    }

    const int rc = QApplication::exec();
    host.shutdown();
    return rc;
}
