// Runs every saved fuzz input (seeds and any input that once found a fault) through the
// fuzz targets, so each build checks them whatever its compiler.

#include "tests/core/protocol/fuzz/FuzzTargets.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QtTest>

class CorpusReplayTest : public QObject {
    Q_OBJECT
private slots:
    void replay_data() {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("file");
        for (const QString& target : {QStringLiteral("stomp"), QStringLiteral("sockjs")}) {
            const QDir dir(kxtest::sourcePath(QStringLiteral("tests/core/protocol/fuzz/corpus/") + target));
            const QStringList files = dir.entryList(QDir::Files, QDir::Name);
            QVERIFY2(!files.isEmpty(), qPrintable(QStringLiteral("no corpus for ") + target));
            for (const QString& f : files)
                QTest::newRow(qPrintable(target + '/' + f)) << target << dir.filePath(f);
        }
    }
    void replay() {
        QFETCH(QString, target);
        QFETCH(QString, file);
        QFile in(file);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
        // A violated property aborts the process, which fails the test with the input named.
        if (target == u"stomp")
            kxfuzz::stompParser(data, std::size_t(bytes.size()));
        else
            kxfuzz::sockJsFraming(data, std::size_t(bytes.size()));
    }
};

QTEST_GUILESS_MAIN(CorpusReplayTest)
#include "CorpusReplayTest.moc"
