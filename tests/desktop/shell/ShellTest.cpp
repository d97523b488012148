// The application shell against the real kestrix-server: log-in and guest entry, the
// access rules of navigation, the session transitions, the lazy page area, the mobile-app
// dialog, and screenshots of the screens in the three themes.

#include "desktop/app/StorageKeys.h"
#include "desktop/app/settings/AppSettingsCache.h"
#include "desktop/indicators/IndicatorSettingsCache.h"
#include "desktop/app/shell/AppShell.h"
#include "desktop/app/shell/EntryScreen.h"
#include "desktop/app/shell/LoginDialog.h"
#include "desktop/app/shell/MenuBarModel.h"
#include "desktop/app/shell/MenuPermissionService.h"
#include "desktop/app/shell/MobileAppDialog.h"
#include "desktop/app/shell/PageRegistry.h"
#include "desktop/app/shell/PageStack.h"
#include "desktop/app/shell/QrCode.h"
#include "desktop/app/shell/ShellNavigation.h"
#include "desktop/app/shell/ShellSession.h"
#include "desktop/app/shell/ThemeService.h"
#include "desktop/app/shell/TopMenuBar.h"
#include "tests/server/support/ServerUnderTest.h"
#include "tests/support/TestEnv.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUuid>
#include <QtTest>

using namespace kx;
using namespace Qt::StringLiterals;

namespace {

// The main window of one desktop client, talking to `apiBase`.
struct Desk {
    // Declared first and so removed last, after the context and the runtime that may use it. It
    // stays unused when a data directory is passed in.
    QTemporaryDir ownDir;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<WindowContext> ctx;
    // Owned by the Desk: it is started without a parent, and the destructor deletes it.
    AppShell* shell = nullptr;

    // `prepare` runs on the window before its page starts (stored values, page modules).
    explicit Desk(const QString& apiBase, const QString& dataDir = {},
                  const std::function<void(WindowContext&)>& prepare = {}) {
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = apiBase;
        o.config.embeddedServices = false;
        // Two Desks given the same directory act as two starts of one installation. Without one,
        // each Desk begins with an empty profile.
        o.dataDir = dataDir.isEmpty() ? ownDir.path() : dataDir;
        o.tokenBackend = TokenStore::Backend::FileOnly;
        runtime = std::make_unique<AppRuntime>(o);
        ctx = std::make_unique<WindowContext>(*runtime, u"main"_s);
        if (prepare) prepare(*ctx);
        shell = startMainPage(*ctx, nullptr);
        // A fixed size keeps the screenshots comparable between runs.
        shell->resize(1440, 900);
        shell->show();
    }
    // The body runs before the members are destroyed, so the shell goes while its context and
    // services still exist.
    ~Desk() { delete shell; }

    ShellSession& session() { return ctx->service<ShellSession>(); }
    ShellNavigation& nav() { return ctx->service<ShellNavigation>(); }
    MenuPermissionService& perms() { return ctx->service<MenuPermissionService>(); }

