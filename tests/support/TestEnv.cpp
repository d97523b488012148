#include "tests/support/TestEnv.h"

#include <QDir>

namespace kxtest {

QString outputDir()
{
    QString dir = qEnvironmentVariable("KX_TEST_OUTPUT_DIR");
    if (dir.isEmpty())
        dir = QDir::temp().filePath(QStringLiteral("kestrix-test-output"));
    QDir().mkpath(dir);
    return dir;
}

QString sourcePath(const QString& relative)
{
    return QDir(qEnvironmentVariable("KX_SOURCE_DIR")).filePath(relative);
}

QString postgresUrl() { return qEnvironmentVariable("KX_TEST_POSTGRES_URL"); }

} // namespace kxtest
