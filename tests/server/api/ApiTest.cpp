// The real kestrix-server over HTTP: identity, log-in, administration, permissions and bad
// input. Registered twice: on SQLite and on PostgreSQL.

#include "tests/server/support/ServerUnderTest.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

using namespace kxtest;

namespace {

QJsonObject userBody(const QString& name, const QString& password, const QString& role = "USER") {
    return QJsonObject{{"username", name}, {"password", password}, {"role", role}};
}

QByteArray header(const ApiReply& r, const QByteArray& name) {
    for (const auto& [k, v] : r.headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

} // namespace

class ApiTest : public QObject {
    Q_OBJECT
    ServerUnderTest server;
    Caller admin;
    QHash<QString, qint64> ids;

    ApiClient& api() { return server.api(); }
    qint64 createUser(const QString& name, const QString& password, const QString& role = "USER") {
        const ApiReply r = api().call(admin, "POST", "/api/admin/users", userBody(name, password, role));
        if (r.status != 200) qWarning() << "create" << name << r.status << r.body;
        return r.object().value("id").toInteger();
    }

private slots:
    void initTestCase() {
        KX_START_SERVER(server);
        admin = server.admin();
        QVERIFY(!admin.token.isEmpty());
    }

    void healthAndUnknownRoutes() {
        for (const QString path : {"/actuator/health", "/api/actuator/health"}) {
            const ApiReply r = api().call({}, "GET", path);
            QCOMPARE(r.status, 200);
            QCOMPARE(r.object().value("status").toString(), QString("UP"));
        }
        const ApiReply missing = api().call({newDeviceId()}, "GET", "/api/no-such-thing");
        QCOMPARE(missing.status, 404);
        QVERIFY(!missing.message().isEmpty());
        QCOMPARE(api().call({newDeviceId()}, "DELETE", "/api/auth/menu-permissions").status, 405);
    }

    void identity_data() {
        QTest::addColumn<QString>("who");
        QTest::addColumn<int>("sessionStatus"); // GET /auth/session (user-only)
        QTest::addColumn<QString>("menuRole");  // GET /auth/menu-permissions
        QTest::addColumn<int>("adminStatus");   // GET /admin/users
        QTest::newRow("no device id") << "none" << 400 << "GUEST" << 400;
        QTest::newRow("malformed device id") << "badDevice" << 400 << "GUEST" << 400;
        QTest::newRow("guest device") << "device" << 403 << "GUEST" << 403;
        QTest::newRow("x-user-id without token") << "bareUserId" << 403 << "GUEST" << 403;
        QTest::newRow("token of A with x-user-id B") << "foreignToken" << 403 << "GUEST" << 403;
        QTest::newRow("made-up token") << "madeUpToken" << 403 << "GUEST" << 403;
        QTest::newRow("revoked token") << "revoked" << 403 << "GUEST" << 403;
        QTest::newRow("disabled user") << "disabled" << 403 << "GUEST" << 403;
        QTest::newRow("user") << "userA" << 200 << "USER" << 403;
        QTest::newRow("admin") << "admin" << 200 << "ADMIN" << 200;
    }
    void identity() {
        QFETCH(QString, who);
        QFETCH(int, sessionStatus);
        QFETCH(QString, menuRole);
        QFETCH(int, adminStatus);

        static QHash<QString, Caller> callers;
        if (callers.isEmpty()) {
            createUser("ida", "pw-a");
            createUser("idb", "pw-b");
            const qint64 d = createUser("idd", "pw-d");
            const Caller a = api().login("ida", "pw-a", newDeviceId());
            const Caller b = api().login("idb", "pw-b", newDeviceId());
            const Caller disabled = api().login("idd", "pw-d", newDeviceId());
            Caller revoked = api().login("ida", "pw-a", newDeviceId());
            QCOMPARE(api().call(revoked, "POST", "/api/auth/logout").status, 204);
            QCOMPARE(api()
                         .call(admin, "PUT", QString("/api/admin/users/%1").arg(d),
                               QJsonObject{{"enabled", false}})
                         .status,
                     200);
            callers = {
                {"none", {}},
                {"badDevice", {"1234"}},
                {"device", {newDeviceId()}},
                {"bareUserId", {newDeviceId(), a.userId, {}}},
                {"foreignToken", {newDeviceId(), b.userId, a.token}},
                {"madeUpToken", {newDeviceId(), a.userId, "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"}},
                {"revoked", revoked},
                {"disabled", disabled},
                {"userA", a},
                {"admin", admin}};
        }
        const Caller c = callers.value(who);
        const ApiReply session = api().call(c, "GET", "/api/auth/session");
        QCOMPARE(session.status, sessionStatus);
        if (sessionStatus >= 400) QVERIFY(!session.message().isEmpty());
        const ApiReply menu = api().call(c, "GET", "/api/auth/menu-permissions");
        QCOMPARE(menu.status, 200);
        QCOMPARE(menu.object().value("role").toString(), menuRole);
        QCOMPARE(api().call(c, "GET", "/api/admin/users").status, adminStatus);
    }

    void login_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message"); // part of the message, for failures
        QTest::newRow("right password")
            << QByteArray(R"({"username":" logan ","password":"right"})") << 200 << "";
        QTest::newRow("wrong password") << QByteArray(R"({"username":"logan","password":"wrong"})") << 401
                                        << "비밀번호가 올바르지 않습니다";
        QTest::newRow("unknown user") << QByteArray(R"({"username":"nobody","password":"right"})") << 401
                                      << "비밀번호가 올바르지 않습니다";
        QTest::newRow("disabled account")
            << QByteArray(R"({"username":"off","password":"right"})") << 401 << "비활성화";
        QTest::newRow("disabled, wrong password")
            << QByteArray(R"({"username":"off","password":"bad"})") << 401 << "비밀번호가 올바르지 않습니다";
        QTest::newRow("missing password") << QByteArray(R"({"username":"logan"})") << 400 << "입력";
        QTest::newRow("malformed JSON") << QByteArray(R"({"username":"logan",)") << 400 << "JSON";
        QTest::newRow("not an object") << QByteArray(R"(["logan","right"])") << 400 << "요청";
        QTest::newRow("wrong types") << QByteArray(R"({"username":1,"password":true})") << 400 << "요청";
    }
    void login() {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, message);
        if (!ids.contains("logan")) {
            ids["logan"] = createUser("logan", "right");
            ids["off"] = createUser("off", "right");
            api().call(admin, "PUT", QString("/api/admin/users/%1").arg(ids["off"]),
                       QJsonObject{{"enabled", false}});
        }
        const ApiReply r = api().callRaw({newDeviceId()}, "POST", "/api/auth/login", body);
        QCOMPARE(r.status, status);
        if (status == 200) {
            const QJsonObject o = r.object();
            QCOMPARE(o.value("userId").toInteger(), ids["logan"]);
            QCOMPARE(o.value("username").toString(), QString("logan"));
            QCOMPARE(o.value("displayName").toString(), QString("logan"));
            QCOMPARE(o.value("role").toString(), QString("USER"));
            QVERIFY(o.value("token").toString().size() >= 43);
        } else {
            QVERIFY2(r.message().contains(message), qPrintable(r.message()));
        }
    }