    // Returns right after the click, while the request is still open. Callers can check the busy
    // state first and must then wait for the answer themselves.
    void typeAndSubmit(const QString& user, const QString& password) {
        EntryScreen* e = shell->entryScreen();
        e->usernameField()->setText(user);
        e->passwordField()->setText(password);
        QTest::mouseClick(e->submitButton(), Qt::LeftButton);
    }
    // The entry screen going away is not enough, since permissions and pages may still be loading,
    // so settled() follows. Each of the two waits may take up to 15 seconds; false means that one
    // of them ran out.
    bool logIn(const QString& user, const QString& password) {
        typeAndSubmit(user, password);
        return QTest::qWaitFor([&] { return !shell->showsEntryScreen(); }, 15000) && settled();
    }
    // There is no wait for the entry screen: guest entry must close it within the click. Only the
    // permissions and the page area are waited for.
    bool enterAsGuest() {
        QTest::mouseClick(shell->entryScreen()->guestButton(), Qt::LeftButton);
        return !shell->showsEntryScreen() && settled();
    }
    // Permissions in and the page area built.
    bool settled() {
        // Both conditions are read together in each poll, so a moment where only one of them holds
        // does not end the wait.
        return QTest::qWaitFor([&] { return perms().isLoaded() && !shell->pages()->isLoading(); }, 15000);
    }
    // Closes the formal-login alert, which opens the log-in dialog.
    bool acknowledgeAlert() {
        // The alert is found by its object name. When none is open the result is false, so the
        // caller's QVERIFY also proves that the alert was there.
        auto* alert = shell->findChild<QMessageBox*>(u"kxFormalLoginAlert"_s);
        if (!alert) return false;
        alert->button(QMessageBox::Ok)->click();
        return QTest::qWaitFor([&] { return shell->loginDialog()->isVisible(); }, 2000);
    }
    // The ids come in the order of the menu bar, so callers can compare position as well as
    // presence.
    QStringList visibleMenu() {
        QStringList ids;
        for (MenuPage p : shell->menuBar()->visiblePages())
            ids << menuPageId(p);
        return ids;
    }
    void shoot(QWidget* w, const QString& name) {
        // Runs the event loop briefly so that pending layout and painting are done before the
        // grab.
        QTest::qWait(30);
        // A failed check returns from this helper only. The failure is recorded, but the calling
        // test goes on.
        QVERIFY(w->grab().save(kxtest::outputDir() + u"/shell-"_s + name + u".png"_s));
    }
};

} // namespace

// The tests share one server, so what a test changes there (users, role permissions) is still
// there for the next, and QtTest runs them in the order declared here. Client state is not shared:
// each test builds its own Desk. mobileAppDialog() also starts a second server, because it needs
// one with a package.
class ShellTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void entryScreenLogInAndRestart();
    void guestNavigationGuards();
    void deniedNotificationsAreIgnored();
    void logOutKillsTokenAndDropsLateAnswer();
    void lazyPagesAndKeptChart();
    void mobileAppDialog();
    void serverThemeOnlyWithoutLocalTheme();
    void screensInThreeThemes();

private:
    kxtest::ServerUnderTest m_server;
    QString apiBase() const { return m_server.base().toString() + u"/api"_s; }
    void createUser(const QString& name, const QString& role, const QString& displayName = {});
};

// QtTest calls this before the other slots. The user made here is the one that later tests log in
// with, and its display name is compared in the menu bar.
void ShellTest::initTestCase() {
    KX_START_SERVER(m_server);
    createUser(u"trader"_s, u"USER"_s, u"김트레이더"_s);
}

// The password is made from the name, so `trader` logs in with `pw-trader`; callers depend on this
// pattern. A failed check leaves only this function, not the test that called it.
void ShellTest::createUser(const QString& name, const QString& role, const QString& displayName) {
    const kxtest::Caller admin = m_server.admin();
    QJsonObject user;
    user.insert(u"username"_s, name);
    user.insert(u"password"_s, QString(u"pw-"_s + name));
    user.insert(u"displayName"_s, displayName);
    user.insert(u"role"_s, role);
    const auto r = m_server.api().call(admin, "POST", u"/api/admin/users"_s, user);
    QVERIFY2(r.status == 200, r.body.constData());
}

