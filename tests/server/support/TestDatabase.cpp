#include "tests/server/support/TestDatabase.h"

#include "server/store/Database.h"
#include "server/store/SqlQuery.h"
#include "tests/support/TestEnv.h"

#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUrl>

namespace kxtest {

namespace {

// Runs one statement on the cluster's maintenance database, outside any transaction
// (CREATE/DROP DATABASE refuse to run inside one).
bool adminExec(const QString& sql, QString* error) {
    auto target = kx::server::DatabaseTarget::parse(postgresUrl());
    if (!target) {
        *error = target.error().message;
        return false;
    }
    const QString name =
        QStringLiteral("kx_test_admin_%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(target->host);
        db.setPort(target->port);
        db.setUserName(target->user);
        db.setPassword(target->password);
        db.setDatabaseName(target->name);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(sql);
            if (!ok) *error = q.lastError().text();
        } else {
            *error = db.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

bool TestDatabase::available(Kind kind) {
    return kind == Kind::Sqlite || !postgresUrl().isEmpty();
}

TestDatabase::TestDatabase(Kind kind)
    : m_kind(kind) {
    if (kind == Kind::Sqlite) {
        m_spec = m_dir.filePath(QStringLiteral("test.db"));
        return;
    }
    if (postgresUrl().isEmpty()) {
        m_error = QStringLiteral("KX_TEST_POSTGRES_URL is not set");
        return;
    }
    m_pgName = QStringLiteral("kx_t_%1").arg(QRandomGenerator::global()->generate64(), 0, 16);
    if (!adminExec(QStringLiteral("CREATE DATABASE ") + m_pgName, &m_error)) return;
    QUrl url(postgresUrl());
    url.setPath(QLatin1Char('/') + m_pgName);
    m_spec = url.toString();
}

TestDatabase::~TestDatabase() {
    if (!m_pgName.isEmpty()) {
        QString ignored;
        adminExec(QStringLiteral("DROP DATABASE IF EXISTS ") + m_pgName + QStringLiteral(" WITH (FORCE)"),
                  &ignored);
    }
}

void addBackendRows() {
    QTest::newRow("sqlite") << int(TestDatabase::Kind::Sqlite);
    QTest::newRow("postgres") << int(TestDatabase::Kind::Postgres);
}

} // namespace kxtest
