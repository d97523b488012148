// Runs tests/interop/stomp-peers.mjs (the npm STOMP client over the npm SockJS client)
// against the real kestrix-server, which takes live trades from the real simulator on a
// real clock, and restarts the server on the same port when the script asks for it.

#include "tests/support/ProgramProcess.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace kxtest;

class StompPeersTest : public QObject {
    Q_OBJECT
private slots:
    void npmPeersInteroperate() {
        const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
        const QString dir = sourcePath(QStringLiteral("tests/interop"));
        if (node.isEmpty()) QSKIP("node is not installed");
        if (!QFileInfo::exists(dir + QStringLiteral("/node_modules/@stomp/stompjs/package.json")) ||
            !QFileInfo::exists(dir + QStringLiteral("/node_modules/sockjs-client/package.json")))
            QSKIP("the npm peers are not installed (npm ci in tests/interop)");

        ProgramProcess sim;
        QVERIFY2(sim.start(simulatorBinary(), {"--listen", "127.0.0.1:0", "--clock", "real", "--seed", "7",
                                               "--rate-limit", "off", "--trade-rate", "2,KRW-BTC=8"}),
                 qPrintable(sim.lastError()));
        const QString simPort = QString::number(sim.port());

        QTemporaryDir data;
        QVERIFY(data.isValid());
        const QStringList common{"--data-dir",      data.path(),
                                 "--exchange-rest", "http://127.0.0.1:" + simPort + "/v1",
                                 "--exchange-ws",   "ws://127.0.0.1:" + simPort + "/websocket/v1"};
        const QStringList env{"KESTRIX_ADMIN_PASSWORD=interop-admin-password", "KESTRIX_ARGON2_OPSLIMIT=1",
                              "KESTRIX_ARGON2_MEMLIMIT_KIB=8192"};
        ProgramProcess server;
        QVERIFY2(server.start(serverBinary(), QStringList{"--listen", "127.0.0.1:0"} + common, env),
                 qPrintable(server.lastError()));
        const QString port = QString::number(server.port());

        QProcess peers;
        peers.setWorkingDirectory(dir);
        QProcessEnvironment penv = QProcessEnvironment::systemEnvironment();
        penv.insert("KX_SERVER_BASE", server.baseUrl().toString());
        if (!penv.contains("KX_HOLD_SECONDS")) penv.insert("KX_HOLD_SECONDS", "30");
        peers.setProcessEnvironment(penv);
        peers.setProcessChannelMode(QProcess::MergedChannels);
        QString transcript;
        bool restarted = false;
        QString restartError;
        connect(&peers, &QProcess::readyReadStandardOutput, this, [&] {
            while (peers.canReadLine()) {
                const QString line = QString::fromUtf8(peers.readLine()).trimmed();
                transcript += line + u'\n';
                if (line != u"restart-wanted") continue;
                server.terminate();
                // The same port: the peers reconnect to the address they know.
                if (!server.start(serverBinary(), QStringList{"--listen", "127.0.0.1:" + port} + common, env))
                    restartError = server.lastError();
                restarted = true;
                peers.write("restarted\n");
            }
        });
        peers.start(node, {QDir(dir).filePath("stomp-peers.mjs")});
        QVERIFY2(peers.waitForStarted(10000), qPrintable(peers.errorString()));
        const bool finished =
            QTest::qWaitFor([&] { return peers.state() == QProcess::NotRunning; }, 200 * 1000);
        if (!finished) peers.kill();
        transcript += QString::fromUtf8(peers.readAll());
        qInfo().noquote() << transcript;
        QVERIFY2(restartError.isEmpty(), qPrintable(restartError));
        QVERIFY2(finished, "the npm peers did not finish");
        QVERIFY2(peers.exitStatus() == QProcess::NormalExit && peers.exitCode() == 0,
                 qPrintable("the npm peers failed; server output:\n" + server.output()));
        QVERIFY(restarted);
        QVERIFY(transcript.contains(QStringLiteral("\"event\":\"passed\"")));
    }
};

QTEST_GUILESS_MAIN(StompPeersTest)
#include "StompPeersTest.moc"