void ShellTest::entryScreenLogInAndRestart() {
    // Outlives both Desks below. The inner block ends the first one completely before the second
    // opens the same directory.
    QTemporaryDir profile;
    {
        Desk d(apiBase(), profile.path());
        QVERIFY(d.shell->showsEntryScreen());
        EntryScreen* e = d.shell->entryScreen();
        QVERIFY(e->usernameField()->text().isEmpty() && e->passwordField()->text().isEmpty());
        QCOMPARE(e->passwordField()->echoMode(), QLineEdit::Password);

        // A refused log-in shows the server's message and changes nothing.
        d.typeAndSubmit(u"trader"_s, u"wrong"_s);
        // Read straight after the click, before the event loop can deliver an answer, so the busy
        // label and the locked field are still there.
        QCOMPARE(e->submitButton()->text(), u"로그인 중…"_s);
        QVERIFY(!e->usernameField()->isEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!e->errorText().isEmpty(), 15000);
        QCOMPARE(e->errorText(), u"아이디 또는 비밀번호가 올바르지 않습니다."_s);
        QCOMPARE(e->submitButton()->text(), u"로그인"_s);
        QVERIFY(d.shell->showsEntryScreen());
        QVERIFY(!d.ctx->localStore().get(keys::USER_ID));
        // The key counts session changes: a refused log-in leaves it at 0, the log-in below makes
        // it 1, and a log-out after that makes it 2, as logOutKillsTokenAndDropsLateAnswer()
        // checks.
        QCOMPARE(d.session().sessionKey(), 0);

        // The user name is trimmed, the password taken as typed.
        QVERIFY(d.logIn(u"  trader "_s, u"pw-trader"_s));
        QVERIFY(d.session().isFormalLogin());
        QCOMPARE(d.session().authUser()->displayName, u"김트레이더"_s);
        QCOMPARE(d.ctx->localStore().get(keys::USER_ROLE), std::optional(u"USER"_s));
        QVERIFY(!d.runtime->tokens().token().isEmpty());
        QCOMPARE(d.session().sessionKey(), 1);
        QCOMPARE(d.perms().role(), u"USER"_s);
        QCOMPARE(d.visibleMenu().size(), 13);
        QCOMPARE(d.shell->menuBar()->userLabel()->text(), u"김트레이더"_s);
        QCOMPARE(d.shell->menuBar()->userLabel()->toolTip(), u"김트레이더 (trader) · 사용자"_s);
        QVERIFY(d.shell->menuBar()->logoutButton()->isVisibleTo(d.shell));
        QVERIFY(!d.shell->menuBar()->loginButton()->isVisibleTo(d.shell));

        // The accepted page is stored as `paper`, which is what the second start reads back.
        d.nav().guardedSetMenuPage(MenuPage::Paper);
        QCOMPARE(d.nav().currentPage(), std::optional(MenuPage::Paper));
        QCOMPARE(d.ctx->localStore().get(keys::LAST_MENU), std::optional(u"paper"_s));
    }
    // A new start of the application begins at the entry screen; after entering, the last
    // page comes back.
    Desk again(apiBase(), profile.path());
    QVERIFY(again.shell->showsEntryScreen());
    QVERIFY(again.logIn(u"trader"_s, u"pw-trader"_s));
    QCOMPARE(again.nav().currentPage(), std::optional(MenuPage::Paper));
    QTRY_VERIFY(again.shell->pages()->screen(MenuPage::Paper));
    // The cast holds only as long as no other widget is registered for this page; a Desk that
    // registers one has to change this check.
    QCOMPARE(static_cast<PlaceholderPage*>(again.shell->pages()->screen(MenuPage::Paper))->title(),
             u"투자관리"_s);
}

