// Where the client talks to: configuration precedence and the network allow-list.

#include "desktop/app/AppConfig.h"
#include "desktop/app/NetworkAllowList.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kx;

class ConfigTest : public QObject {
    Q_OBJECT
private slots:
    void precedence();
    void allowList_data();
    void allowList();
};

void ConfigTest::precedence() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("kestrix.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"apiBase": "https://kx.example.com/api/", "exchangeRest": "https://file.example.com/v1",
                "exchangeWs": "https://not-a-socket.example.com", "embeddedServices": false})");
    f.close();

    const AppConfig defaults = AppConfig::buildDefaults();
    const AppConfig fromFile = AppConfig::load({QStringLiteral("KESTRIX_CONFIG=") + file});
    QCOMPARE(fromFile.apiBase, QStringLiteral("https://kx.example.com/api")); // trailing "/" dropped
    QCOMPARE(fromFile.exchangeRest, QStringLiteral("https://file.example.com/v1"));
    QCOMPARE(fromFile.exchangeWs, defaults.exchangeWs); // wrong scheme: ignored
    QCOMPARE(fromFile.updateBase, defaults.updateBase);
    QCOMPARE(fromFile.embeddedServices, false);

    const AppConfig fromEnv = AppConfig::load({QStringLiteral("KESTRIX_CONFIG=") + file,
                                               QStringLiteral("KESTRIX_API_BASE=http://127.0.0.1:9123/api"),
                                               QStringLiteral("KESTRIX_EXCHANGE_REST=not a url"),
                                               QStringLiteral("KESTRIX_EMBEDDED=1")});
    QCOMPARE(fromEnv.apiBase, QStringLiteral("http://127.0.0.1:9123/api"));
    QCOMPARE(fromEnv.exchangeRest, QStringLiteral("https://file.example.com/v1")); // bad env value ignored
    QCOMPARE(fromEnv.embeddedServices, true);

    // A missing file leaves the build defaults.
    const AppConfig none =
        AppConfig::load({QStringLiteral("KESTRIX_CONFIG=") + dir.filePath(QStringLiteral("no.json"))});
    QCOMPARE(none.apiBase, defaults.apiBase);
    QCOMPARE(defaults.apiBase, QStringLiteral("http://127.0.0.1:8080/api"));
}

void ConfigTest::allowList_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("back end") << "http://127.0.0.1:8080/api/app-settings?x=1" << true;
    QTest::newRow("back end socket") << "ws://127.0.0.1:8080/api/ws/trading/1/abc/websocket" << true;
    QTest::newRow("back end, other loopback port") << "http://127.0.0.1:8081/api" << false;
    QTest::newRow("exchange rest") << "https://api.upbit.com/v1/market/all" << true;
    QTest::newRow("exchange socket") << "wss://api.upbit.com/websocket/v1" << true;
    QTest::newRow("exchange host, plain http") << "http://api.upbit.com/v1/market/all" << false;
    QTest::newRow("exchange host, other port") << "https://api.upbit.com:8443/v1" << false;
    QTest::newRow("update host") << "https://updates.kestrix.app/desktop/updates/latest.json" << true;
    QTest::newRow("update host, case") << "https://UPDATES.kestrix.app/x" << true;
    QTest::newRow("unknown host") << "https://evil.example.com/" << false;
    QTest::newRow("other scheme") << "ftp://api.upbit.com/" << false;
    QTest::newRow("added simulator origin") << "ws://127.0.0.1:40123/websocket/v1" << true;
    QTest::newRow("plain http to a remote back end") << "http://kx.example.com/api/x" << false;
}

void ConfigTest::allowList() {
    QFETCH(QString, url);
    QFETCH(bool, allowed);
    AppConfig c = AppConfig::buildDefaults();
    c.exchangeRest = QStringLiteral("https://api.upbit.com/v1");
    c.exchangeWs = QStringLiteral("wss://api.upbit.com/websocket/v1");
    c.updateBase = QStringLiteral("https://updates.kestrix.app");
    NetworkAllowList list(c);
    list.allowOrigin(QUrl(QStringLiteral("http://127.0.0.1:40123/v1")));
    QCOMPARE(list.allows(QUrl(url)), allowed);

    // A remote back end configured with plain http is refused, not silently admitted.
    c.apiBase = QStringLiteral("http://kx.example.com/api");
    list.setConfig(c);
    QVERIFY(!list.allows(QUrl(QStringLiteral("http://kx.example.com/api/x"))));
    QVERIFY(list.allows(QUrl(QStringLiteral("http://127.0.0.1:40123/v1/ticker")))); // added origins stay
}

QTEST_GUILESS_MAIN(ConfigTest)
#include "ConfigTest.moc"
