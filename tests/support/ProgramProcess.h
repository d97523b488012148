#pragma once
// Runs one of our programs (kestrix-server, kestrix-exchange-sim) as a child process
// on an ephemeral loopback port and waits for its ready line:
//   "[<module>] listening on http://127.0.0.1:<port>"
// The process is terminated (SIGTERM, then SIGKILL) when the object dies.

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace kxtest {

class ProgramProcess {
public:
    ProgramProcess() = default;
    ~ProgramProcess();
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    // `binary` is a path; `env` entries are "NAME=value" added to the inherited environment.
    // Returns false (with a reason in lastError()) when the ready line does not appear
    // within `timeoutMs`.
    bool start(const QString& binary, const QStringList& args, const QStringList& env = {},
               int timeoutMs = 20000);

    // Base address printed in the ready line, e.g. http://127.0.0.1:41234
    QUrl baseUrl() const { return m_baseUrl; }
    quint16 port() const { return quint16(m_baseUrl.port()); }
    QString lastError() const { return m_error; }
    // Everything the program printed so far (stdout and stderr merged).
    QString output();
    bool isRunning() const { return m_proc && m_proc->state() == QProcess::Running; }

    // SIGTERM and wait; returns the exit code, or -1 when it had to be killed.
    int terminate(int timeoutMs = 10000);
    // SIGKILL, no clean-up in the child.
    void kill();
    qint64 pid() const { return m_proc ? m_proc->processId() : 0; }

private:
    QProcess* m_proc = nullptr;
    QUrl m_baseUrl;
    QString m_error;
    QString m_output;
};

// Paths of the real programs, from the environment CTest sets.
QString serverBinary();
QString simulatorBinary();

} // namespace kxtest
