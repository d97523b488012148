// The access rules, the role and session rules and the theme cycle, as tables.

#include "desktop/app/StorageKeys.h"
#include "desktop/app/WindowContext.h"
#include "desktop/app/shell/AuthSession.h"
#include "desktop/app/shell/MenuPages.h"
#include "desktop/app/shell/MenuPermissionService.h"
#include "desktop/app/shell/MobileAppRelease.h"
#include "desktop/app/shell/ThemeService.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using namespace Qt::StringLiterals;

// QtTest keeps each data cell together with a meta-type id, and these declarations give the two
// optional types theirs, so that addColumn and QFETCH can carry them. The optionals are needed in
// the tables because a missing map or role is a case of its own, different from an empty one.
Q_DECLARE_METATYPE(std::optional<kx::MenuPermissionMap>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Ids that are not listed stay absent from the map instead of being stored as false. The access
// rules tell the two apart: an absent `strategy-editor` is answered by `strategy`, a stored false
// is final.
MenuPermissionMap onlyTrue(const QStringList& ids) {
    MenuPermissionMap m;
    for (const QString& id : ids)
        m.insert(id, true);
    return m;
}

// A window context without a shell. Members are destroyed in reverse order, so `ctx` goes before
// the runtime it was built on, and the runtime before the directory that holds its data.
struct Window {
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<WindowContext> ctx;
    Window() {
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        // Every Window has its own directory, so values stored in one data row cannot reach the
        // next. themeCycle relies on this for its second Window.
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        runtime = std::make_unique<AppRuntime>(o);
        ctx = std::make_unique<WindowContext>(*runtime, u"main"_s);
    }
};

} // namespace

class ShellRulesTest : public QObject {
    Q_OBJECT
private slots:
    void access_data();
    void access();
    void menuIds();
    void normalizeRole_data();
    void normalizeRole();
    void storedSession_data();
    void storedSession();
    void loginAnswer();
    void permissionAnswer();
    void themeCycle();
    void mobileAppDownloadTarget_data();
    void mobileAppDownloadTarget();
};

// `allowed` has to be written in the order of topMenuOrder(), because access() compares the whole
// list. That is why `strategy-evaluation` stands before `backtest` in the rows below.
void ShellRulesTest::access_data() {
    QTest::addColumn<std::optional<MenuPermissionMap>>("permissions");
    QTest::addColumn<QStringList>("allowed"); // of the top menu order, plus `strategy`
    QTest::addColumn<QString>("first");

    QTest::newRow("no map: chart only")
        << std::optional<MenuPermissionMap>() << QStringList{u"chart"_s} << u"chart"_s;
    // `first` is chart although the map refuses chart too, so the first page is not a proof of
    // access.
    QTest::newRow("empty map: nothing, chart as the answer")
        << std::optional<MenuPermissionMap>(MenuPermissionMap{}) << QStringList{} << u"chart"_s;
    QTest::newRow("only strategy: the editor, never strategy itself")
        << std::optional(onlyTrue({u"strategy"_s})) << QStringList{u"strategy-editor"_s}
        << u"strategy-editor"_s;
    // The map has no entry for the evaluation, so the true of `backtest` answers for it.
    QTest::newRow("only backtest: evaluation follows")
        << std::optional(onlyTrue({u"backtest"_s})) << QStringList{u"strategy-evaluation"_s, u"backtest"_s}
        << u"strategy-evaluation"_s;
    // The false of the editor ends the lookup before `strategy` is asked, and the evaluation gets
    // nothing from it either. With no page left, the answer is chart.
    QTest::newRow("editor flag false beats the strategy flag")
        << std::optional(MenuPermissionMap{{u"strategy"_s, true}, {u"strategy-editor"_s, false}})
        << QStringList{} << u"chart"_s;
    // The evaluation reads the editor's own flag, not the access the editor gets from `strategy`:
    // in the row with only `strategy` the editor opens but the evaluation does not.
    QTest::newRow("evaluation falls back to the editor flag")
        << std::optional(onlyTrue({u"strategy-editor"_s}))
        << QStringList{u"strategy-editor"_s, u"strategy-evaluation"_s} << u"strategy-editor"_s;
    QTest::newRow("evaluation's own false wins")
        << std::optional(MenuPermissionMap{{u"backtest"_s, true}, {u"strategy-evaluation"_s, false}})
        << QStringList{u"backtest"_s} << u"backtest"_s;
    QTest::newRow("guest fallback") << std::optional(onlyTrue({u"chart"_s, u"settings"_s}))
                                    << QStringList{u"chart"_s, u"settings"_s} << u"chart"_s;
    QTest::newRow("chart refused, verification allowed: the board comes first")
        << std::optional(MenuPermissionMap{{u"chart"_s, false}, {u"verification-board"_s, true}})
        << QStringList{u"verification-board"_s} << u"verification-board"_s;
    QTest::newRow("everything refused still answers chart")
        << std::optional(MenuPermissionMap{{u"chart"_s, false}}) << QStringList{} << u"chart"_s;
    // The ids go in as settings, dashboard, chart and are expected as dashboard, chart, settings:
    // the menu order decides, not the order of insertion.
    QTest::newRow("dashboard first when allowed")
        << std::optional(onlyTrue({u"settings"_s, u"dashboard"_s, u"chart"_s}))
        << QStringList{u"dashboard"_s, u"chart"_s, u"settings"_s} << u"dashboard"_s;
}

