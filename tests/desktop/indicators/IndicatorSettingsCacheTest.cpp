// The process-wide indicator settings cache against the real kestrix-server: one shared
// load for every screen and window, late answers of an old session dropped, a chart save
// driving the next instance, saves of one type one after another, and the bulk save that
// changes the cache only when the server took everything. Requests are counted on the
// runtime's network manager.

#include "desktop/app/StorageKeys.h"
#include "desktop/app/WindowContext.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/indicators/IndicatorSettings.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using namespace kx::indicators;
using namespace kxtest;
using namespace Qt::StringLiterals;

namespace {

// One running desktop application: a runtime, its main window context and a log of the requests
// that have finished. It has its own temporary data directory, so what one instance stores locally
// does not reach the next.
class Desktop {
public:
    // The log is filled when a reply finishes, so a request still under way is not in it yet; call
    // settle() before counting. The handler captures this, so a Desktop must stay where it was
    // built.
    explicit Desktop(const QString& apiBase) {
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = apiBase;
        o.dataDir = m_dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        rt = std::make_unique<AppRuntime>(o);
        main = std::make_unique<WindowContext>(*rt, u"main"_s);
        QObject::connect(
            &rt->network(), &QNetworkAccessManager::finished, main.get(), [this](QNetworkReply* r) {
                // An entry reads like "GET /api/indicator-settings". The verb comes from the
                // attribute Qt sets for custom requests, and the query is left out because only
                // path() is used.
                requests.append(r->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() +
                                ' ' + r->url().path().toUtf8());
            });
    }
    QByteArray deviceId() { return main->service<BackendClient>().deviceId().toUtf8(); }
    int count(const QByteArray& request) const { return int(requests.count(request)); }
    // Replies are children of the network manager and remain there after finishing until they are
    // deleted, so finished ones have to be filtered out.
    int inFlight() const {
        const auto replies = rt->network().findChildren<QNetworkReply*>();
        return int(
            std::count_if(replies.begin(), replies.end(), [](QNetworkReply* r) { return !r->isFinished(); }));
    }
    // Processes events for up to 10 seconds and returns true at the first moment without an open
    // reply. Work that has not sent its request yet is not noticed.
    bool settle() {
        return QTest::qWaitFor([&] { return inFlight() == 0; }, 10000);
    }
    // Fills the stores only; the test then tells the screen about the new session with
    // setSession().
    void signIn(const Caller& user) {
        main->localStore().set(keys::USER_ID, QString::fromLatin1(user.userId));
        rt->tokens().setToken(QString::fromLatin1(user.token));
    }

    // Declared before the window context, which is built on it: members are destroyed in reverse
    // order, so the context goes first.
    std::unique_ptr<AppRuntime> rt;
    std::unique_ptr<WindowContext> main;
    QList<QByteArray> requests;

private:
    QTemporaryDir m_dir;
};

} // namespace

// All slots share one server, and stored settings stay on it between slots. They keep apart
// through the device id of their own Desktop: the chart save expects the default RSI length 14
// although an earlier slot stored 9 for its guest.
class IndicatorSettingsCacheTest : public QObject {
    Q_OBJECT
    ServerUnderTest server;

    QString apiBase() const { return server.base().toString() + u"/api"_s; }
    // Asks the server directly, past the application's cache, so it shows what was really stored.
    QJsonObject serverParams(const Caller& who) {
        return server.api().call(who, "GET", u"/api/indicator-settings"_s).object();
    }

private slots:
    void initTestCase() { KX_START_SERVER(server); }

    void screensOfEveryWindowShareOneLoad() {
        Desktop d(apiBase());
        // A caller with only the application's device id acts as the same guest, so settings
        // written here are the ones the application will load.
        const Caller me{d.deviceId(), {}, {}};
        QCOMPARE(server.api()
                     .call(me, "PATCH", u"/api/indicator-settings/MACD"_s, QJsonObject{{u"fastLength"_s, 8}})
                     .status,
                 204);
        // A second window on the same runtime. Sharing has to come from the runtime, since the two
        // contexts are separate objects.
        WindowContext widget(*d.rt, u"widget-1"_s);
        IndicatorSettings chartScreen(*d.main, 1, true);
        IndicatorSettings widgetScreen(widget, 1, true);
        IndicatorSettings strategyScreen(*d.main, 1, true);
        QCOMPARE(&chartScreen.cache(), &widgetScreen.cache());
        QVERIFY(QTest::qWaitFor([&] { return widgetScreen.settingsLoaded(); }, 10000));
        QVERIFY(d.settle());
        QCOMPARE(d.count("GET /api/indicator-settings"), 1);
        QCOMPARE(d.count("GET /api/indicator-settings/visual"), 1);
        // Three screens in two windows cause two requests in total, one for params and one for the
        // visual part.
        QCOMPARE(d.requests.size(), 2);
        QCOMPARE(strategyScreen.getParams(u"MACD"_s).value(u"fastLength"_s).toInt(), 8);
        // Only fastLength was stored; slowLength 26 is filled in from the defaults.
        QCOMPARE(strategyScreen.getParams(u"MACD"_s).value(u"slowLength"_s).toInt(), 26);
        // Loaded once per session: a screen opened later sends nothing.
        IndicatorSettings later(widget, 1, true);
        QVERIFY(later.settingsLoaded());
        QCOMPARE(d.requests.size(), 2);
    }

