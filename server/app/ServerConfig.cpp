#include "server/app/ServerConfig.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QStandardPaths>

#ifndef KX_DEFAULT_EXCHANGE_REST
#define KX_DEFAULT_EXCHANGE_REST "https://api.upbit.com/v1"
#endif
#ifndef KX_DEFAULT_EXCHANGE_WS
#define KX_DEFAULT_EXCHANGE_WS "wss://api.upbit.com/websocket/v1"
#endif

namespace kx::server {

namespace {

struct Source {
    const char* option; // command line, or nullptr
    const char* env;
    const char* fileKey;
};

constexpr Source kListen{"listen", "KESTRIX_SERVER_LISTEN", "listen"};
constexpr Source kDataDir{"data-dir", "KESTRIX_DATA_DIR", "dataDir"};
constexpr Source kDatabase{"database", "KESTRIX_DATABASE", "database"};
constexpr Source kExchangeRest{"exchange-rest", "KESTRIX_EXCHANGE_REST", "exchangeRest"};
constexpr Source kExchangeWs{"exchange-ws", "KESTRIX_EXCHANGE_WS", "exchangeWs"};
constexpr Source kAdminUsername{nullptr, "KESTRIX_ADMIN_USERNAME", "adminUsername"};
constexpr Source kAdminPassword{nullptr, "KESTRIX_ADMIN_PASSWORD", "adminPassword"};
constexpr Source kSessionIdle{nullptr, "KESTRIX_SESSION_IDLE_TIMEOUT", "sessionIdleTimeoutSeconds"};
constexpr Source kArgonOps{nullptr, "KESTRIX_ARGON2_OPSLIMIT", "argon2OpsLimit"};
constexpr Source kArgonMem{nullptr, "KESTRIX_ARGON2_MEMLIMIT_KIB", "argon2MemLimitKiB"};

// The value of a setting from the strongest source that has it, or nothing.
std::optional<QString> lookup(const Source& s, const QCommandLineParser& parser,
                              const QProcessEnvironment& env, const QJsonObject& file) {
    if (s.option && parser.isSet(QLatin1String(s.option))) return parser.value(QLatin1String(s.option));
    if (env.contains(QLatin1String(s.env))) return env.value(QLatin1String(s.env));
    const QJsonValue v = file.value(QLatin1String(s.fileKey));
    if (v.isString()) return v.toString();
    if (v.isDouble()) return QString::number(v.toDouble(), 'f', 0);
    return std::nullopt;
}

Result<quint64> positive(const QString& text, const char* name) {
    bool ok = false;
    const quint64 v = text.trimmed().toULongLong(&ok);
    if (!ok || v == 0)
        return Error{400, QStringLiteral("%1 must be a positive whole number").arg(QLatin1String(name))};
    return v;
}

} // namespace

void ServerConfig::addCommandLineOptions(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("Kestrix back-end service"));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {QStringLiteral("listen"),
         QStringLiteral("Address to listen on (default 127.0.0.1:8080; port 0 = any)."),
         QStringLiteral("HOST:PORT")},
        {QStringLiteral("data-dir"), QStringLiteral("Folder for the database and other data."),
         QStringLiteral("DIR")},
        {QStringLiteral("database"), QStringLiteral("SQLite file, or a postgresql:// URL."),
         QStringLiteral("SPEC")},
        {QStringLiteral("exchange-rest"), QStringLiteral("Exchange public REST base address."),
         QStringLiteral("URL")},
        {QStringLiteral("exchange-ws"), QStringLiteral("Exchange WebSocket address."), QStringLiteral("URL")},
        {QStringLiteral("config"), QStringLiteral("JSON configuration file."), QStringLiteral("FILE")},
    });
}