    void repeatedFailuresAreSlowedDown() {
        createUser("slow", "right");
        const QByteArray device = newDeviceId();
        for (int i = 0; i < 5; ++i)
            QCOMPARE(api().login("slow", "wrong", device).token, QByteArray());
        ApiReply held;
        api().login("slow", "right", device, &held); // even the right password waits now
        QCOMPARE(held.status, 429);
        QVERIFY(held.message().contains("로그인 시도가 너무 많습니다"));
        QVERIFY(header(held, "Retry-After").toInt() >= 1);
        QVERIFY(!api().login("slow", "right", newDeviceId()).token.isEmpty()); // another device is not held
        QThread::msleep(1100);
        QVERIFY(!api().login("slow", "right", device).token.isEmpty());
    }

    void userLifecycle() {
        const ApiReply created =
            api().call(admin, "POST", "/api/admin/users",
                       QJsonObject{{"username", "  park  "}, {"password", "pw1"}, {"displayName", ""}});
        QCOMPARE(created.status, 200);
        const QJsonObject dto = created.object();
        const qint64 id = dto.value("id").toInteger();
        QCOMPARE(dto.value("username").toString(), QString("park"));
        QCOMPARE(dto.value("displayName").toString(), QString("park"));
        QCOMPARE(dto.value("role").toString(), QString("USER"));
        QCOMPARE(dto.value("enabled").toBool(), true);
        QVERIFY(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$)")
                    .match(dto.value("createdAt").toString())
                    .hasMatch());
        QCOMPARE(api().call(admin, "POST", "/api/admin/users", userBody("park", "x")).status, 409);

