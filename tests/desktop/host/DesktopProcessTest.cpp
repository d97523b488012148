// kestrix-desktop as a process: signals end it cleanly, a second launch hands over to the
// first, and the embedded defaults start the real server and simulator and stop them again.

#include "tests/support/ProgramProcess.h"

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>

namespace {

// A desktop process with its own home, data, config and runtime folders.
class Desktop {
public:
    explicit Desktop(const QString& root, QStringList extraEnv = {}) {
        QDir(root).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(root + QStringLiteral("/runtime"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root);
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        for (const QString& e : extraEnv)
            env.insert(e.section(u'=', 0, 0), e.section(u'=', 1));
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
    }
    ~Desktop() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.kill();
            m_proc.waitForFinished(5000);
        }
    }
    void start() { m_proc.start(qEnvironmentVariable("KX_DESKTOP_BIN"), {}); }
    bool waitFor(const QString& text, int ms = 20000) {
        QDeadlineTimer deadline(ms);
        while (!output().contains(text)) {
            if (deadline.hasExpired() || m_proc.state() == QProcess::NotRunning)
                return output().contains(text);
            m_proc.waitForReadyRead(100);
        }
        return true;
    }
    QString output() {
        m_out += QString::fromUtf8(m_proc.readAll());
        return m_out;
    }
    QProcess& process() { return m_proc; }

private:
    QProcess m_proc;
    QString m_out;
};

quint16 freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

bool accepts(quint16 port) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    return s.waitForConnected(1000);
}

} // namespace

class DesktopProcessTest : public QObject {
    Q_OBJECT
private slots:
    void sigtermEndsWithZero();
    void secondLaunchShowsTheFirst();
    void embeddedDefaultsStartAndStopServerAndSimulator();
};

void DesktopProcessTest::sigtermEndsWithZero() {
    QTemporaryDir root;
    Desktop d(root.path(), {QStringLiteral("KESTRIX_EMBEDDED=0")});
    d.start();
    QVERIFY2(d.waitFor(QStringLiteral("[host] main window shown")), qPrintable(d.output()));
    ::kill(pid_t(d.process().processId()), SIGTERM);
    QVERIFY(d.process().waitForFinished(10000));
    QCOMPARE(d.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(d.process().exitCode(), 0);
    QVERIFY(QFile::exists(root.path() + QStringLiteral("/data/Kestrix/local-store.sqlite")));
}

void DesktopProcessTest::secondLaunchShowsTheFirst() {
    QTemporaryDir root;
    Desktop first(root.path(), {QStringLiteral("KESTRIX_EMBEDDED=0")});
    first.start();
    QVERIFY2(first.waitFor(QStringLiteral("[host] main window shown")), qPrintable(first.output()));
    Desktop second(root.path(), {QStringLiteral("KESTRIX_EMBEDDED=0")});
    second.start();
    QVERIFY(second.process().waitForFinished(10000));
    QCOMPARE(second.process().exitCode(), 0);
    QVERIFY(second.output().contains(QStringLiteral("already running")));
    QVERIFY2(first.waitFor(QStringLiteral("a second launch asked for the main window")),
             qPrintable(first.output()));
    QCOMPARE(first.process().state(), QProcess::Running);
}

void DesktopProcessTest::embeddedDefaultsStartAndStopServerAndSimulator() {
    QTemporaryDir root;
    const quint16 apiPort = freePort();
    const quint16 deadExchange = freePort();
    Desktop d(root.path(),
              {QStringLiteral("KESTRIX_API_BASE=http://127.0.0.1:%1/api").arg(apiPort),
               QStringLiteral("KESTRIX_EXCHANGE_REST=http://127.0.0.1:%1/v1").arg(deadExchange),
               QStringLiteral("KESTRIX_EXCHANGE_WS=ws://127.0.0.1:%1/websocket/v1").arg(deadExchange)});
    d.start();
    QVERIFY2(d.waitFor(QStringLiteral("using the simulated exchange at http://127.0.0.1:")),
             qPrintable(d.output()));
    QVERIFY2(
        d.waitFor(QStringLiteral("started the local server at http://127.0.0.1:%1/api").arg(apiPort), 60000),
        qPrintable(d.output()));
    QVERIFY(accepts(apiPort));
    QVERIFY(QDir(root.path() + QStringLiteral("/data/Kestrix/server")).exists());

    ::kill(pid_t(d.process().processId()), SIGTERM);
    QVERIFY(d.process().waitForFinished(20000));
    QCOMPARE(d.process().exitCode(), 0);
    QVERIFY2(!accepts(apiPort), "the embedded server must stop with the desktop");
}

QTEST_GUILESS_MAIN(DesktopProcessTest)
#include "DesktopProcessTest.moc"