Result<QPair<QString, quint16>> ServerConfig::parseListen(const QString& text) {
    const QString t = text.trimmed();
    QString host;
    QString port;
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1String("]:"));
        if (close < 0) return Error{400, QStringLiteral("listen address must be HOST:PORT")};
        host = t.mid(1, close - 1);
        port = t.mid(close + 2);
    } else {
        const qsizetype colon = t.lastIndexOf(QLatin1Char(':'));
        if (colon <= 0) return Error{400, QStringLiteral("listen address must be HOST:PORT")};
        host = t.left(colon);
        port = t.mid(colon + 1);
    }
    if (host == QLatin1String("localhost")) host = QStringLiteral("127.0.0.1");
    if (QHostAddress(host).isNull())
        return Error{400, QStringLiteral("listen host must be an IP address: %1").arg(host)};
    bool ok = false;
    const uint p = port.toUInt(&ok);
    if (!ok || p > 65535) return Error{400, QStringLiteral("listen port must be 0-65535: %1").arg(port)};
    return qMakePair(host, quint16(p));
}

Result<ServerConfig> ServerConfig::load(const QCommandLineParser& parser, const QProcessEnvironment& env) {
    ServerConfig c;
    c.m_env = env;
    c.configFile = parser.isSet(QStringLiteral("config"))
                       ? parser.value(QStringLiteral("config"))
                       : env.value(QStringLiteral("KESTRIX_SERVER_CONFIG"));
    if (!c.configFile.isEmpty()) {
        QFile f(c.configFile);
        if (!f.open(QIODevice::ReadOnly))
            return Error{400, QStringLiteral("cannot read the config file %1").arg(c.configFile)};
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return Error{400, QStringLiteral("the config file %1 is not a JSON object").arg(c.configFile)};
        c.m_file = doc.object();
    }
    auto get = [&](const Source& s) { return lookup(s, parser, env, c.m_file); };

    if (auto listen = get(kListen)) {
        auto parsed = parseListen(*listen);
        if (!parsed) return parsed.error();
        c.listenHost = parsed->first;
        c.listenPort = parsed->second;
    }
    c.dataDir = get(kDataDir).value_or(QString());
    if (c.dataDir.isEmpty()) c.dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (c.dataDir.isEmpty()) return Error{400, QStringLiteral("no data directory: pass --data-dir")};
    c.dataDir = QDir(c.dataDir).absolutePath();
    c.database = get(kDatabase).value_or(QString());
    if (c.database.isEmpty()) c.database = QDir(c.dataDir).filePath(QStringLiteral("kestrix.db"));
    c.exchangeRest = get(kExchangeRest).value_or(QStringLiteral(KX_DEFAULT_EXCHANGE_REST));
    c.exchangeWs = get(kExchangeWs).value_or(QStringLiteral(KX_DEFAULT_EXCHANGE_WS));
    c.adminUsername = get(kAdminUsername).value_or(c.adminUsername).trimmed();
    if (c.adminUsername.isEmpty())
        return Error{400, QStringLiteral("the administrator name must not be empty")};
    c.adminPassword = get(kAdminPassword).value_or(QString());
    if (auto v = get(kSessionIdle)) {
        auto n = positive(*v, "sessionIdleTimeoutSeconds");
        if (!n) return n.error();
        c.sessionIdleTimeoutSec = qint64(*n);
    }
    if (auto v = get(kArgonOps)) {
        auto n = positive(*v, "argon2OpsLimit");
        if (!n) return n.error();
        c.argon2OpsLimit = *n;
    }
    if (auto v = get(kArgonMem)) {
        auto n = positive(*v, "argon2MemLimitKiB");
        if (!n) return n.error();
        if (*n < 8 * 1024) return Error{400, QStringLiteral("argon2MemLimitKiB must be at least 8192")};
        c.argon2MemLimitKiB = *n;
    }
    return c;
}

QString ServerConfig::setting(const QString& fileKey, const QString& envName, const QString& fallback) const {
    if (m_env.contains(envName)) return m_env.value(envName);
    const QJsonValue v = m_file.value(fileKey);
    if (v.isString()) return v.toString();
    if (v.isDouble() || v.isBool()) return v.toVariant().toString();
    return fallback;
}

} // namespace kx::server