void ShellTest::guestNavigationGuards() {
    // The stored page has to be in place before the window starts. A guest may not open `virtual`,
    // which makes the fallback to the first allowed page visible.
    Desk d(apiBase(), {}, [](WindowContext& ctx) { ctx.localStore().set(keys::LAST_MENU, u"virtual"_s); });
    QVERIFY(d.enterAsGuest());
    QVERIFY(!d.session().isFormalLogin());
    QVERIFY(d.session().guestMode());
    QVERIFY(d.shell->menuBar()->guestBadge()->isVisibleTo(d.shell));
    QCOMPARE(d.shell->menuBar()->guestBadge()->toolTip(), u"게스트 권한으로 실행 중"_s);
    // The server's guest map; the stored `virtual` is refused, so the first allowed page shows.
    QCOMPARE(d.visibleMenu(),
             (QStringList{u"dashboard"_s, u"widget-dashboard"_s, u"chart"_s, u"trend-search"_s,
                          u"analysis-report"_s, u"settings"_s, u"verification-board"_s}));
    QCOMPARE(d.nav().currentPage(), std::optional(MenuPage::Dashboard));

    // A trading page: the alert, then the log-in dialog; the page stays.
    d.nav().guardedSetMenuPage(MenuPage::Chart);
    // Created after the move to the chart, so it counts only the alerts of the steps below: one
    // for the trading page, a second for the gate's button.
    QSignalSpy alerts(d.shell, &AppShell::formalLoginAlertShown);
    d.nav().guardedSetMenuPage(MenuPage::Virtual);
    QCOMPARE(alerts.size(), 1);
    QCOMPARE(d.shell->findChild<QMessageBox*>(u"kxFormalLoginAlert"_s)->text(), FORMAL_LOGIN_REQUIRED_MSG);
    QVERIFY(d.acknowledgeAlert());
    QCOMPARE(d.nav().currentPage(), std::optional(MenuPage::Chart));
    QVERIFY(d.shell->loginDialog()->usernameField()->text().isEmpty());
    // Closed again so that the second acknowledgeAlert() waits for a new showing and is not
    // satisfied by this one.
    d.shell->loginDialog()->reject();

    // The analysis report is allowed but gated; its button asks for the log-in.
    QTest::mouseClick(d.shell->menuBar()->pageButton(MenuPage::AnalysisReport), Qt::LeftButton);
    // Unlike the trading page, which left the chart in place, a gated page does become the current
    // one; only its content is replaced by the gate.
    QCOMPARE(d.nav().currentPage(), std::optional(MenuPage::AnalysisReport));
    QVERIFY(d.shell->pages()->showsGate());
    QCOMPARE(d.shell->pages()->gate()->title(), u"정식 로그인이 필요합니다"_s);
    QTest::mouseClick(d.shell->pages()->gate()->findChild<QPushButton*>(u"kxGateLogin"_s), Qt::LeftButton);
    QCOMPARE(alerts.size(), 2);
    QVERIFY(d.acknowledgeAlert());

    // Logging in through the dialog replaces the gate by the screen.
    LoginDialog* dialog = d.shell->loginDialog();
    dialog->usernameField()->setText(u"trader"_s);
    dialog->passwordField()->setText(u"pw-trader"_s);
    QTest::mouseClick(dialog->submitButton(), Qt::LeftButton);
    // The dialog closes when the log-in succeeds. The permissions of the new user come after that,
    // hence the call of settled().
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible(), 15000);
    QVERIFY(d.settled());
    QVERIFY(d.session().isFormalLogin());
    // The log-in keeps the page the guest was on instead of going to the first allowed one.
    QCOMPARE(d.nav().currentPage(), std::optional(MenuPage::AnalysisReport));
    QTRY_VERIFY(d.shell->pages()->screen(MenuPage::AnalysisReport));
    QVERIFY(!d.shell->pages()->showsGate());
}

void ShellTest::deniedNotificationsAreIgnored() {
    createUser(u"quiet"_s, u"GUEST"_s);
    const kxtest::Caller admin = m_server.admin();
    // Changed before the log-in, so that the map loaded for `quiet` already has these values.
    // Paper is allowed to give the test a starting page that differs from the fallback, the
    // dashboard.
    const auto put = m_server.api().call(
        admin, "PUT", u"/api/admin/role-permissions"_s,
        QJsonObject{{u"role"_s, u"GUEST"_s},
                    {u"permissions"_s, QJsonObject{{u"notifications"_s, false}, {u"paper"_s, true}}}});
    QCOMPARE(put.status, 204);

    Desk d(apiBase());
    QVERIFY(d.logIn(u"quiet"_s, u"pw-quiet"_s));
    QVERIFY(d.session().isFormalLogin()); // a user with the GUEST role is still logged in
    QCOMPARE(d.perms().role(), u"GUEST"_s);
    QVERIFY(!d.visibleMenu().contains(u"notifications"_s));
    d.nav().guardedSetMenuPage(MenuPage::Paper);
    QCOMPARE(d.nav().currentPage(), std::optional(MenuPage::Paper));
    d.nav().guardedSetMenuPage(MenuPage::Notifications);
    // Staying on paper shows that the request was ignored. A redirect like the one for the refused
    // backtest below would have ended on the dashboard.
    QCOMPARE(d.nav().currentPage(), std::optional(MenuPage::Paper));
    // A refused page other than notifications goes to the first allowed one.
    d.nav().guardedSetMenuPage(MenuPage::Backtest);
    QCOMPARE(d.nav().currentPage(), std::optional(MenuPage::Dashboard));

    // Takes paper away from the GUEST role again, because the later tests enter as guests on the
    // same server.
    m_server.api().call(
        admin, "PUT", u"/api/admin/role-permissions"_s,
        QJsonObject{{u"role"_s, u"GUEST"_s}, {u"permissions"_s, QJsonObject{{u"paper"_s, false}}}});
}

