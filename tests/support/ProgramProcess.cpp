#include "tests/support/ProgramProcess.h"

#include <QDeadlineTimer>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <csignal>

namespace kxtest {

ProgramProcess::~ProgramProcess()
{
    if (m_proc) {
        terminate(5000);
        delete m_proc;
    }
}

bool ProgramProcess::start(const QString& binary, const QStringList& args, const QStringList& env,
                           int timeoutMs)
{
    delete m_proc;
    m_proc = new QProcess;
    m_output.clear();
    m_baseUrl = QUrl();
    m_proc->setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
    for (const QString& e : env) {
        const qsizetype eq = e.indexOf(QLatin1Char('='));
        if (eq > 0)
            penv.insert(e.left(eq), e.mid(eq + 1));
    }
    m_proc->setProcessEnvironment(penv);
    m_proc->start(binary, args);
    if (!m_proc->waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(binary, m_proc->errorString());
        return false;
    }
    static const QRegularExpression ready(QStringLiteral("listening on (https?://[^\\s]+)"));
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (m_proc->state() != QProcess::Running && !m_proc->bytesAvailable()) {
            m_error = QStringLiteral("%1 exited before it was ready: %2").arg(binary, m_output);
            return false;
        }
        m_proc->waitForReadyRead(int(qMin<qint64>(200, deadline.remainingTime())));
        m_output += QString::fromUtf8(m_proc->readAll());
        const auto match = ready.match(m_output);
        if (match.hasMatch()) {
            m_baseUrl = QUrl(match.captured(1));
            return true;
        }
    }
    m_error = QStringLiteral("%1 printed no ready line within %2 ms: %3").arg(binary).arg(timeoutMs).arg(m_output);
    return false;
}

QString ProgramProcess::output()
{
    if (m_proc)
        m_output += QString::fromUtf8(m_proc->readAll());
    return m_output;
}

int ProgramProcess::terminate(int timeoutMs)
{
    if (!m_proc || m_proc->state() == QProcess::NotRunning)
        return m_proc ? m_proc->exitCode() : 0;
    m_proc->terminate();
    if (m_proc->waitForFinished(timeoutMs)) {
        output();
        return m_proc->exitStatus() == QProcess::NormalExit ? m_proc->exitCode() : -1;
    }
    m_proc->kill();
    m_proc->waitForFinished(5000);
    return -1;
}

void ProgramProcess::kill()
{
    if (!m_proc || m_proc->state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_proc->processId()), SIGKILL);
    m_proc->waitForFinished(5000);
}

QString serverBinary() { return qEnvironmentVariable("KX_SERVER_BIN"); }
QString simulatorBinary() { return qEnvironmentVariable("KX_SIM_BIN"); }

} // namespace kxtest