void ShellRulesTest::access() {
    QFETCH(std::optional<MenuPermissionMap>, permissions);
    QFETCH(QStringList, allowed);
    QFETCH(QString, first);
    QStringList got;
    for (MenuPage page : topMenuOrder())
        if (canAccessMenu(permissions, menuPageId(page))) got << menuPageId(page);
    // `strategy` only lends its right to the editor and must never open as a page. The check runs
    // for every row, also for those where its flag is true.
    QVERIFY(!canAccessMenu(permissions, u"strategy"_s));
    QCOMPARE(got, allowed);
    QCOMPARE(menuPageId(firstAllowedTopMenu(permissions)), first);
}

void ShellRulesTest::menuIds() {
    // The permission map's keys: pages in their order, then one per settings category.
    const QStringList ids = allMenuIds();
    // 14 page ids at 0 to 13, the last being `settings`, then 11 categories at 14 to 24. A new
    // page or category moves these numbers.
    QCOMPARE(ids.size(), 25);
    QCOMPARE(ids.first(), u"dashboard"_s);
    QCOMPARE(ids.at(13), u"settings"_s);
    QCOMPARE(ids.at(14), u"settings_general"_s);
    QCOMPARE(ids.last(), u"settings_admin"_s);
    QCOMPARE(menuIdLabel(u"settings_trading"_s), u"설정 · 매매설정"_s);
    // The two mappings must undo each other for every page. A category id shares the permission
    // map with the pages but must not be read as a page.
    for (MenuPage page : allMenuPages())
        QCOMPARE(menuPageFromId(menuPageId(page)), std::optional<MenuPage>(page));
    QVERIFY(!menuPageFromId(u"settings_general"_s));
}

// No role at all gives the lowest role, GUEST, while a role that is present but unknown, such as
// `manager`, gives USER.
void ShellRulesTest::normalizeRole_data() {
    QTest::addColumn<std::optional<QString>>("role");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing") << std::optional<QString>() << u"GUEST"_s;
    QTest::newRow("admin lower") << std::optional(u"admin"_s) << u"ADMIN"_s;
    QTest::newRow("User mixed") << std::optional(u"User"_s) << u"USER"_s;
    QTest::newRow("guest") << std::optional(u"guest"_s) << u"GUEST"_s;
    QTest::newRow("manager") << std::optional(u"manager"_s) << u"USER"_s;
    QTest::newRow("empty text") << std::optional(QString()) << u"USER"_s;
}

void ShellRulesTest::normalizeRole() {
    QFETCH(std::optional<QString>, role);
    QFETCH(QString, expected);
    // The qualifier is needed: inside the class the plain name finds the test slot, which takes no
    // argument.
    QCOMPARE(kx::normalizeRole(role), expected);
}