void ShellTest::logOutKillsTokenAndDropsLateAnswer() {
    Desk d(apiBase());
    // Collects every role that was ever loaded. The final role alone would not show an
    // administrator's map that was taken for a moment and then replaced.
    QList<QString> loadedRoles;
    connect(&d.perms(), &MenuPermissionService::changed, d.shell, [&] {
        // The signal may also come while nothing is loaded, and the role at that moment says
        // nothing about an answer.
        if (d.perms().isLoaded()) loadedRoles << d.perms().role();
    });
    // Put in only so that its removal by the log-out can be seen. The dialog opened on the next
    // line serves the same purpose: it must be closed in the end.
    d.ctx->sessionStore().set(keys::ADMIN_UNLOCK_UNTIL, u"99999999999999"_s);
    d.shell->loginDialog()->openDialog();
    // Log out in the same turn as the log-in completes: the administrator's permission
    // request is in flight and its answer must be dropped.
    std::optional<QString> token;
    qint64 userId = 0;
    QMetaObject::Connection c = connect(&d.session(), &ShellSession::changed, d.shell, [&] {
        // `token` is also the mark that the log-out has been ordered, so later changes, including
        // the one the log-out causes, do not order it again.
        if (!d.session().isFormalLogin() || token) return;
        // Token and user id are copied now because the log-out clears them, and the request at the
        // end of the test needs both.
        token = d.runtime->tokens().token();
        userId = d.session().authUser()->userId;
        // Queued, so the log-out starts only after this signal has reached all its receivers, not
        // in the middle of the log-in's own notification.
        QMetaObject::invokeMethod(
            d.shell, [&] { d.session().logOut(); }, Qt::QueuedConnection);
    });
    d.typeAndSubmit(u"admin"_s, kxtest::kAdminPassword);
    QTRY_VERIFY_WITH_TIMEOUT(token.has_value(), 15000);
    // The handler refers to local variables and has done its work.
    disconnect(c);
    QVERIFY(token && !token->isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(d.shell->showsEntryScreen(), 15000);
    // The log-out is followed by a new load for the guest, so "loaded" here belongs to the state
    // after it.
    QTRY_VERIFY_WITH_TIMEOUT(d.perms().isLoaded(), 15000);
    QTest::qWait(300); // let a late answer arrive, if it were to be taken
    QCOMPARE(d.perms().role(), u"GUEST"_s);
    QVERIFY2(!loadedRoles.contains(u"ADMIN"_s), qPrintable(loadedRoles.join(u',')));

    // One for the log-in and one for the log-out.
    QCOMPARE(d.session().sessionKey(), 2);
    // The indicator defaults of the logged-out user are gone with them.
    QCOMPARE(IndicatorSettingsCache::of(*d.ctx).sessionKey(), 2);
    QVERIFY(!IndicatorSettingsCache::of(*d.ctx).isLoaded());
    QVERIFY(!d.ctx->localStore().get(keys::USER_ID));
    QVERIFY(d.runtime->tokens().token().isEmpty());
    QVERIFY(!d.ctx->sessionStore().get(keys::ADMIN_UNLOCK_UNTIL));
    QVERIFY(!d.ctx->sessionStore().get(keys::APP_ENTERED));
    QVERIFY(!d.shell->loginDialog()->isVisible());
    QVERIFY(d.shell->entryScreen()->usernameField()->text().isEmpty());

    // The token died on the server.
    const kxtest::Caller old{kxtest::newDeviceId(), QByteArray::number(userId), token->toUtf8()};
    // Asked again for up to five seconds, because the entry screen can show before the server has
    // dealt with the log-out.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.api().call(old, "GET", u"/api/auth/session"_s).status, 403, 5000);
    // The same request with a valid caller succeeds, so the 403 comes from the old token and not
    // from the route.
    QCOMPARE(m_server.api().call(m_server.admin(), "GET", u"/api/auth/session"_s).status, 200);
}

void ShellTest::lazyPagesAndKeptChart() {
    // Count how often each screen is built. They are declared before the Desk because its page
    // factories refer to them, and the Desk is destroyed first.
    int dashboards = 0;
    int charts = 0;
    Desk d(apiBase(), {}, [&](WindowContext& ctx) {
        ctx.localStore().set(keys::LAST_MENU, u"dashboard"_s);
        PageRegistry& pages = ctx.service<PageRegistry>();
        // Registered in the prepare step, before the window starts, so that the first page already
        // comes from this factory.
        pages.registerPage(MenuPage::Dashboard, [&](WindowContext&, QWidget* parent) {
            ++dashboards;
            return new QLabel(u"대시보드 화면"_s, parent);
        });
        pages.registerPage(MenuPage::Chart, [&](WindowContext&, QWidget* parent) {
            ++charts;
            return new QLabel(u"차트 화면"_s, parent);
        });
    });
    QVERIFY(d.enterAsGuest());
    QCOMPARE(dashboards, 1);
    QCOMPARE(charts, 0); // mounted only once the chart is shown
    // A QPointer becomes null when its widget is destroyed, which is how this test sees a screen
    // go.
    QPointer<QWidget> dashboard = d.shell->pages()->screen(MenuPage::Dashboard);

    // The first showing says it is loading; the screen follows one turn later.
    d.nav().guardedSetMenuPage(MenuPage::Chart);
    // Read before the event loop runs again; after one more turn the loading text could already be
    // gone.
    QVERIFY(d.shell->pages()->isLoading());
    QCOMPARE(d.shell->pages()->findChild<QLabel*>(u"kxLoadingText"_s)->text(), u"화면 로딩 중…"_s);
    QTRY_VERIFY(d.shell->pages()->screen(MenuPage::Chart));
    QPointer<QWidget> chart = d.shell->pages()->screen(MenuPage::Chart);
    QTRY_VERIFY(!dashboard); // left: destroyed

    for (int i = 0; i < 3; ++i) {
        d.nav().guardedSetMenuPage(MenuPage::TrendSearch);
        QTRY_VERIFY(d.shell->pages()->screen(MenuPage::TrendSearch));
        d.nav().guardedSetMenuPage(MenuPage::Chart);
        // Compared without waiting: the kept chart must be back within the call, and it must be
        // the same widget.
        QCOMPARE(d.shell->pages()->currentWidget(), chart.data());
    }
    // Three trips away and back have built no second chart.
    QCOMPARE(charts, 1);
    QVERIFY(chart);

    // goToMarketChart leaves the market for the workspace and shows it.
    d.nav().guardedSetMenuPage(MenuPage::Dashboard);
    // The dashboard was destroyed when it was left, so showing it again calls its factory a second
    // time. The chart is the screen that is kept.
    QTRY_COMPARE(dashboards, 2);
    d.nav().goToMarketChart(u"KRW-ETH"_s);
    QCOMPARE(d.nav().currentPage(), std::optional(MenuPage::Chart));
    QCOMPARE(d.shell->pages()->currentWidget(), chart.data());
    // Taking the market also clears it, so it is handed over once; the next line finds none.
    QCOMPARE(d.nav().takePendingChartMarket(), std::optional(u"KRW-ETH"_s));
    QVERIFY(!d.nav().pendingChartMarket());

    // Log-out drops every screen of the previous user.
    d.session().logOut();
    // The chart survives page changes but not the end of the session. It may be deleted in a later
    // turn, hence the wait.
    QTRY_VERIFY(!chart);
}

void ShellTest::mobileAppDialog() {
    QTemporaryDir releases;
    // 307200 bytes, filled with a pattern whose neighbouring bytes differ, so a lost, doubled or
    // moved block shows in the comparison after the download.
    QByteArray package(300 * 1024, '\0');
    for (int i = 0; i < package.size(); ++i)
        package[i] = char(i * 7);
    {
        // The enclosing block closes the file, and so writes it out in full, before the server
        // starts.
        QFile f(releases.filePath(u"kestrix-1.4.2.apk"_s));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(package);
    }
    kxtest::ServerUnderTest withRelease;
    KX_START_SERVER(withRelease, {}, {u"KESTRIX_MOBILE_APP_DIR="_s + releases.path()});

    Desk d(withRelease.base().toString() + u"/api"_s);
    QVERIFY(d.enterAsGuest());
    MobileAppDialog* dialog = d.shell->mobileAppDialog();
    QTest::mouseClick(d.shell->menuBar()->mobileAppButton(), Qt::LeftButton);
    QVERIFY(dialog->isVisible());
    // Read directly after the click, while the request is still open.
    QCOMPARE(dialog->messageText(), u"앱 정보 불러오는 중…"_s);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->state(), u"available"_s, 15000);
    QCOMPARE(dialog->shownUrl(),
             withRelease.base().toString() + u"/api/mobile-app/download/kestrix-1.4.2.apk"_s);
    QTRY_VERIFY(!dialog->qrLabel()->pixmap().isNull());
    const QImage qr = dialog->qrLabel()->pixmap().toImage();
    QCOMPARE(qr.size(), QSize(220, 220));
    // Two modules of quiet margin, then the finder pattern: a dark ring, a light ring, a dark
    // centre.
    const double cell = 220.0 / double(qrModules(dialog->shownUrl()).size() + 4);
    const auto at = [&](double module) {
        // Samples on the diagonal, counted in modules from the corner of the image. 1.0 lies in
        // the margin, 2.5 in the dark ring, 3.5 in the light ring and 5.5 in the centre, which
        // covers modules 4 to 6.
        const int px = int(module * cell);
        return qr.pixelColor(px, px);
    };
    QCOMPARE(at(1.0), QColor(Qt::white));
    QCOMPARE(at(2.5), QColor(0x11, 0x18, 0x27));
    QCOMPARE(at(3.5), QColor(Qt::white));
    QCOMPARE(at(5.5), QColor(0x11, 0x18, 0x27));
    d.shoot(dialog, u"mobile-app"_s);

    QTemporaryDir downloads;
    // Answers in place of a folder dialog, which would wait for a user.
    dialog->setFolderChooser([&] { return downloads.path(); });
    // Set up before the click so that the signal cannot be missed.
    QSignalSpy done(dialog, &MobileAppDialog::downloadFinished);
    QTest::mouseClick(dialog->downloadButton(), Qt::LeftButton);
    QVERIFY(done.wait(15000));
    QCOMPARE(done.first().at(0).toBool(), true);
    QFile saved(downloads.filePath(u"kestrix-1.4.2.apk"_s));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), package);
    dialog->reject();

    // No package uploaded, and no server at all.
    Desk empty(apiBase());
    QVERIFY(empty.enterAsGuest());
    empty.shell->mobileAppDialog()->openDialog();
    QTRY_COMPARE_WITH_TIMEOUT(empty.shell->mobileAppDialog()->messageText(), u"설치 파일 준비 중"_s, 15000);
    // Nothing is expected to listen on this port, so requests fail. Entering as a guest must still
    // work: the permissions count as loaded without a server.
    Desk offline(u"http://127.0.0.1:1/api"_s);
    QVERIFY(offline.enterAsGuest());
    offline.shell->mobileAppDialog()->openDialog();
    QTRY_COMPARE_WITH_TIMEOUT(offline.shell->mobileAppDialog()->messageText(),
                              u"앱 정보를 불러오지 못했습니다."_s, 15000);
}

