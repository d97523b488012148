#include "tests/server/support/ServerUnderTest.h"

namespace kxtest {

TestDatabase::Kind ServerUnderTest::backend() {
    return qEnvironmentVariable("KX_SERVER_TEST_BACKEND") == QLatin1String("postgres")
               ? TestDatabase::Kind::Postgres
               : TestDatabase::Kind::Sqlite;
}

ServerUnderTest::ServerUnderTest() = default;

bool ServerUnderTest::start(const QStringList& extraArgs, const QStringList& extraEnv) {
    if (!TestDatabase::available(backend())) {
        m_skipped = true;
        m_error = QStringLiteral("PostgreSQL is not configured");
        return false;
    }
    m_db = std::make_unique<TestDatabase>(backend());
    if (!m_db->ok()) {
        m_error = m_db->error();
        return false;
    }
    m_args =
        QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data-dir"),
                    m_dataDir.path(),           QStringLiteral("--database"),  m_db->spec()} +
        extraArgs;
    m_env = QStringList{QStringLiteral("KESTRIX_ADMIN_PASSWORD=") + kAdminPassword,
                        QStringLiteral("KESTRIX_ARGON2_OPSLIMIT=1"),
                        QStringLiteral("KESTRIX_ARGON2_MEMLIMIT_KIB=8192")} +
            extraEnv;
    return restart();
}

bool ServerUnderTest::restart() {
    if (!m_process.start(serverBinary(), m_args, m_env)) {
        m_error = m_process.lastError();
        return false;
    }
    m_api.setBase(m_process.baseUrl());
    return true;
}

Caller ServerUnderTest::admin() {
    return m_api.login(QStringLiteral("admin"), kAdminPassword, newDeviceId());
}

} // namespace kxtest