// Only a finite number above zero counts as a user id. The `inf` row is there because Qt's
// conversion to double accepts that text. `readRole` is not looked at in rows without a session.
void ShellRulesTest::storedSession_data() {
    QTest::addColumn<std::optional<QString>>("userId");
    QTest::addColumn<std::optional<QString>>("role");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("readRole");
    // A stored role alone, even ADMIN, makes no session.
    QTest::newRow("none") << std::optional<QString>() << std::optional(u"ADMIN"_s) << false << QString();
    QTest::newRow("zero") << std::optional(u"0"_s) << std::optional(u"ADMIN"_s) << false << QString();
    QTest::newRow("minus three") << std::optional(u"-3"_s) << std::optional(u"USER"_s) << false << QString();
    QTest::newRow("a word") << std::optional(u"abc"_s) << std::optional(u"USER"_s) << false << QString();
    QTest::newRow("infinity") << std::optional(u"inf"_s) << std::optional(u"USER"_s) << false << QString();
    // A stored session without a role reads as USER, whereas a log-in answer without one gives
    // GUEST, see loginAnswer().
    QTest::newRow("user, no role") << std::optional(u"12"_s) << std::optional<QString>() << true << u"USER"_s;
    QTest::newRow("role manager") << std::optional(u"12"_s) << std::optional(u"manager"_s) << true
                                  << u"USER"_s;
    QTest::newRow("admin") << std::optional(u"7"_s) << std::optional(u"admin"_s) << true << u"ADMIN"_s;
}

void ShellRulesTest::storedSession() {
    QFETCH(std::optional<QString>, userId);
    QFETCH(std::optional<QString>, role);
    QFETCH(bool, present);
    QFETCH(QString, readRole);
    Window w;
    LocalStoreView& store = w.ctx->localStore();
    // Only the values a row has are written, so a missing one is a missing key and not an empty
    // text.
    if (userId) store.set(keys::USER_ID, *userId);
    if (role) store.set(keys::USER_ROLE, *role);
    // The user name is there in every row, so a session that is absent is absent because of the
    // user id.
    store.set(keys::USERNAME, u"kim"_s);
    const std::optional<AuthSession> s = readAuthSession(store);
    QCOMPARE(s.has_value(), present);
    if (!s) return;
    QCOMPARE(s->role, readRole);
    QCOMPARE(s->displayName, u"kim"_s); // defaults to the user name
    QCOMPARE(QString::number(s->userId), *userId);
}

void ShellRulesTest::loginAnswer() {
    // No role in the answer: a guest session; no user id: an empty answer.
    const auto noRole = parseLoginResponse(QJsonValue(QJsonObject{
        {u"userId"_s, 5}, {u"username"_s, u"lee"_s}, {u"displayName"_s, QString()}, {u"token"_s, u"t"_s}}));
    QVERIFY(noRole);
    const AuthSession s = sessionFromLogin(*noRole);
    QCOMPARE(s.role, u"GUEST"_s);
    // The answer's display name is empty, so the user name takes its place.
    QCOMPARE(s.displayName, u"lee"_s);
    QCOMPARE(s.userId, 5);
    // A fraction is refused, not cut: 2.5 does not become user 2. An answer that is no object
    // counts as empty too.
    for (const QJsonValue& empty : {QJsonValue(QJsonObject{}), QJsonValue(QJsonObject{{u"userId"_s, 0}}),
                                    QJsonValue(QJsonObject{{u"userId"_s, 2.5}}), QJsonValue(u"ok"_s)})
        QVERIFY(!parseLoginResponse(empty));
    QVERIFY(!parseLoginResponse(std::nullopt));
}

// Without any answer the guest map applies, which opens chart and settings. An answer that has a
// role but no map keeps its role and gets an empty map, which refuses even chart.
void ShellRulesTest::permissionAnswer() {
    const MenuPermissionsDto fallback = MenuPermissionService::fromAnswer(std::nullopt);
    QCOMPARE(fallback.role, u"GUEST"_s);
    QCOMPARE(fallback.permissions, onlyTrue({u"chart"_s, u"settings"_s}));

    const MenuPermissionsDto noMap =
        MenuPermissionService::fromAnswer(QJsonValue(QJsonObject{{u"role"_s, u"user"_s}}));
    QCOMPARE(noMap.role, u"USER"_s);
    QVERIFY(noMap.permissions.isEmpty());

    // Only exactly true counts.
    const MenuPermissionsDto odd = MenuPermissionService::fromAnswer(QJsonValue(QJsonObject{
        {u"role"_s, u"ADMIN"_s},
        {u"permissions"_s, QJsonObject{{u"chart"_s, 1}, {u"paper"_s, u"true"_s}, {u"virtual"_s, true}}}}));
    // The number 1 and the text "true" do not open a page; of the three entries only `virtual`
    // holds a JSON true.
    QVERIFY(!canAccessMenu(odd.permissions, u"chart"_s));
    QVERIFY(!canAccessMenu(odd.permissions, u"paper"_s));
    QVERIFY(canAccessMenu(odd.permissions, u"virtual"_s));
}

