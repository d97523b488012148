#include "core/util/Clock.h"
#include "core/util/Log.h"
#include "server/app/ServerApp.h"
#include "server/app/ServerConfig.h"
#include "server/app/TerminationSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrix-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KX_VERSION));

    QCommandLineParser parser;
    kx::server::ServerConfig::addCommandLineOptions(parser);
    parser.process(app); // handles --help and --version, exits on unknown options

    auto config = kx::server::ServerConfig::load(parser, QProcessEnvironment::systemEnvironment());
    if (!config) {
        kx::logError("server", config.error().message);
        return 2;
    }

    kx::server::TerminationSignals termination;
    int code = 0;
    {
        kx::server::ServerApp server(*config, kx::SystemClock::instance());
        if (auto st = server.start(); !st) {
            kx::logError("server", st.error().message);
            return 1;
        }
        QObject::connect(&termination, &kx::server::TerminationSignals::terminationRequested, &server,
                         [&server] { server.shutdown(); });
        QObject::connect(&server, &kx::server::ServerApp::stopped, &app, &QCoreApplication::quit);

        kx::logInfo("server", QStringLiteral("listening on %1").arg(server.baseUrl()));
        std::fflush(stderr);
        code = app.exec();
    } // the database closes here
    kx::logInfo("server", QStringLiteral("stopped"));
    return code;
}
