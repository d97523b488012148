// The administrator's family against the real kestrix-server: typed answers, the server's
// own messages through the throwing form, and the substitutes once the server was stopped.

#include "desktop/app/StorageKeys.h"
#include "desktop/backend/AdminRequests.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using namespace kxtest;

namespace {

// One window of a desktop process, signed in as `who` (a guest when empty).
struct Window {
    Window(const QUrl& server, const Caller& who) {
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = server.toString() + QStringLiteral("/api");
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        rt = std::make_unique<AppRuntime>(o);
        ctx = std::make_unique<WindowContext>(*rt, QStringLiteral("main"));
        if (!who.userId.isEmpty()) {
            ctx->localStore().set(QString(keys::USER_ID), QString::fromLatin1(who.userId));
            rt->tokens().setToken(QString::fromLatin1(who.token));
        }
    }
    AdminRequests& admin() { return ctx->service<AdminRequests>(); }

    // Runs one call and waits for its answer.
    template <typename T, typename Start> T wait(Start start) {
        std::optional<T> out;
        QObject guard;
        start(&guard, [&](T v) { out = std::move(v); });
        if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000)) qFatal("no answer");
        return std::move(*out);
    }

    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> rt;
    std::unique_ptr<WindowContext> ctx;
};

QString errorOf(const Status& s) {
    return s ? QString() : s.error().message;
}
template <typename T> QString errorOf(const Result<T>& r) {
    return r ? QString() : r.error().message;
}

} // namespace

using AdminCall = std::function<QString(Window&)>; // the error message shown, empty for success
Q_DECLARE_METATYPE(AdminCall)

class CatalogueServerTest : public QObject {
    Q_OBJECT
    ServerUnderTest server;
    Caller admin;
    Caller trader;

private slots:
    void initTestCase();
    void userLifecycle();
    void serverMessages_data();
    void serverMessages();
    void substitutesOnceStopped();
};

void CatalogueServerTest::initTestCase() {
    KX_START_SERVER(server);
    admin = server.admin();
    QVERIFY(!admin.token.isEmpty());
    const ApiReply created =
        server.api().call(admin, "POST", QStringLiteral("/api/admin/users"),
                          QJsonObject{{"username", "trader"}, {"password", "trader-pw-1"}, {"role", "USER"}});
    QCOMPARE(created.status, 200);
    trader = server.api().login(QStringLiteral("trader"), QStringLiteral("trader-pw-1"), newDeviceId());
    QVERIFY(!trader.token.isEmpty());
}

void CatalogueServerTest::userLifecycle() {
    Window w(server.base(), admin);
    using R = Result<UserDto>;
    const R created = w.wait<R>([&](QObject* o, auto done) {
        w.admin().createUser({"kim", "kim-pw-1234", QStringLiteral("김민수"), "USER", {}}, o, done);
    });
    QVERIFY2(created, qPrintable(errorOf(created)));
    QVERIFY(created->id() > 0);
    QCOMPARE(created->username(), QStringLiteral("kim"));
    QCOMPARE(created->displayName(), QStringLiteral("김민수"));
    QCOMPARE(created->role(), QStringLiteral("USER"));
    QCOMPARE(created->enabled(), true);
    const qint64 id = created->id();

    const R updated = w.wait<R>([&](QObject* o, auto done) {
        w.admin().updateUser(id, {{}, QStringLiteral("김철수"), {}, false}, o, done);
    });
    QVERIFY2(updated, qPrintable(errorOf(updated)));
    QCOMPARE(updated->displayName(), QStringLiteral("김철수"));
    QCOMPARE(updated->enabled(), false);

    const auto users = w.wait<QList<UserDto>>([&](QObject* o, auto done) { w.admin().users(o, done); });
    const auto kim = std::find_if(users.begin(), users.end(), [&](const UserDto& u) { return u.id() == id; });
    QVERIFY(kim != users.end());
    QCOMPARE(kim->displayName(), QStringLiteral("김철수"));

    const auto ok = w.wait<Result<bool>>(
        [&](QObject* o, auto done) { w.admin().verifyPassword(kAdminPassword, o, done); });
    QVERIFY(ok && *ok);

    const Status saved = w.wait<Status>([&](QObject* o, auto done) {
        w.admin().saveRolePermissions("USER", {{"backtest", false}, {"chart", true}}, o, done);
    });
    QVERIFY2(saved, qPrintable(errorOf(saved)));
    const auto perms =
        w.wait<RolePermissionMap>([&](QObject* o, auto done) { w.admin().rolePermissions(o, done); });
    QCOMPARE(perms.value("USER").value("backtest", true), false);
    QCOMPARE(perms.value("USER").value("chart", false), true);

    const Status removed = w.wait<Status>([&](QObject* o, auto done) { w.admin().deleteUser(id, o, done); });
    QVERIFY2(removed, qPrintable(errorOf(removed)));
    const auto after = w.wait<QList<UserDto>>([&](QObject* o, auto done) { w.admin().users(o, done); });
    QVERIFY(std::none_of(after.begin(), after.end(), [&](const UserDto& u) { return u.id() == id; }));
}

