#include "server/services/auth/LoginThrottle.h"

#include "core/util/Clock.h"

#include <QtTest>

using namespace kx;
using namespace kx::server;

class LoginThrottleTest : public QObject {
    Q_OBJECT
private slots:
    void waitsGrowAfterTheFreeFailures() {
        VirtualClock clock(0);
        LoginThrottle t(clock, ThrottlePolicy{5, 20, 1000, 60000, 15 * 60000});
        for (int i = 0; i < 4; ++i)
            t.recordFailure("kim", "dev-a");
        QCOMPARE(t.waitMs("kim", "dev-a"), 0);
        t.recordFailure("kim", "dev-a"); // fifth
        QCOMPARE(t.waitMs("kim", "dev-a"), 1000);
        QCOMPARE(t.waitMs("KIM ", "dev-a"), 1000); // names compare trimmed, in any case
        QCOMPARE(t.waitMs("kim", "dev-b"), 0);     // another device has its own count
        QCOMPARE(t.waitMs("lee", "dev-a"), 0);
        clock.advanceMs(1000);
        QCOMPARE(t.waitMs("kim", "dev-a"), 0);
        t.recordFailure("kim", "dev-a");
        QCOMPARE(t.waitMs("kim", "dev-a"), 2000);
        for (int i = 0; i < 10; ++i)
            t.recordFailure("kim", "dev-a");
        QCOMPARE(t.waitMs("kim", "dev-a"), 60000); // capped

        t.recordSuccess("kim", "dev-a");
        QCOMPARE(t.waitMs("kim", "dev-a"), 0);
    }

    void rotatingDevicesIsSlowedPerName() {
        VirtualClock clock(0);
        LoginThrottle t(clock, ThrottlePolicy{5, 20, 1000, 60000, 15 * 60000});
        for (int i = 0; i < 20; ++i)
            t.recordFailure("admin", QString("dev-%1").arg(i));
        QCOMPARE(t.waitMs("admin", "dev-new"), 1000);
    }

    void failuresAreForgottenAfterAQuietSpell() {
        VirtualClock clock(0);
        LoginThrottle t(clock, ThrottlePolicy{5, 20, 1000, 60000, 15 * 60000});
        for (int i = 0; i < 5; ++i)
            t.recordFailure("kim", "dev");
        clock.advanceMs(15 * 60000);
        QCOMPARE(t.waitMs("kim", "dev"), 0);
        t.recordFailure("kim", "dev"); // counting starts over
        QCOMPARE(t.waitMs("kim", "dev"), 0);
    }
};

QTEST_GUILESS_MAIN(LoginThrottleTest)
#include "LoginThrottleTest.moc"
