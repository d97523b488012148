#include "server/store/SqlQuery.h"

#include "core/util/Log.h"

#include <QSqlError>

namespace kx::server {

QString storageErrorMessage() {
    return QStringLiteral("데이터 저장소 오류가 발생했습니다. 잠시 후 다시 시도하세요.");
}

namespace {

// The statement's first words, for logs: enough to find it, without any values.
QString statementHead(const QString& sql) {
    return sql.simplified().left(80);
}

bool uniqueViolation(const QSqlError& e, SqlDialect dialect) {
    const QString code = e.nativeErrorCode();
    if (dialect == SqlDialect::Postgres) return code == QLatin1String("23505");
    // SQLite reports the primary code 19 (constraint) or the extended unique/primary-key codes.
    return code == QLatin1String("2067") || code == QLatin1String("1555") ||
           (code == QLatin1String("19") && e.databaseText().contains(QLatin1String("UNIQUE")));
}

} // namespace

SqlQuery::SqlQuery(Database& db, const QString& sql)
    : m_db(db)
    , m_sql(sql) {
    m_stmt = m_db.acquireStatement(sql);
    if (!m_stmt) logError("store", QStringLiteral("cannot prepare: %1").arg(statementHead(sql)));
}

SqlQuery::~SqlQuery() {
    m_db.releaseStatement(m_stmt);
}

SqlQuery& SqlQuery::bind(const QString& name, const QVariant& value) {
    if (m_stmt) m_stmt->query.bindValue(QLatin1Char(':') + name, value);
    return *this;
}

SqlQuery& SqlQuery::bindOwner(const Owner& owner) {
    bind(QStringLiteral("owner_kind"), owner.kindCode());
    return bind(QStringLiteral("owner_id"), owner.id());
}

Status SqlQuery::exec() {
    m_unique = false;
    if (!m_stmt) return Status::failure(500, storageErrorMessage());
    if (m_stmt->query.exec()) return {};
    const QSqlError e = m_stmt->query.lastError();
    m_unique = uniqueViolation(e, m_db.dialect());
    if (!m_unique)
        logError("store", QStringLiteral("statement failed (%1): %2 — %3")
                              .arg(e.nativeErrorCode(), e.databaseText().left(200), statementHead(m_sql)));
    return Status::failure(m_unique ? 409 : 500, storageErrorMessage());
}

bool SqlQuery::next() {
    return m_stmt && m_stmt->query.next();
}

QVariant SqlQuery::value(int column) const {
    return m_stmt ? m_stmt->query.value(column) : QVariant();
}

qint64 SqlQuery::rowsAffected() const {
    return m_stmt ? m_stmt->query.numRowsAffected() : 0;
}

Status SqlQuery::run(Database& db, const QString& sql) {
    QSqlQuery q(db.connection());
    if (q.exec(sql)) return {};
    const QSqlError e = q.lastError();
    logError("store", QStringLiteral("statement failed (%1): %2 — %3")
                          .arg(e.nativeErrorCode(), e.databaseText().left(200), statementHead(sql)));
    return Status::failure(500, storageErrorMessage());
}

Transaction::Transaction(Database& db)
    : m_db(db) {
    const Status st =
        SqlQuery::run(m_db, m_db.dialect() == SqlDialect::Sqlite ? QStringLiteral("BEGIN IMMEDIATE")
                                                                 : QStringLiteral("BEGIN"));
    if (!st)
        m_error = st.error();
    else
        m_began = true;
}

Transaction::~Transaction() {
    if (m_began && !m_done) (void)SqlQuery::run(m_db, QStringLiteral("ROLLBACK"));
}

Status Transaction::commit() {
    if (!m_began) return m_error;
    Status st = SqlQuery::run(m_db, QStringLiteral("COMMIT"));
    m_done = st.ok(); // after a failed COMMIT the destructor still rolls back
    return st;
}

} // namespace kx::server
