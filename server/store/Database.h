#pragma once
// The service's database: one SQLite file (default) or a PostgreSQL server, reached through
// Qt Sql. Every thread that touches the database gets a connection of its own, opened on
// first use and closed when the thread ends; SqlQuery (server/store/SqlQuery.h) is the way
// to run statements, always with bound parameters.
//
// SQLite connections run with WAL journaling, foreign keys on, synchronous=FULL (an answered
// write survives a crash of the process or the machine) and a 5 s busy timeout.

#include "core/util/Result.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <memory>

namespace kx::server {

enum class SqlDialect { Sqlite, Postgres };

struct DatabaseTarget {
    SqlDialect dialect = SqlDialect::Sqlite;
    QString sqlitePath; // SQLite only
    // PostgreSQL only.
    QString host;
    int port = 5432;
    QString user;
    QString password;
    QString name;
    QString connectOptions; // "key=value;..." for the driver (sslmode, connect_timeout, ...)

    // A file path selects SQLite; a "postgresql://user:password@host:port/db?sslmode=..."
    // (or "postgres://") URL selects PostgreSQL.
    static Result<DatabaseTarget> parse(const QString& spec);
    // For logs: never contains the password.
    QString describe() const;
};

class Database {
public:
    // Opens and checks the first connection (on the calling thread). Migrations are not
    // run here; call migrate().
    static Result<std::unique_ptr<Database>> open(const DatabaseTarget& target);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    SqlDialect dialect() const { return m_target.dialect; }
    const DatabaseTarget& target() const { return m_target; }

    // This thread's connection; opened on first use. Not valid on failure (the error is
    // logged); statements on it then fail with a database error.
    QSqlDatabase connection();

    // Applies the numbered migrations found in `dir` (Qt resource folder by default) that
    // the database has not seen yet. See server/store/Migrator.h for the file rules.
    Status migrate(const QString& dir = QStringLiteral(":/kx/migrations"));

    // A trivial round trip, for health checks.
    Status ping();

    // Closes this thread's connection. Other threads close theirs when they end.
    void closeThisThread();

    // Used by SqlQuery: a prepared statement for `sql` on this thread's connection, reused
    // across calls. Nested use of the same text gets a fresh statement.
    struct Statement {
        QSqlQuery query;
        QString sql;
        bool inUse = false;
    };
    Statement* acquireStatement(const QString& sql);
    void releaseStatement(Statement* statement);

private:
    explicit Database(DatabaseTarget target);
    quint64 m_id;
    DatabaseTarget m_target;
};

} // namespace kx::server