void CatalogueServerTest::serverMessages_data() {
    QTest::addColumn<bool>("asAdmin");
    QTest::addColumn<AdminCall>("call");
    QTest::addColumn<QString>("message");
    const auto create = [](QString username) {
        return AdminCall([username](Window& w) {
            return errorOf(w.wait<Result<UserDto>>([&](QObject* o, auto done) {
                w.admin().createUser({username, "some-pw-123", {}, "USER", {}}, o, done);
            }));
        });
    };
    const AdminCall updateMissing = [](Window& w) {
        return errorOf(w.wait<Result<UserDto>>([&](QObject* o, auto done) {
            w.admin().updateUser(987654, {{}, QStringLiteral("x"), {}, {}}, o, done);
        }));
    };
    const AdminCall deleteMissing = [](Window& w) {
        return errorOf(w.wait<Status>([&](QObject* o, auto done) { w.admin().deleteUser(987654, o, done); }));
    };
    const auto verify = [](QString password) {
        return AdminCall([password](Window& w) {
            return errorOf(w.wait<Result<bool>>(
                [&](QObject* o, auto done) { w.admin().verifyPassword(password, o, done); }));
        });
    };
    const AdminCall saveBadPermissions = [](Window& w) {
        return errorOf(w.wait<Status>([&](QObject* o, auto done) {
            w.admin().saveRolePermissions(QString(), {{"chart", true}}, o, done);
        }));
    };
    QTest::newRow("taken username") << true << create("trader") << "이미 사용 중인 아이디입니다.";
    QTest::newRow("update of an unknown user") << true << updateMissing << "사용자를 찾을 수 없습니다.";
    QTest::newRow("delete of an unknown user") << true << deleteMissing << "사용자를 찾을 수 없습니다.";
    QTest::newRow("wrong password") << true << verify("not-the-password") << "비밀번호가 일치하지 않습니다.";
    QTest::newRow("empty password") << true << verify(QString()) << "비밀번호를 입력하세요.";
    QTest::newRow("permissions without a role")
        << true << saveBadPermissions << "역할은 ADMIN, USER, GUEST 중 하나여야 합니다.";
    QTest::newRow("create by a user") << false << create("lee") << "관리자 권한이 필요합니다.";
    QTest::newRow("delete by a user") << false << deleteMissing << "관리자 권한이 필요합니다.";
}

void CatalogueServerTest::serverMessages() {
    QFETCH(bool, asAdmin);
    QFETCH(AdminCall, call);
    QFETCH(QString, message);
    Window w(server.base(), asAdmin ? admin : trader);
    QCOMPARE(call(w), message);
}

void CatalogueServerTest::substitutesOnceStopped() {
    Window w(server.base(), admin);
    QVERIFY(server.process().terminate() >= 0);
    QCOMPARE(w.wait<QList<UserDto>>([&](QObject* o, auto done) { w.admin().users(o, done); }).size(), 0);
    QVERIFY(w.wait<RolePermissionMap>([&](QObject* o, auto done) {
                 w.admin().rolePermissions(o, done);
             }).isEmpty());
    const Status removed = w.wait<Status>([&](QObject* o, auto done) { w.admin().deleteUser(2, o, done); });
    QCOMPARE(errorOf(removed), BackendClient::networkFailureMessage());
}

QTEST_GUILESS_MAIN(CatalogueServerTest)
#include "CatalogueServerTest.moc"
