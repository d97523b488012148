#pragma once
// Numbered schema migrations, run at start.
//
// Files live in server/store/migrations/ and are embedded as Qt resources under
// ":/kx/migrations". A module adds its tables with a new file numbered after the last one:
//
//   0001_users.sql             same text for SQLite and PostgreSQL (the normal case)
//   0007_x.postgres.sql        a per-dialect variant, used instead of 0007_x.sql on that
//   0007_x.sqlite.sql          dialect, for the rare statement that cannot be portable
//
// Statements are separated by ";". Macros expand per dialect:
//   ${ID}             auto-numbered primary key column type (never reuses ids)
//   ${BLOB}           binary column type
//   ${OWNER_COLUMNS}  "owner_kind TEXT NOT NULL, owner_id TEXT NOT NULL" (see OwnerScope.h)
//
// Each migration runs in its own transaction and is recorded in schema_migrations. A file
// that was applied must never change its number or name; two files with one number, or a
// database newer than the program, stop the start with an error.

#include "core/util/Result.h"
#include "server/store/Database.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kx::server {

struct Migration {
    int version = 0;
    QString name;
    QString sql; // macros already expanded
};

Result<QList<Migration>> loadMigrations(const QString& dir, SqlDialect dialect);
Status applyMigrations(Database& db, const QList<Migration>& migrations);

// Splits a script at ";" outside quotes, comments and PostgreSQL dollar-quoted bodies.
// Empty statements are dropped.
QStringList splitSqlStatements(const QString& script);

} // namespace kx::server
