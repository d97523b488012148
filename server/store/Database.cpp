#include "server/store/Database.h"

#include "core/util/Log.h"
#include "server/store/Migrator.h"
#include "server/store/SqlQuery.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <atomic>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace kx::server {

namespace {

std::atomic<quint64> g_nextId{1};

// Connections of one thread, per Database instance. Destroyed at thread exit, which closes
// them in the thread that opened them, as Qt Sql requires.
struct ThreadConnection {
    QString name;
    std::unordered_map<QString, std::vector<std::unique_ptr<Database::Statement>>> statements;

    ~ThreadConnection() {
        statements.clear(); // statements must go before their connection
        {
            QSqlDatabase db = QSqlDatabase::database(name, false);
            if (db.isValid()) db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
};

struct ThreadConnections {
    QHash<quint64, std::shared_ptr<ThreadConnection>> byDatabase;
};

thread_local ThreadConnections t_connections;

Status configureConnection(QSqlDatabase& db, SqlDialect dialect) {
    if (dialect == SqlDialect::Postgres) {
        // Notices ("already exists, skipping") are not worth a line in the service's log.
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SET client_min_messages = warning")))
            return Status::failure(500, q.lastError().text());
        return {};
    }
    // WAL lets readers run beside the one writer; FULL makes every answered commit durable.
    for (const char* pragma :
         {"PRAGMA foreign_keys = ON", "PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL"}) {
        QSqlQuery q(db);
        if (!q.exec(QLatin1String(pragma))) return Status::failure(500, q.lastError().text());
    }
    return {};
}

bool openConnection(QSqlDatabase& db, const DatabaseTarget& t) {
    if (t.dialect == SqlDialect::Sqlite) {
        db.setDatabaseName(t.sqlitePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    } else {
        db.setHostName(t.host);
        db.setPort(t.port);
        db.setUserName(t.user);
        db.setPassword(t.password);
        db.setDatabaseName(t.name);
        db.setConnectOptions(t.connectOptions);
    }
    return db.open();
}

} // namespace

Result<DatabaseTarget> DatabaseTarget::parse(const QString& spec) {
    DatabaseTarget t;
    const QString trimmed = spec.trimmed();
    if (trimmed.isEmpty()) return Error{400, QStringLiteral("database is not set")};
    if (!trimmed.startsWith(QLatin1String("postgresql://")) &&
        !trimmed.startsWith(QLatin1String("postgres://"))) {
        t.dialect = SqlDialect::Sqlite;
        t.sqlitePath = trimmed;
        return t;
    }
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) return Error{400, QStringLiteral("invalid PostgreSQL URL")};
    t.dialect = SqlDialect::Postgres;
    t.host = url.host();
    t.port = url.port(5432);
    t.user = url.userName(QUrl::FullyDecoded);
    t.password = url.password(QUrl::FullyDecoded);
    t.name = url.path(QUrl::FullyDecoded).mid(1);
    if (t.name.isEmpty()) t.name = QStringLiteral("postgres");
    // Only libpq options that cannot change what a statement does are passed through.
    static const QSet<QString> allowed{QStringLiteral("sslmode"),          QStringLiteral("connect_timeout"),
                                       QStringLiteral("application_name"), QStringLiteral("sslrootcert"),
                                       QStringLiteral("sslcert"),          QStringLiteral("sslkey")};
    QStringList options;
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    for (const auto& [key, value] : items) {
        if (!allowed.contains(key))
            return Error{400, QStringLiteral("unsupported PostgreSQL URL option: %1").arg(key)};
        if (value.contains(QLatin1Char(';')))
            return Error{400, QStringLiteral("invalid PostgreSQL URL option value: %1").arg(key)};
        options << key + QLatin1Char('=') + value;
    }
    t.connectOptions = options.join(QLatin1Char(';'));
    return t;
}

QString DatabaseTarget::describe() const {
    if (dialect == SqlDialect::Sqlite)
        return QStringLiteral("SQLite %1").arg(QDir::toNativeSeparators(sqlitePath));
    return QStringLiteral("PostgreSQL %1@%2:%3/%4").arg(user, host).arg(port).arg(name);
}

Database::Database(DatabaseTarget target)
    : m_id(g_nextId++)
    , m_target(std::move(target)) {}

Database::~Database() {
    closeThisThread();
}

Result<std::unique_ptr<Database>> Database::open(const DatabaseTarget& target) {
    if (target.dialect == SqlDialect::Sqlite) {
        const QFileInfo info(target.sqlitePath);
        if (!QDir().mkpath(info.absolutePath()))
            return Error{500, QStringLiteral("cannot create the folder of %1").arg(target.sqlitePath)};
        // The file holds password and session hashes: a new one is readable by its owner
        // only, and SQLite gives its WAL and shared-memory files the same mode.
        if (!info.exists()) {
            const int fd = ::open(QFile::encodeName(target.sqlitePath).constData(),
                                  O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
        }
    }
    std::unique_ptr<Database> db(new Database(target));
    QSqlDatabase first = db->connection();
    if (!first.isValid() || !first.isOpen())
        return Error{500, QStringLiteral("cannot open %1").arg(target.describe())};
    return db;
}

QSqlDatabase Database::connection() {
    auto& slot = t_connections.byDatabase[m_id];
    if (!slot) {
        slot = std::make_shared<ThreadConnection>();
        slot->name = QStringLiteral("kx_%1_%2").arg(m_id).arg(quintptr(QThread::currentThreadId()), 0, 16);
        const QString driver =
            m_target.dialect == SqlDialect::Sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, slot->name);
        if (!openConnection(db, m_target)) {
            logError("store",
                     QStringLiteral("cannot open %1: %2").arg(m_target.describe(), db.lastError().text()));
            return db;
        }
        if (const Status st = configureConnection(db, m_target.dialect); !st) {
            logError("store",
                     QStringLiteral("cannot configure %1: %2").arg(m_target.describe(), st.error().message));
            db.close();
            return db;
        }
        return db;
    }
    QSqlDatabase db = QSqlDatabase::database(slot->name, false);
    // A PostgreSQL server that restarted leaves a dead connection behind; open it again.
    if (!db.isOpen()) {
        slot->statements.clear();
        if (openConnection(db, m_target)) (void)configureConnection(db, m_target.dialect);
    }
    return db;
}

void Database::closeThisThread() {
    t_connections.byDatabase.remove(m_id);
}

Database::Statement* Database::acquireStatement(const QString& sql) {
    QSqlDatabase db = connection();
    auto& slot = t_connections.byDatabase[m_id];
    auto& list = slot->statements[sql];
    for (auto& s : list) {
        if (!s->inUse) {
            s->inUse = true;
            return s.get();
        }
    }
    auto s = std::make_unique<Statement>();
    s->query = QSqlQuery(db);
    s->sql = sql;
    s->query.setForwardOnly(true);
    if (!s->query.prepare(sql)) return nullptr;
    s->inUse = true;
    list.push_back(std::move(s));
    return list.back().get();
}

void Database::releaseStatement(Statement* statement) {
    if (!statement) return;
    statement->query.finish();
    statement->inUse = false;
}

Status Database::migrate(const QString& dir) {
    auto migrations = loadMigrations(dir, dialect());
    if (!migrations) return migrations.error();
    return applyMigrations(*this, *migrations);
}

Status Database::ping() {
    SqlQuery q(*this, QStringLiteral("SELECT 1"));
    if (auto st = q.exec(); !st) return st;
    if (!q.next()) return Status::failure(500, storageErrorMessage());
    return {};
}

} // namespace kx::server
