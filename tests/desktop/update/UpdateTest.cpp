// The self-update against a loopback update server with test keys: a newer signed package
// is installed over the install target and started; every other case answers its message
// and leaves the installed program alone. Last, kestrix-desktop updates itself.

#include "desktop/app/NetworkAllowList.h"
#include "desktop/host/update/UpdateManifest.h"
#include "desktop/host/update/Updater.h"
#include "tests/desktop/support/ScriptedHttpServer.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using namespace Qt::StringLiterals;

namespace {

// A package that is a program: it notes how it was started beside itself.
QByteArray scriptPackage(const QByteArray& tag) {
    return "#!/bin/sh\n# " + tag + "\necho \"$@\" > \"$(dirname \"$0\")/restarted.txt\"\n";
}

QByteArray manifestJson(const QString& version, const QByteArray& package, const QByteArray& secretKey,
                        const QString& platform = update::currentPlatform()) {
    return QJsonDocument(update::makeSignedManifest(version, platform, u"packages/kestrix-desktop"_s, package,
                                                    secretKey))
        .toJson();
}

struct Install {
    QTemporaryDir dir;
    QString target() const { return dir.filePath(u"kestrix-desktop"_s); }
    bool prepare() {
        QFile f(target());
        return f.open(QIODevice::WriteOnly) && f.write("old program") > 0;
    }
    QByteArray installed() const {
        QFile f(target());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList leftovers() const {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(u".update-"_s);
    }
};

UpdateCheckResult runCheck(Updater& updater) {
    std::optional<UpdateCheckResult> out;
    updater.check(&updater, [&](UpdateCheckResult r) { out = r; });
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000)) return {false, {}, u"(no answer)"_s};
    return *out;
}

} // namespace

class UpdateTest : public QObject {
    Q_OBJECT
private slots:
    void versions_data();
    void versions();
    void newerSignedPackageIsInstalledAndStarted();
    void refusals_data();
    void refusals();
    void desktopUpdatesItself();
};

void UpdateTest::versions_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order"); // -1, 0, 1; 2 = not comparable
    QTest::newRow("patch") << u"0.1.1"_s << u"0.1.0"_s << 1;
    QTest::newRow("numeric, not text") << u"0.10.0"_s << u"0.9.9"_s << 1;
    QTest::newRow("same") << u"0.1.0"_s << u"0.1.0"_s << 0;
    QTest::newRow("missing parts are zero") << u"1.0"_s << u"1.0.0"_s << 0;
    QTest::newRow("older") << u"0.0.9"_s << u"0.1.0"_s << -1;
    QTest::newRow("suffix refused") << u"0.2.0-beta"_s << u"0.1.0"_s << 2;
    QTest::newRow("empty refused") << QString() << u"0.1.0"_s << 2;
    QTest::newRow("leading v refused") << u"v0.2.0"_s << u"0.1.0"_s << 2;
}

void UpdateTest::versions() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    const auto got = update::compareVersions(a, b);
    if (order == 2) {
        QVERIFY(!got);
        return;
    }
    QVERIFY(got);
    QCOMPARE(*got < 0 ? -1 : *got > 0 ? 1 : 0, order);
}