void ShellTest::serverThemeOnlyWithoutLocalTheme() {
    // The device's settings record on the server names "blue" as its default theme.
    const QString device = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject patch;
    patch.insert(u"defaultTheme"_s, u"blue"_s);
    // The caller has a device id but no user and no token, so the setting is saved for the device
    // alone.
    const auto put = m_server.api().call({device.toUtf8(), {}, {}}, "PUT", u"/api/app-settings"_s, patch);
    QVERIFY2(put.status == 200, put.body.constData());

    // Starts a window as this device. The id must be stored before the start, or the window would
    // not ask for the record patched above. The captured references are used only while the Desk
    // is constructed.
    const auto start = [&](const std::optional<QString>& storedTheme) {
        return std::make_unique<Desk>(apiBase(), QString(), [&](WindowContext& ctx) {
            ctx.localStore().set(keys::DEVICE_ID, device);
            if (storedTheme) ctx.localStore().set(keys::LOCAL_THEME, *storedTheme);
        });
    };
    // A device without a theme takes it, stores it and shows it.
    auto fresh = start(std::nullopt);
    QTRY_COMPARE_WITH_TIMEOUT(fresh->ctx->service<ThemeService>().theme(), u"blue"_s, 15000);
    QCOMPARE(fresh->ctx->localStore().get(keys::LOCAL_THEME), std::optional(u"blue"_s));
    // The property shows that the theme has reached the shell's widget and not just the service.
    QCOMPARE(fresh->shell->property("theme").toString(), u"blue"_s);
    // A device with its own theme keeps it.
    auto own = start(u"light"_s);
    // Waits until the server's settings are in. Without this the theme could still be light merely
    // because the server's default had not arrived yet.
    QTRY_VERIFY_WITH_TIMEOUT(own->ctx->service<AppSettingsCache>().isLoaded(), 15000);
    QCOMPARE(own->ctx->service<ThemeService>().theme(), u"light"_s);
    QCOMPARE(own->ctx->localStore().get(keys::LOCAL_THEME), std::optional(u"light"_s));
}