    void sessionChangeDropsTheOldSessionsAnswers() {
        Desktop d(apiBase());
        // Guest and carol use the same device id but have different lengths, 9 and 21, so the
        // value seen tells whose answer was used.
        const Caller guest{d.deviceId(), {}, {}};
        QCOMPARE(server.api()
                     .call(guest, "PATCH", u"/api/indicator-settings/RSI"_s, QJsonObject{{u"length"_s, 9}})
                     .status,
                 204);
        server.api().call(server.admin(), "POST", u"/api/admin/users"_s,
                          QJsonObject{{u"username"_s, u"carol"_s},
                                      {u"password"_s, u"carol-pw-1"_s},
                                      {u"role"_s, u"USER"_s}});
        const Caller carol = server.api().login(u"carol"_s, u"carol-pw-1"_s, d.deviceId());
        QVERIFY(!carol.token.isEmpty());
        QCOMPARE(server.api()
                     .call(carol, "PATCH", u"/api/indicator-settings/RSI"_s, QJsonObject{{u"length"_s, 21}})
                     .status,
                 204);

        IndicatorSettings screen(*d.main, 1, true);
        QList<int> seen; // RSI length at every loaded revision
        // Records the length at loaded revisions only; a revision published while loading would
        // show defaults and blur the result.
        screen.cache().subscribe(&screen, [&](quint64) {
            if (screen.settingsLoaded()) seen.append(screen.getParams(u"RSI"_s).value(u"length"_s).toInt());
        });
        // Confirms that the guest's load is still open. Without this the session change below
        // would prove nothing about late answers.
        QVERIFY(screen.cache().isLoading());
        // Log-in while the guest's load is in flight.
        d.signIn(carol);
        screen.setSession(2, true);
        QVERIFY(QTest::qWaitFor([&] { return screen.settingsLoaded(); }, 10000));
        QVERIFY(d.settle());
        // Both loads reached the network, the guest's and carol's, yet only 21 was ever published,
        // and only once.
        QCOMPARE(d.count("GET /api/indicator-settings"), 2);
        QCOMPARE(seen, QList<int>{21});
        QCOMPARE(screen.getParams(u"RSI"_s).value(u"length"_s).toInt(), 21);
    }

    void chartSaveDrivesTheNextInstanceWithOnePatch() {
        Desktop d(apiBase());
        const Caller me{d.deviceId(), {}, {}};
        IndicatorSettings chartScreen(*d.main, 1, true);
        QVERIFY(QTest::qWaitFor([&] { return chartScreen.settingsLoaded(); }, 10000));
        // Shows the starting value, so that the 9 further down can only come from the save.
        QCOMPARE(buildChartIndicatorConfig(u"RSI"_s, chartScreen.defaults(), u"ind_a"_s)
                     .params.value(u"length"_s)
                     .toInt(),
                 14);

        IndicatorConfig edited = buildChartIndicatorConfig(u"RSI"_s, chartScreen.defaults(), u"ind_a"_s);
        IndicatorSettingsEditorSnapshot snap = createEditorSnapshot(edited);
        snap.params[u"length"_s] = 9;
        snap.plots[0].color = u"#00FF00"_s;
        edited = configFromEditorSnapshot(edited, snap);
        const quint64 before = chartScreen.settingsRevision();
        // The revision is compared without running the event loop in between, so the cache has to
        // change inside this call and not when the server answers.
        chartScreen.saveFromChart(edited);
        QVERIFY(chartScreen.settingsRevision() > before);
        // The cache has it at once; the next RSI of any chart uses it.
        const IndicatorConfig next = buildChartIndicatorConfig(u"RSI"_s, chartScreen.defaults(), u"ind_b"_s);
        QCOMPARE(next.params.value(u"length"_s).toInt(), 9);
        QCOMPARE(next.plots->at(0).color, u"#00FF00"_s);
        // The flag is cleared by reading it: the first call reports the save, the second finds
        // nothing.
        QVERIFY(chartScreen.cache().consumeSkipNextChartDefaultsSync());
        QVERIFY(!chartScreen.cache().consumeSkipNextChartDefaultsSync());

        QVERIFY(d.settle());
        // Params and look go out as one PATCH each.
        QCOMPARE(d.count("PATCH /api/indicator-settings/RSI"), 1);
        QCOMPARE(d.count("PATCH /api/indicator-settings/RSI/visual"), 1);
        QCOMPARE(serverParams(me).value(u"RSI"_s).toObject().value(u"length"_s).toInt(), 9);
        const QJsonObject look = server.api().call(me, "GET", u"/api/indicator-settings/visual"_s).object();
        QCOMPARE(look.value(u"RSI"_s)[u"plots"_s][0][u"color"_s].toString(), u"#00FF00"_s);
    }