void UpdateTest::newerSignedPackageIsInstalledAndStarted() {
    // Keys and manifest made by the release tool, as a release would be.
    QTemporaryDir keys;
    const QString keyFile = keys.filePath(u"release.key"_s);
    QProcess keygen;
    keygen.start(QString::fromLocal8Bit(qgetenv("KX_UPDATE_TOOL")), {u"keygen"_s, keyFile});
    QVERIFY(keygen.waitForFinished(10000));
    QCOMPARE(keygen.exitCode(), 0);
    const QString publicKey = QString::fromLatin1(keygen.readAllStandardOutput().trimmed());
    QCOMPARE(publicKey.size(), 64);
    QCOMPARE(QFile::permissions(keyFile) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());

    const QByteArray package = scriptPackage("0.2.0");
    const QString packageFile = keys.filePath(u"package"_s);
    {
        QFile f(packageFile);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(package);
    }
    QProcess sign;
    sign.start(QString::fromLocal8Bit(qgetenv("KX_UPDATE_TOOL")),
               {u"sign"_s, keyFile, packageFile, u"0.2.0"_s, u"packages/kestrix-desktop"_s});
    QVERIFY(sign.waitForFinished(10000));
    QCOMPARE(sign.exitCode(), 0);

    kxtest::ScriptedHttpServer server;
    QVERIFY(server.start());
    server.script("/desktop/updates/latest.json", {200, sign.readAllStandardOutput()});
    server.script("/desktop/updates/packages/kestrix-desktop", {200, package, "application/octet-stream"});

    Install install;
    QVERIFY(install.prepare());
    QNetworkAccessManager network;
    AppConfig config = AppConfig::buildDefaults();
    config.updateBase = server.baseUrl().toString();
    const NetworkAllowList allow(config);
    QStringList restartedWith;
    Updater::Options o;
    o.currentVersion = u"0.1.0"_s;
    o.publicKeyHex = publicKey;
    o.manifestUrl = QUrl(server.baseUrl().toString() + u"/desktop/updates/latest.json"_s);
    o.installTarget = install.target();
    o.restart = [&](const QString& path) {
        restartedWith << path;
        return QProcess::startDetached(path, {u"--wait-for-pid"_s, u"1"_s});
    };
    Updater updater(network, allow, o);

    const UpdateCheckResult r = runCheck(updater);
    QCOMPARE(r, (UpdateCheckResult{true, u"0.2.0"_s, u"업데이트 설치 후 재시작합니다."_s}));
    QCOMPARE(install.installed(), package);
    QVERIFY(QFileInfo(install.target()).isExecutable());
    QVERIFY(install.leftovers().isEmpty());
    QCOMPARE(restartedWith, QStringList{install.target()});
    // The installed program really ran.
    QFile marker(install.dir.filePath(u"restarted.txt"_s));
    QTRY_VERIFY_WITH_TIMEOUT(marker.exists() && marker.size() > 0, 5000);
    QVERIFY(marker.open(QIODevice::ReadOnly));
    QCOMPARE(marker.readAll().trimmed(), QByteArray("--wait-for-pid 1"));
}

void UpdateTest::refusals_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("available");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("requests"); // how many requests reached the server
    QTest::newRow("tampered package") << u"tampered"_s << false << u"업데이트 파일이 손상되었습니다."_s << 2;
    QTest::newRow("more bytes than signed")
        << u"longer"_s << false << u"업데이트 파일이 손상되었습니다."_s << 2;
    QTest::newRow("signed with another key")
        << u"wrongKey"_s << false << u"업데이트 서명이 올바르지 않습니다."_s << 1;
    QTest::newRow("signature of other fields")
        << u"editedVersion"_s << false << u"업데이트 서명이 올바르지 않습니다."_s << 1;
    QTest::newRow("same version") << u"same"_s << false << u"최신 버전입니다."_s << 1;
    QTest::newRow("older version") << u"older"_s << false << u"최신 버전입니다."_s << 1;
    QTest::newRow("another platform") << u"platform"_s << false << u"이 기기용 업데이트가 아닙니다."_s << 1;
    QTest::newRow("no manifest") << u"missing"_s << false << u"업데이트 확인 실패"_s << 1;
    QTest::newRow("unreadable manifest")
        << u"garbage"_s << false << u"업데이트 정보를 해석할 수 없습니다."_s << 1;
    QTest::newRow("no key configured")
        << u"noKey"_s << false << u"업데이트 서명 키가 설정되지 않았습니다."_s << 0;
    QTest::newRow("server unreachable")
        << u"unreachable"_s << false << u"업데이트 서버에 연결할 수 없습니다."_s << 0;
}

