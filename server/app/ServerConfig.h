#pragma once
// Settings of kestrix-server. Each has a built-in default, overridden by the JSON config
// file, then by the environment, then by the command line:
//
//   command line        environment                  config file key             default
//   --listen HOST:PORT  KESTRIX_SERVER_LISTEN        listen                      127.0.0.1:8080
//   --data-dir DIR      KESTRIX_DATA_DIR             dataDir                     the user's data dir
//   --database SPEC     KESTRIX_DATABASE             database                    DIR/kestrix.db
//   --exchange-rest URL KESTRIX_EXCHANGE_REST        exchangeRest                build default
//   --exchange-ws URL   KESTRIX_EXCHANGE_WS          exchangeWs                  build default
//   --config FILE       KESTRIX_SERVER_CONFIG        -                           none
//                       KESTRIX_ADMIN_USERNAME       adminUsername               admin
//                       KESTRIX_ADMIN_PASSWORD       adminPassword               generated
//                       KESTRIX_SESSION_IDLE_TIMEOUT sessionIdleTimeoutSeconds   1209600 (14 days)
//                       KESTRIX_ARGON2_OPSLIMIT      argon2OpsLimit              3
//                       KESTRIX_ARGON2_MEMLIMIT_KIB  argon2MemLimitKiB           19456
//
// Port 0 picks a free port. SPEC is an SQLite file path or a postgresql:// URL. The admin
// name and password are used only on the first start, when the database has no users.

#include "core/util/Result.h"

#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace kx::server {

struct ServerConfig {
    QString listenHost = QStringLiteral("127.0.0.1");
    quint16 listenPort = 8080;
    QString dataDir;
    QString database;
    QString exchangeRest;
    QString exchangeWs;
    QString adminUsername = QStringLiteral("admin");
    QString adminPassword;
    qint64 sessionIdleTimeoutSec = qint64(14) * 24 * 3600;
    quint64 argon2OpsLimit = 3;
    quint64 argon2MemLimitKiB = 19 * 1024;
    QString configFile;

    // Later modules read their own settings through setting(): the environment variable,
    // else the config file key, else the fallback.
    QString setting(const QString& fileKey, const QString& envName,
                    const QString& fallback = QString()) const;

    // Builds the configuration from the sources above. `parser` must have been set up by
    // addCommandLineOptions() and have parsed the arguments.
    static Result<ServerConfig> load(const QCommandLineParser& parser, const QProcessEnvironment& env);
    static void addCommandLineOptions(QCommandLineParser& parser);
    // "HOST:PORT" or "[IPv6]:PORT".
    static Result<QPair<QString, quint16>> parseListen(const QString& text);

private:
    QJsonObject m_file;
    QProcessEnvironment m_env;
};

} // namespace kx::server
