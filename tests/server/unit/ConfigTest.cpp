#include "server/app/ServerConfig.h"
#include "server/store/Database.h"

#include <QCommandLineParser>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx::server;

namespace {

kx::Result<ServerConfig> load(const QStringList& args, const QProcessEnvironment& env) {
    QCommandLineParser parser;
    ServerConfig::addCommandLineOptions(parser);
    if (!parser.parse(QStringList{"kestrix-server"} + args)) return kx::Error{400, parser.errorText()};
    return ServerConfig::load(parser, env);
}

} // namespace

class ConfigTest : public QObject {
    Q_OBJECT
private slots:
    void commandLineBeatsEnvironmentBeatsFile() {
        QTemporaryDir dir;
        const QString file = dir.filePath("server.json");
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"listen\":\"127.0.0.1:1001\",\"exchangeRest\":\"http://file/v1\",\"argon2OpsLimit\":4,"
                "\"database\":\"postgresql://u:p@db:5433/kx\",\"myModuleKey\":\"from-file\"}");
        f.close();

        QProcessEnvironment env;
        env.insert("KESTRIX_SERVER_LISTEN", "127.0.0.1:1002");
        env.insert("KESTRIX_EXCHANGE_WS", "ws://env/ws");
        const QStringList base{"--config", file, "--data-dir", dir.path()};

        auto all = load(base + QStringList{"--listen", "127.0.0.1:1003"}, env);
        QVERIFY2(all, qPrintable(all ? QString() : all.error().message));
        QCOMPARE(all->listenPort, quint16(1003));
        QCOMPARE(all->exchangeRest, QString("http://file/v1"));
        QCOMPARE(all->exchangeWs, QString("ws://env/ws"));
        QCOMPARE(all->argon2OpsLimit, quint64(4));
        QCOMPARE(all->database, QString("postgresql://u:p@db:5433/kx"));
        QCOMPARE(all->setting("myModuleKey", "KX_NOT_SET"), QString("from-file"));

        auto envWins = load(base, env);
        QCOMPARE(envWins->listenPort, quint16(1002));

        auto defaults = load({"--data-dir", dir.path()}, {});
        QCOMPARE(defaults->listenHost, QString("127.0.0.1"));
        QCOMPARE(defaults->listenPort, quint16(8080));
        QCOMPARE(defaults->database, QDir(dir.path()).filePath("kestrix.db"));
        QCOMPARE(defaults->exchangeRest, QString("https://api.upbit.com/v1"));
        QCOMPARE(defaults->adminUsername, QString("admin"));
        QVERIFY(defaults->adminPassword.isEmpty());
    }

    void rejectsBadSettings_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("envName");
        QTest::addColumn<QString>("envValue");
        QTest::newRow("host name") << QStringList{"--listen", "example.org:80"} << ""
                                   << "";
        QTest::newRow("no port") << QStringList{"--listen", "127.0.0.1"} << ""
                                 << "";
        QTest::newRow("port too big") << QStringList{"--listen", "127.0.0.1:70000"} << ""
                                      << "";
        QTest::newRow("missing config file") << QStringList{"--config", "/nonexistent/x.json"} << ""
                                             << "";
        QTest::newRow("argon2 memory too small") << QStringList{} << "KESTRIX_ARGON2_MEMLIMIT_KIB"
                                                 << "1024";
        QTest::newRow("session timeout not a number") << QStringList{} << "KESTRIX_SESSION_IDLE_TIMEOUT"
                                                      << "soon";
    }
    void rejectsBadSettings() {
        QFETCH(QStringList, args);
        QFETCH(QString, envName);
        QFETCH(QString, envValue);
        QProcessEnvironment env;
        if (!envName.isEmpty()) env.insert(envName, envValue);
        QVERIFY(!load(args + QStringList{"--data-dir", "/tmp"}, env));
    }

    void listenForms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("ephemeral") << "127.0.0.1:0"
                                   << "127.0.0.1" << 0;
        QTest::newRow("ipv6") << "[::1]:8080"
                              << "::1" << 8080;
        QTest::newRow("localhost") << "localhost:81"
                                   << "127.0.0.1" << 81;
        QTest::newRow("any") << "0.0.0.0:8080"
                             << "0.0.0.0" << 8080;
    }
    void listenForms() {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(int, port);
        auto parsed = ServerConfig::parseListen(text);
        QVERIFY(parsed);
        QCOMPARE(parsed->first, host);
        QCOMPARE(int(parsed->second), port);
    }

    void databaseSpecs() {
        auto sqlite = DatabaseTarget::parse("/var/lib/kx/kestrix.db");
        QCOMPARE(sqlite->dialect, SqlDialect::Sqlite);
        auto pg = DatabaseTarget::parse("postgresql://kx:p%40ss@db.local:5433/kestrix?sslmode=require");
        QVERIFY(pg);
        QCOMPARE(pg->dialect, SqlDialect::Postgres);
        QCOMPARE(pg->password, QString("p@ss"));
        QCOMPARE(pg->port, 5433);
        QCOMPARE(pg->name, QString("kestrix"));
        QCOMPARE(pg->connectOptions, QString("sslmode=require"));
        QVERIFY(!pg->describe().contains("p@ss"));
        // Options that would change what statements do are not passed to the driver.
        QVERIFY(!DatabaseTarget::parse("postgresql://kx@db/kx?options=-c%20search_path%3Devil"));
        QVERIFY(!DatabaseTarget::parse("postgresql://kx@db/kx?sslmode=require%3Boptions%3Dx"));
    }
};

QTEST_GUILESS_MAIN(ConfigTest)
#include "ConfigTest.moc"
