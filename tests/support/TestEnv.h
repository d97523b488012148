#pragma once
// Where tests write files a person may want to look at (screenshots), and the source
// tree for fixtures.

#include <QString>

namespace kxtest {

// Folder for screenshots and other artefacts of the test run (created on demand).
QString outputDir();
// Path of a file in the source tree, e.g. sourcePath("tests/core/fixtures/x.json").
QString sourcePath(const QString& relative);
// PostgreSQL connection URL for storage tests, empty when no server is configured
// (KX_TEST_POSTGRES_URL, set by the test command).
QString postgresUrl();

} // namespace kxtest
