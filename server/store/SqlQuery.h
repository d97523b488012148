#pragma once
// One SQL statement with named, bound parameters (":name" in the text, bind("name", v)).
// Values never go into the SQL text. Statements are prepared once per thread and reused.
//
//   SqlQuery q(db, u"SELECT id, name FROM items WHERE id = :id AND "_s + ownerMatch());
//   q.bind(u"id"_s, id).bindOwner(owner);
//   if (auto st = q.exec(); !st) return st.error();
//   while (q.next()) ...
//
// Portable rules (the same text runs on SQLite and PostgreSQL): compare booleans with bound
// values or TRUE/FALSE, never with 1/0; get generated ids with "RETURNING id"; upsert with
// "ON CONFLICT (...) DO UPDATE SET x = excluded.x".

#include "core/util/Result.h"
#include "server/store/Database.h"
#include "server/store/Owner.h"

#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace kx::server {

class SqlQuery {
public:
    SqlQuery(Database& db, const QString& sql);
    ~SqlQuery();
    SqlQuery(const SqlQuery&) = delete;
    SqlQuery& operator=(const SqlQuery&) = delete;

    SqlQuery& bind(const QString& name, const QVariant& value);
    // Binds :owner_kind and :owner_id (see ownerMatch() in server/store/OwnerScope.h).
    SqlQuery& bindOwner(const Owner& owner);

    // Runs the statement. Failures are logged without parameter values and answered as a
    // 500 error with a Korean message; isUniqueViolation() tells a duplicate key apart.
    Status exec();
    bool next();
    QVariant value(int column) const;
    qint64 rowsAffected() const;
    bool isUniqueViolation() const { return m_unique; }

    // Runs a statement that takes no parameters and is not a query (DDL, transaction
    // control). Such statements are never prepared: PostgreSQL prepares only DML.
    static Status run(Database& db, const QString& sql);

private:
    Database& m_db;
    Database::Statement* m_stmt = nullptr;
    QString m_sql;
    bool m_unique = false;
};

// Runs statements of one unit of work atomically. SQLite takes the write lock at BEGIN
// (BEGIN IMMEDIATE), so two writers never deadlock on a lock upgrade. Rolls back unless
// commit() succeeded.
class Transaction {
public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // False when BEGIN failed; error() says why.
    bool ok() const { return m_began; }
    const Error& error() const { return m_error; }
    Status commit();

private:
    Database& m_db;
    bool m_began = false;
    bool m_done = false;
    Error m_error;
};

// The message a user sees for any storage failure.
QString storageErrorMessage();

} // namespace kx::server
