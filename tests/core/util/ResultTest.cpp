#include "core/util/Clock.h"
#include "core/util/Result.h"

#include <QtTest>

class ResultTest : public QObject {
    Q_OBJECT
private slots:
    void valueAndError()
    {
        kx::Result<int> ok = 7;
        QVERIFY(ok.ok());
        QCOMPARE(*ok, 7);
        auto bad = kx::Result<int>::failure(404, QStringLiteral("없음"));
        QVERIFY(!bad);
        QCOMPARE(bad.error().code, 404);
        QCOMPARE(bad.valueOr(3), 3);
        kx::Status s = kx::Status::failure(400, QStringLiteral("x"));
        QVERIFY(!s.ok());
        QVERIFY(kx::Status::success().ok());
    }
    void virtualClockMovesOnlyWhenTold()
    {
        kx::VirtualClock c(1000);
        QCOMPARE(c.nowMs(), 1000);
        c.advanceMs(500);
        QCOMPARE(c.nowMs(), 1500);
        QCOMPARE(c.nowSec(), 1);
    }
};

QTEST_GUILESS_MAIN(ResultTest)
#include "ResultTest.moc"
