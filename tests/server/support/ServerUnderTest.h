#pragma once
// The real kestrix-server started for a test on an ephemeral loopback port, with its own
// data folder and a fresh database: SQLite, or PostgreSQL when the test is registered for
// it (KX_SERVER_TEST_BACKEND=postgres). The administrator password is fixed and cheap
// Argon2id parameters keep the test fast; both come through the environment, as an
// operator would give them.

#include "tests/server/support/ApiClient.h"
#include "tests/server/support/TestDatabase.h"
#include "tests/support/ProgramProcess.h"

#include <QTemporaryDir>
#include <memory>

namespace kxtest {

inline const QString kAdminPassword = QStringLiteral("admin-test-password");

class ServerUnderTest {
public:
    // The backend this test process was registered for.
    static TestDatabase::Kind backend();

    ServerUnderTest();
    // False with a reason in error(); a PostgreSQL run without a cluster sets skipped().
    bool start(const QStringList& extraArgs = {}, const QStringList& extraEnv = {});
    // Starts again on the same data folder and database (after terminate() or kill()).
    bool restart();
    bool skipped() const { return m_skipped; }
    QString error() const { return m_error; }

    QUrl base() const { return m_process.baseUrl(); }
    QString dataDir() const { return m_dataDir.path(); }
    // The database the server runs on (valid after start()), for tests that inspect its rows.
    const TestDatabase* database() const { return m_db.get(); }
    ProgramProcess& process() { return m_process; }
    ApiClient& api() { return m_api; }
    // Logged in as the initial administrator on a fresh device.
    Caller admin();

private:
    QTemporaryDir m_dataDir;
    std::unique_ptr<TestDatabase> m_db;
    ProgramProcess m_process;
    ApiClient m_api;
    QStringList m_args;
    QStringList m_env;
    bool m_skipped = false;
    QString m_error;
};

// Ends the test function as skipped (PostgreSQL not configured) or failed when the
// server did not start.
#define KX_START_SERVER(server, ...)                                                                         \
    do {                                                                                                     \
        if (!(server).start(__VA_ARGS__)) {                                                                  \
            if ((server).skipped()) QSKIP("PostgreSQL is not configured (KX_TEST_POSTGRES_URL)");            \
            QFAIL(qPrintable((server).error()));                                                             \
        }                                                                                                    \
    } while (false)

} // namespace kxtest
