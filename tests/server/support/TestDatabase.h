#pragma once
// A fresh, empty database for one test: an SQLite file in a temporary folder, or a new
// PostgreSQL database on the test cluster (KX_TEST_POSTGRES_URL) that is dropped again
// when the object dies.

#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace kxtest {

class TestDatabase {
public:
    enum class Kind { Sqlite, Postgres };
    explicit TestDatabase(Kind kind);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // False when the database could not be made (error() says why). A PostgreSQL database
    // without a configured cluster is not "made": check available() first.
    bool ok() const { return !m_spec.isEmpty(); }
    static bool available(Kind kind);
    const QString& error() const { return m_error; }
    // What --database / DatabaseTarget::parse take.
    const QString& spec() const { return m_spec; }
    Kind kind() const { return m_kind; }

private:
    Kind m_kind;
    QTemporaryDir m_dir;
    QString m_spec;
    QString m_pgName;
    QString m_error;
};

// The backends a storage test runs on: SQLite always, PostgreSQL when configured.
// Used as QTest data rows: QTest::addColumn<int>("kind") then addBackendRows().
void addBackendRows();

} // namespace kxtest
