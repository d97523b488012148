#pragma once
// The embedded defaults: what the desktop starts by itself so it works on a machine with
// nothing else running.
//
//  - Back end: when the configured back-end address is on the loopback host and nothing
//    accepts connections there, the bundled kestrix-server is started as a child process
//    with its data (SQLite) under "<data dir>/server", listening on that address (on an
//    ephemeral loopback port when that one cannot be bound; the configuration then follows).
//  - Exchange: when the configured exchange REST base does not answer a short probe,
//    kestrix-exchange-sim is started on an ephemeral loopback port, the configuration's
//    exchange REST and WebSocket bases point at it, the server started here gets the same
//    bases, and one console line says so.
// When everything is settled (also when nothing had to be started, or a start failed) the
// runtime is marked settled so waiting requests go out. stop() ends the children (at quit);
// they also receive SIGTERM should the desktop die first (Linux).
//
// Binaries: KX_SERVER_BIN / KX_SIM_BIN from the environment, else next to the desktop
// executable, else the build tree's server/ and exchange-sim/ folders.

#include "desktop/app/AppRuntime.h"

#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <functional>

namespace kx {

class EmbeddedServices : public QObject {
    Q_OBJECT
public:
    // Configured: used as configured, not checked (embedded services switched off).
    enum class State { Checking, Configured, Remote, Embedded, Unavailable };
    struct Status {
        State backend = State::Checking;
        State exchange = State::Checking;
        QString backendAddress;  // the API base in use
        QString exchangeAddress; // the exchange REST base in use
    };
    struct Options {
        QString serverBinary;
        QString simulatorBinary;
        QString dataDir;
        int exchangeProbeMs = 1500;
        int backendProbeMs = 500;
        int readyTimeoutMs = 30000;
    };

    EmbeddedServices(AppRuntime& runtime, Options options, QObject* parent = nullptr);
    ~EmbeddedServices() override;

    // Probes and starts what is missing; asynchronous.
    void start();
    // Terminates the children started here (SIGTERM, then SIGKILL after 5 s).
    void stop();

    Status status() const { return m_status; }
    bool isSettled() const { return m_settled; }

    // The binary of one of our programs, found as described above.
    static QString locateBinary(const char* envVar, const QString& fileName, const QString& buildSubdir);

signals:
    void statusChanged();
    void settled();

private:
    struct Child;
    void probeExchange();
    void probeBackend();
    void afterProbes();
    void startSimulator();
    void startServer(const QString& listen, bool retryEphemeral);
    void launch(Child& child, const QString& binary, const QStringList& args,
                std::function<void(const QString& base)> onReady, std::function<void()> onFailed);
    void finish();

    AppRuntime& m_runtime;
    Options m_options;
    Status m_status;
    bool m_exchangeAnswers = true;
    bool m_backendAnswers = true;
    int m_pendingProbes = 0;
    bool m_settled = false;
    struct Child {
        QPointer<QProcess> process;
        QByteArray buffer;
        bool ready = false;
    };
    Child m_server;
    Child m_sim;
};

} // namespace kx