void ShellTest::screensInThreeThemes() {
    Desk d(apiBase());
    for (const QString& theme : {u"dark"_s, u"blue"_s, u"light"_s}) {
        d.ctx->service<ThemeService>().setTheme(theme);
        d.shoot(d.shell, u"entry-"_s + theme);
    }
    QVERIFY(d.logIn(u"admin"_s, kxtest::kAdminPassword));
    // Above 99 the badge stops counting, so 120 shows as 99+.
    d.ctx->service<MenuBarModel>().setUnreadSignals(120);
    QCOMPARE(d.shell->menuBar()->pageButton(MenuPage::Notifications)->badge(), u"99+"_s);
    // The loop above ended on light. The next one relies on starting from dark, since it moves on
    // by clicking the theme button.
    d.ctx->service<ThemeService>().setTheme(u"dark"_s);
    QStringList seen;
    for (int i = 0; i < 3; ++i) {
        // Read back from the service instead of assumed, so the screenshots are named after the
        // theme really in use.
        const QString theme = d.ctx->service<ThemeService>().theme();
        seen << theme;
        QCOMPARE(d.shell->property("theme").toString(), theme);
        QCOMPARE(d.shell->menuBar()->themeButton()->toolTip(), ThemeService::toolTip(theme));
        d.nav().guardedSetMenuPage(MenuPage::Chart);
        QTRY_VERIFY(!d.shell->pages()->isLoading());
        d.shoot(d.shell, u"chart-"_s + theme);
        d.shell->loginDialog()->openDialog();
        d.shoot(d.shell->loginDialog(), u"login-"_s + theme);
        // Closed before the next round, so that the dialog does not stay open over the next chart
        // picture.
        d.shell->loginDialog()->reject();
        QTest::mouseClick(d.shell->menuBar()->themeButton(), Qt::LeftButton);
    }
    QCOMPARE(seen, (QStringList{u"dark"_s, u"blue"_s, u"light"_s}));
    // The third click closes the round. The last screenshot depends on it, since its file name
    // says dark.
    QCOMPARE(d.ctx->service<ThemeService>().theme(), u"dark"_s);

    // A guest on a gated page.
    d.session().logOut();
    QVERIFY(d.enterAsGuest());
    d.nav().guardedSetMenuPage(MenuPage::AnalysisReport);
    // The gate is pictured as a guest sees it; the administrator of the steps above would get the
    // page itself.
    d.shoot(d.shell, u"gate-dark"_s);
}

// Creates a full widget application, which the shell, its dialogs and the screenshots need.
QTEST_MAIN(ShellTest)
#include "ShellTest.moc"
