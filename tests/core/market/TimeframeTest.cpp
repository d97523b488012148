#include "core/market/Timeframe.h"

#include <QDateTime>
#include <QTimeZone>
#include <QtTest>

namespace {
qint64 utc(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch();
}
} // namespace

class TimeframeTest : public QObject {
    Q_OBJECT
private slots:
    void candleStart_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("tf");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("5m") << qint64(1700000123456) << "5m" << qint64(1700000100);
        QTest::newRow("unknown is 1m") << qint64(1700000123456) << "7x" << qint64(1700000100);
        QTest::newRow("1h") << utc("2024-05-20T09:59:59Z") * 1000 << "1h" << utc("2024-05-20T09:00:00Z");
        QTest::newRow("1D") << utc("2024-05-20T23:59:59Z") * 1000 << "1D" << utc("2024-05-20T00:00:00Z");
        // 2024-05-22 is a Wednesday: its week starts on Monday the 20th.
        QTest::newRow("1W midweek") << utc("2024-05-22T12:00:00Z") * 1000 << "1W" << utc("2024-05-20T00:00:00Z");
        QTest::newRow("1W monday") << utc("2024-05-20T00:00:00Z") * 1000 << "1W" << utc("2024-05-20T00:00:00Z");
        QTest::newRow("1W sunday") << utc("2024-05-19T23:59:59Z") * 1000 << "1W" << utc("2024-05-13T00:00:00Z");
        QTest::newRow("1M") << utc("2024-02-29T18:00:00Z") * 1000 << "1M" << utc("2024-02-01T00:00:00Z");
        QTest::newRow("before epoch") << qint64(-1) << "1m" << qint64(-60);
    }
    void candleStart()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, tf);
        QFETCH(qint64, expected);
        QCOMPARE(kx::getCandleStart(ms, tf), expected);
    }
    void secondsAndPaths()
    {
        QCOMPARE(kx::TF_SECONDS(u"1M"), 2592000);
        QCOMPARE(kx::TF_SECONDS(u"bogus"), 60);
        QCOMPARE(kx::exchangeCandlePath(u"4h"), QStringLiteral("/candles/minutes/240"));
        QCOMPARE(kx::exchangeCandlePath(u"1W"), QStringLiteral("/candles/weeks"));
        QCOMPARE(kx::chartTimeframeCodes().size(), 11);
        QCOMPARE(kx::nextCandleStart(utc("2024-01-01T00:00:00Z"), kx::Timeframe::Mo1), utc("2024-02-01T00:00:00Z"));
    }
};

QTEST_GUILESS_MAIN(TimeframeTest)
#include "TimeframeTest.moc"
