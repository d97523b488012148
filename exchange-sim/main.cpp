// kestrix-exchange-sim: a simulated exchange that speaks the exchange's public REST and
// WebSocket interfaces with deterministic, scriptable markets.

#include "core/util/Log.h"
#include "exchange-sim/SimOptions.h"
#include "exchange-sim/SimServer.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT end the event loop, so the process exits normally.
void quitOnSignals(QCoreApplication& app) {
    if (::pipe(g_signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char c;
        [[maybe_unused]] const auto n = ::read(g_signalPipe[0], &c, 1);
        app.quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrix-exchange-sim"));
    const auto options = kx::sim::parseSimOptions(QCoreApplication::arguments());
    if (!options) {
        std::fprintf(options.error().code == 0 ? stdout : stderr, "%s\n",
                     qPrintable(options.error().message));
        return options.error().code;
    }
    quitOnSignals(app);

    kx::sim::SimServer server(*options);
    QString error;
    if (!server.start(&error)) {
        kx::logError("exchange-sim", QStringLiteral("cannot start: %1").arg(error));
        return 1;
    }
    const QString host = options->host.protocol() == QAbstractSocket::IPv6Protocol
                             ? u'[' + options->host.toString() + u']'
                             : options->host.toString();
    kx::logInfo("exchange-sim", QStringLiteral("listening on http://%1:%2").arg(host).arg(server.port()));
    return app.exec();
}