        const QString path = QString("/api/admin/users/%1").arg(id);
        const ApiReply renamed =
            api().call(admin, "PUT", path, QJsonObject{{"displayName", "박"}, {"role", "admin"}});
        QCOMPARE(renamed.status, 200);
        QCOMPARE(renamed.object().value("displayName").toString(), QString("박"));
        QCOMPARE(renamed.object().value("role").toString(), QString("ADMIN"));
        const Caller park = api().login("park", "pw1", newDeviceId()); // password kept
        QVERIFY(!park.token.isEmpty());

        QCOMPARE(api().call(admin, "PUT", path, QJsonObject{{"password", "pw2"}}).status, 200);
        QCOMPARE(api().call(park, "GET", "/api/auth/session").status, 403); // its sessions ended
        QVERIFY(api().login("park", "pw1", newDeviceId()).token.isEmpty());
        const Caller park2 = api().login("park", "pw2", newDeviceId());
        QVERIFY(!park2.token.isEmpty());

        const ApiReply list = api().call(admin, "GET", "/api/admin/users");
        QCOMPARE(list.status, 200);
        QVERIFY(list.json.isArray());

        QCOMPARE(api().call(admin, "DELETE", path).status, 204);
        QCOMPARE(api().call(admin, "DELETE", path).status, 404);
        QCOMPARE(api().call(park2, "GET", "/api/auth/session").status, 403);
        QVERIFY(api().login("park", "pw2", newDeviceId()).token.isEmpty());
        QCOMPARE(
            api().call(admin, "PUT", "/api/admin/users/999999", QJsonObject{{"displayName", "x"}}).status,
            404);
    }

    void administratorRules() {
        const Caller user = api().login("logan", "right", newDeviceId());
        QCOMPARE(
            api().call(user, "POST", "/api/admin/verify-password", QJsonObject{{"password", "right"}}).status,
            403);

        const ApiReply ok = api().call(admin, "POST", "/api/admin/verify-password",
                                       QJsonObject{{"password", kAdminPassword}});
        QCOMPARE(ok.status, 200);
        QCOMPARE(ok.object().value("ok").toBool(), true);
        const ApiReply bad =
            api().call(admin, "POST", "/api/admin/verify-password", QJsonObject{{"password", "nope"}});
        QCOMPARE(bad.status, 401);
        QVERIFY(!bad.message().isEmpty());

        // The first administrator is the only enabled one left.
        const QString self = "/api/admin/users/" + QString::fromLatin1(admin.userId);
        for (const QJsonObject& change : {QJsonObject{{"role", "USER"}}, QJsonObject{{"enabled", false}}}) {
            const ApiReply r = api().call(admin, "PUT", self, change);
            QCOMPARE(r.status, 409);
            QVERIFY(r.message().contains("마지막 관리자"));
        }
        QCOMPARE(api().call(admin, "DELETE", self).status, 409);

        // With a second administrator the first may step down, and then the second may not.
        const qint64 second = createUser("second", "pw", "ADMIN");
        const Caller secondAdmin = api().login("second", "pw", newDeviceId());
        QCOMPARE(api().call(admin, "PUT", self, QJsonObject{{"role", "USER"}}).status, 200);
        QCOMPARE(api().call(admin, "GET", "/api/admin/users").status, 403); // demotion applies at once
        QCOMPARE(api().call(secondAdmin, "DELETE", QString("/api/admin/users/%1").arg(second)).status, 409);
        QCOMPARE(api().call(secondAdmin, "PUT", self, QJsonObject{{"role", "ADMIN"}}).status, 200);
        QCOMPARE(api().call(admin, "GET", "/api/admin/users").status, 200);
    }

    void permissionMapsStayComplete() {
        const ApiReply all = api().call(admin, "GET", "/api/admin/role-permissions");
        QCOMPARE(all.status, 200);
        const QJsonObject maps = all.object();
        QCOMPARE(maps.keys(), (QStringList{"ADMIN", "GUEST", "USER"}));
        auto countTrue = [](const QJsonObject& m) {
            int n = 0;
            for (const auto& v : m)
                n += v.toBool();
            return n;
        };
        for (const QString& role : maps.keys())
            QCOMPARE(maps.value(role).toObject().size(), 25);
        QCOMPARE(countTrue(maps.value("ADMIN").toObject()), 25);
        QCOMPARE(countTrue(maps.value("USER").toObject()), 24);
        QCOMPARE(maps.value("USER").toObject().value("settings_admin").toBool(), false);
        QCOMPARE(countTrue(maps.value("GUEST").toObject()), 13);
        QCOMPARE(maps.value("GUEST").toObject().value("paper").toBool(), false);

        // A partial map changes only its ids; the answer stays complete.
        QCOMPARE(api()
                     .call(admin, "PUT", "/api/admin/role-permissions",
                           QJsonObject{{"role", "USER"},
                                       {"permissions", QJsonObject{{"paper", false}, {"bogus", true}}}})
                     .status,
                 204);
        const Caller user = api().login("logan", "right", newDeviceId());
        const QJsonObject mine = api().call(user, "GET", "/api/auth/menu-permissions").object();
        QCOMPARE(mine.value("role").toString(), QString("USER"));
        const QJsonObject perms = mine.value("permissions").toObject();
        QCOMPARE(perms.size(), 25);
        QCOMPARE(perms.value("paper").toBool(), false);
        QCOMPARE(perms.value("virtual").toBool(), true);
        QVERIFY(!perms.contains("bogus"));

        struct Bad {
            const char* name;
            QJsonObject body;
        };
        const Bad bad[] = {
            {"admin loses settings_admin",
             {{"role", "ADMIN"}, {"permissions", QJsonObject{{"settings_admin", false}}}}},
            {"admin loses settings", {{"role", "ADMIN"}, {"permissions", QJsonObject{{"settings", false}}}}},
            {"unknown role", {{"role", "BOSS"}, {"permissions", QJsonObject{{"chart", true}}}}},
            {"non-boolean", {{"role", "USER"}, {"permissions", QJsonObject{{"chart", "yes"}}}}},
            {"no map", {{"role", "USER"}}},
        };
        for (const Bad& b : bad) {
            const ApiReply r = api().call(admin, "PUT", "/api/admin/role-permissions", b.body);
            QVERIFY2(r.status == 400 && !r.message().isEmpty(), b.name);
        }
        const QJsonObject adminMap = api().call(admin, "GET", "/api/auth/menu-permissions").object();
        QCOMPARE(adminMap.value("permissions").toObject().value("settings_admin").toBool(), true);
    }

    void badInputIsRefusedOrKeptAsPlainData() {
        // Over the 2 MiB default: refused before it is read in full.
        const QByteArray huge = "{\"username\":\"" + QByteArray(3 * 1024 * 1024, 'a') + "\"}";
        const ApiReply tooBig = api().callRaw(admin, "POST", "/api/admin/users", huge);
        QCOMPARE(tooBig.status, 413);
        QVERIFY(!tooBig.message().isEmpty());
        // The log-in route takes far less.
        QCOMPARE(
            api().callRaw({newDeviceId()}, "POST", "/api/auth/login", QByteArray(100 * 1024, ' ')).status,
            413);

        const ApiReply malformed = api().callRaw(admin, "POST", "/api/admin/users", "{\"username\": ");
        QCOMPARE(malformed.status, 400);
        QVERIFY(malformed.message().contains("JSON"));

        const QString hostileName = "x'; DROP TABLE users; --";
        const QString hostileDisplay = "<script>alert(1)</script> \" OR 1=1";
        const ApiReply created = api().call(admin, "POST", "/api/admin/users",
                                            QJsonObject{{"username", hostileName},
                                                        {"password", "' OR '1'='1"},
                                                        {"displayName", hostileDisplay}});
        QCOMPARE(created.status, 200);
        bool found = false;
        for (const auto& v : api().call(admin, "GET", "/api/admin/users").json.toArray()) {
            const QJsonObject u = v.toObject();
            if (u.value("username").toString() == hostileName) {
                found = true;
                QCOMPARE(u.value("displayName").toString(), hostileDisplay);
            }
        }
        QVERIFY(found);
        QVERIFY(!api().login(hostileName, "' OR '1'='1", newDeviceId()).token.isEmpty());
        QVERIFY(api().login(hostileName, "anything' OR '1'='1", newDeviceId()).token.isEmpty());

        for (const QString id : {"1%20OR%201=1", "abc", "-1", "0", "1;DROP"}) {
            QCOMPARE(api().call(admin, "DELETE", "/api/admin/users/" + id).status, 404);
            QCOMPARE(
                api().call(admin, "PUT", "/api/admin/users/" + id, QJsonObject{{"displayName", "x"}}).status,
                404);
        }
        QCOMPARE(api().call(admin, "GET", "/api/admin/users").status, 200); // the table is still there
    }
};

QTEST_GUILESS_MAIN(ApiTest)
#include "ApiTest.moc"