void UpdateTest::refusals() {
    QFETCH(QString, scenario);
    QFETCH(bool, available);
    QFETCH(QString, message);
    QFETCH(int, requests);

    const update::KeyPair key = update::generateKeyPair();
    const update::KeyPair other = update::generateKeyPair();
    const QByteArray package = scriptPackage("new");
    QByteArray manifest = manifestJson(u"0.2.0"_s, package, key.secretKey);
    QByteArray served = package;
    if (scenario == u"tampered") served = scriptPackage("evil");
    if (scenario == u"longer") served = package + "\n# more";
    if (scenario == u"wrongKey") manifest = manifestJson(u"0.2.0"_s, package, other.secretKey);
    if (scenario == u"editedVersion") manifest.replace("\"0.2.0\"", "\"0.3.0\"");
    if (scenario == u"same") manifest = manifestJson(u"0.1.0"_s, package, key.secretKey);
    if (scenario == u"older") manifest = manifestJson(u"0.0.9"_s, package, key.secretKey);
    if (scenario == u"platform") manifest = manifestJson(u"0.2.0"_s, package, key.secretKey, u"plan9-mips"_s);
    if (scenario == u"garbage") manifest = "{\"product\": 1}";

    kxtest::ScriptedHttpServer server;
    QVERIFY(server.start());
    if (scenario != u"missing") server.script("/desktop/updates/latest.json", {200, manifest});
    server.setDefault({404, "{\"message\":\"없음\"}"});
    server.script("/desktop/updates/packages/kestrix-desktop", {200, served, "application/octet-stream"});
    QUrl base = server.baseUrl();
    if (scenario == u"unreachable") {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
        base.setPort(closed.serverPort());
    }

    Install install;
    QVERIFY(install.prepare());
    QNetworkAccessManager network;
    AppConfig config = AppConfig::buildDefaults();
    config.updateBase = base.toString();
    const NetworkAllowList allow(config);
    bool restarted = false;
    Updater::Options o;
    o.currentVersion = u"0.1.0"_s;
    o.publicKeyHex = scenario == u"noKey" ? QString() : QString::fromLatin1(key.publicKey.toHex());
    o.manifestUrl = QUrl(base.toString() + u"/desktop/updates/latest.json"_s);
    o.installTarget = install.target();
    o.restart = [&](const QString&) { return restarted = true; };
    Updater updater(network, allow, o);

    const UpdateCheckResult r = runCheck(updater);
    QCOMPARE(r.available, available);
    QCOMPARE(r.message, message);
    QCOMPARE(server.requests().size(), requests);
    QCOMPARE(install.installed(), QByteArray("old program"));
    QVERIFY(install.leftovers().isEmpty());
    QVERIFY(!restarted);
}

void UpdateTest::desktopUpdatesItself() {
    // A copy of kestrix-desktop in its own install folder, pointed at a loopback update
    // server with a newer package: 8 s after start it installs it over itself, starts it
    // and ends.
    Install install;
    QVERIFY(QFile::copy(QString::fromLocal8Bit(qgetenv("KX_DESKTOP_BIN")), install.target()));
    const update::KeyPair key = update::generateKeyPair();
    const QByteArray package = scriptPackage("9.9.9");
    kxtest::ScriptedHttpServer server;
    QVERIFY(server.start());
    server.script("/desktop/updates/latest.json", {200, manifestJson(u"9.9.9"_s, package, key.secretKey)});
    server.script("/desktop/updates/packages/kestrix-desktop", {200, package, "application/octet-stream"});

    QTemporaryDir home;
    QDir(home.path()).mkpath(u"runtime"_s);
    QFile::setPermissions(home.filePath(u"runtime"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
    env.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    env.insert(u"XDG_RUNTIME_DIR"_s, home.filePath(u"runtime"_s));
    env.insert(u"KESTRIX_EMBEDDED"_s, u"0"_s);
    env.insert(u"KESTRIX_UPDATE_BASE"_s, server.baseUrl().toString());
    env.insert(u"KESTRIX_UPDATE_PUBLIC_KEY"_s, QString::fromLatin1(key.publicKey.toHex()));
    QProcess desktop;
    desktop.setProcessEnvironment(env);
    desktop.setProcessChannelMode(QProcess::MergedChannels);
    desktop.start(install.target(), {});
    QVERIFY(desktop.waitForStarted(10000));
    const qint64 pid = desktop.processId();
    // The update server lives in this process: wait with the event loop running.
    QByteArray output;
    const bool ended = QTest::qWaitFor(
        [&] {
            output += desktop.readAll();
            return desktop.state() == QProcess::NotRunning;
        },
        30000);
    output += desktop.readAll();
    QVERIFY2(ended, output.constData());
    QCOMPARE(desktop.exitCode(), 0);
    QVERIFY2(output.contains("[update] version 9.9.9 installed; restarting"), output.constData());
    QCOMPARE(install.installed(), package);
    QFile marker(install.dir.filePath(u"restarted.txt"_s));
    QTRY_VERIFY_WITH_TIMEOUT(marker.exists() && marker.size() > 0, 5000);
    QVERIFY(marker.open(QIODevice::ReadOnly));
    QCOMPARE(marker.readAll().trimmed(), "--wait-for-pid " + QByteArray::number(pid));
}

QTEST_GUILESS_MAIN(UpdateTest)
#include "UpdateTest.moc"