void ShellRulesTest::themeCycle() {
    Window w;
    ThemeService& themes = w.ctx->service<ThemeService>();
    QCOMPARE(themes.theme(), u"dark"_s);
    QStringList seen;
    // Three steps from dark make one full round: blue, light, dark. The store is compared after
    // each step, so a theme that is shown but not stored fails at once.
    for (int i = 0; i < 3; ++i) {
        themes.cycle();
        seen << themes.theme();
        QCOMPARE(w.ctx->localStore().get(keys::LOCAL_THEME), std::optional(themes.theme()));
    }
    QCOMPARE(seen, (QStringList{u"blue"_s, u"light"_s, u"dark"_s}));
    QCOMPARE(ThemeService::toolTip(u"light"_s), u"테마 전환 (현재: 라이트) → 다크"_s);

    // An invalid stored theme reads as dark; a server default is taken only without a
    // valid stored theme, and then stored.
    Window fresh;
    // Written before the service is first asked for, so the value is there whenever the service
    // reads it.
    fresh.ctx->localStore().set(keys::LOCAL_THEME, u"purple"_s);
    ThemeService& other = fresh.ctx->service<ThemeService>();
    QCOMPARE(other.theme(), u"dark"_s);
    other.adoptServerDefault(u"blue"_s);
    QCOMPARE(other.theme(), u"blue"_s);
    QCOMPARE(fresh.ctx->localStore().get(keys::LOCAL_THEME), std::optional(u"blue"_s));
    // The blue adopted above is now a valid stored theme, so a second server default changes
    // nothing.
    other.adoptServerDefault(u"light"_s);
    QCOMPARE(other.theme(), u"blue"_s);
}

// Each refused row breaks one rule only: a bad address comes with the good name `a.apk`, a bad
// name with the good https address. The cause of a refusal is therefore clear although the test
// joins both rules.
void ShellRulesTest::mobileAppDownloadTarget_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("saved"); // relative to the chosen folder; empty: refused

    const QString https = u"https://apps.example.com/kestrix.apk"_s;
    QTest::newRow("https, plain name") << https << u"kestrix-1.4.2.apk"_s << u"kestrix-1.4.2.apk"_s;
    // Plain http passes for the loopback address; the next row has the same scheme with a remote
    // host and is refused.
    QTest::newRow("loopback http") << u"http://127.0.0.1:8080/api/mobile-app/download/a.apk"_s << u"a.apk"_s
                                   << u"a.apk"_s;
    QTest::newRow("remote http refused") << u"http://apps.example.com/a.apk"_s << u"a.apk"_s << QString();
    QTest::newRow("other scheme refused") << u"file:///etc/passwd"_s << u"a.apk"_s << QString();
    // Only the last part of the name is kept, so `../../.bashrc` becomes `.bashrc` directly in the
    // chosen folder. The next row asks the same for backslashes.
    QTest::newRow("folders in the name dropped") << https << u"../../.bashrc"_s << u".bashrc"_s;
    QTest::newRow("backslash folders dropped") << https << u"..\\evil.apk"_s << u"evil.apk"_s;
    QTest::newRow("dot-dot alone refused") << https << u".."_s << QString();
    // Nothing follows the last slash, so no name is left.
    QTest::newRow("empty name refused") << https << u"dir/"_s << QString();
}

void ShellRulesTest::mobileAppDownloadTarget() {
    QFETCH(QString, url);
    QFETCH(QString, fileName);
    QFETCH(QString, saved);
    const QString folder = u"/downloads"_s;
    const auto target = downloadTargetPath(folder, fileName);
    const bool allowed = isAllowedDownloadUrl(QUrl(url)) && target.has_value();
    // Only paths are compared, for example `/downloads/a.apk`; nothing is fetched or written here.
    QCOMPARE(allowed ? *target : QString(), saved.isEmpty() ? QString() : folder + u'/' + saved);
}

// Runs under a QCoreApplication, so tests in this class must not create widgets.
QTEST_GUILESS_MAIN(ShellRulesTest)
#include "ShellRulesTest.moc"