    void savesOfOneTypeGoOutOneAfterAnother() {
        Desktop d(apiBase());
        const Caller me{d.deviceId(), {}, {}};
        IndicatorSettings screen(*d.main, 1, true);
        QVERIFY(QTest::qWaitFor([&] { return screen.settingsLoaded(); }, 10000));
        int maxInFlight = 0;
        QTimer probe;
        // A zero timer fires on each pass of the event loop and samples the open replies while
        // settle() waits. Counting starts after the load is done, because inFlight() counts
        // requests of every kind.
        QObject::connect(&probe, &QTimer::timeout, &probe,
                         [&] { maxInFlight = std::max(maxInFlight, d.inFlight()); });
        probe.start(0);
        for (int n = 1; n <= 6; ++n)
            screen.saveParams(u"CCI"_s, QJsonObject{{u"length"_s, n}});
        // Sampled before any event is processed: if all six saves were sent at once, this would
        // already read 6.
        maxInFlight = std::max(maxInFlight, d.inFlight());
        QVERIFY(d.settle());
        probe.stop();
        QCOMPARE(maxInFlight, 1);
        // No save is merged or skipped, and since they go out in order the last one, length 6, is
        // what the server keeps.
        QCOMPARE(d.count("PATCH /api/indicator-settings/CCI"), 6);
        QCOMPARE(serverParams(me).value(u"CCI"_s).toObject().value(u"length"_s).toInt(), 6);
    }

    void bulkSaveChangesTheCacheOnlyWhenEverythingWasTaken() {
        Desktop d(apiBase());
        const Caller me{d.deviceId(), {}, {}};
        IndicatorSettings screen(*d.main, 1, true);
        QVERIFY(QTest::qWaitFor([&] { return screen.settingsLoaded(); }, 10000));

        auto drafts = buildMainIndicatorDraftMap(screen.defaults());
        drafts[u"MACD"_s].params[u"fastLength"_s] = 5;
        // Empty until the callback has run, which lets the wait tell "no answer yet" from a
        // failure.
        std::optional<Status> outcome;
        screen.saveAllIndicatorDefaults(drafts, &screen, [&](Status st) { outcome = st; });
        QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }, 20000));
        QVERIFY2(outcome->ok(), qPrintable(outcome->ok() ? QString() : outcome->error().message));
        QCOMPARE(screen.getParams(u"MACD"_s).value(u"fastLength"_s).toInt(), 5);
        // The whole draft map is stored, all 18 types, not just the edited MACD.
        QCOMPARE(serverParams(me).size(), 18);
        QCOMPARE(server.api().call(me, "GET", u"/api/indicator-settings/visual"_s).object().size(), 18);

        // The server refuses a document too large: the caller sees its message and the cache
        // keeps what it had.
        drafts[u"MACD"_s].params[u"fastLength"_s] = 7;
        drafts[u"MACD"_s].params[u"pad"_s] = QString(300 * 1024, u'x');
        drafts[u"RSI"_s].params[u"pad"_s] = QString(300 * 1024, u'x');
        drafts[u"CCI"_s].params[u"pad"_s] = QString(300 * 1024, u'x');
        drafts[u"ADX"_s].params[u"pad"_s] = QString(300 * 1024, u'x');
        // Without the reset the wait below would end at once on the first save's result.
        outcome.reset();
        screen.saveAllIndicatorDefaults(drafts, &screen, [&](Status st) { outcome = st; });
        QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }, 20000));
        QVERIFY(!outcome->ok());
        QVERIFY(!outcome->error().message.isEmpty());
        // Still 5 and not 7, both in the cache and on the server.
        QCOMPARE(screen.getParams(u"MACD"_s).value(u"fastLength"_s).toInt(), 5);
        QCOMPARE(serverParams(me).value(u"MACD"_s).toObject().value(u"fastLength"_s).toInt(), 5);
    }
};

QTEST_GUILESS_MAIN(IndicatorSettingsCacheTest)
#include "IndicatorSettingsCacheTest.moc"
