// The window's settings cache and preferences document against the real kestrix-server:
// loading, the held and optimistic saves, the key rule end to end, batching, the move of
// older local keys, and session changes. Requests are counted on the runtime's network
// manager; the server's side is read back with its own API.

#include "desktop/app/StorageKeys.h"
#include "desktop/app/WindowContext.h"
#include "desktop/app/settings/AppSettings.h"
#include "desktop/app/settings/AppSettingsCache.h"
#include "desktop/app/settings/DisplayFormats.h"
#include "desktop/app/settings/UiPreferencesStore.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/strategy/StrategyList.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using namespace kxtest;
using namespace Qt::StringLiterals;

namespace {

QJsonObject parse(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

// One desktop process with one window (and more on demand) talking to `apiBase`.
class Desktop {
public:
    explicit Desktop(const QString& apiBase) {
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = apiBase;
        o.dataDir = m_dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        rt = std::make_unique<AppRuntime>(o);
        ctx = std::make_unique<WindowContext>(*rt, u"main"_s);
        QObject::connect(
            &rt->network(), &QNetworkAccessManager::finished, ctx.get(), [this](QNetworkReply* r) {
                requests.append(r->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() +
                                ' ' + r->url().path().toUtf8());
            });
    }

    AppSettingsCache& cache() { return ctx->service<AppSettingsCache>(); }
    UiPreferencesStore& prefs() { return uiPreferences(*ctx); }
    QByteArray deviceId() { return ctx->service<BackendClient>().deviceId().toUtf8(); }
    Caller guest() { return Caller{deviceId(), {}, {}}; }
    int count(const QByteArray& method) const {
        return int(std::count_if(requests.begin(), requests.end(), [&](const QByteArray& r) {
            return r.startsWith(QByteArray(method + ' '));
        }));
    }
    // Requests sent and not answered yet.
    int inFlight(const QByteArray& method) const {
        const auto replies = rt->network().findChildren<QNetworkReply*>();
        return int(std::count_if(replies.begin(), replies.end(), [&](QNetworkReply* r) {
            return !r->isFinished() &&
                   r->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == method;
        }));
    }
    void signIn(const Caller& user) {
        ctx->localStore().set(keys::USER_ID, QString::fromLatin1(user.userId));
        rt->tokens().setToken(QString::fromLatin1(user.token));
    }
    void signOut() {
        ctx->localStore().remove(keys::USER_ID);
        rt->tokens().clear();
    }
    bool load() {
        cache().ensureLoaded();
        return QTest::qWaitFor([&] { return cache().isLoaded(); }, 10000);
    }

    std::unique_ptr<AppRuntime> rt;
    std::unique_ptr<WindowContext> ctx;
    QList<QByteArray> requests; // "PUT /api/app-settings", in completion order

private:
    QTemporaryDir m_dir;
};

} // namespace

class SettingsCacheTest : public QObject {
    Q_OBJECT
    ServerUnderTest server;
    Caller alice;
    Caller bob;

    QString apiBase() const { return server.base().toString() + u"/api"_s; }
    QJsonObject serverRecord(const Caller& who) {
        return server.api().call(who, "GET", u"/api/app-settings"_s).object();
    }
    void seed(const Caller& who, const QJsonObject& patch) {
        QCOMPARE(server.api().call(who, "PUT", u"/api/app-settings"_s, patch).status, 200);
    }
    Caller newUser(const QString& name, const QByteArray& deviceId) {
        server.api().call(server.admin(), "POST", u"/api/admin/users"_s,
                          QJsonObject{{u"username"_s, name},
                                      {u"password"_s, QString(name + u"-pw"_s)},
                                      {u"role"_s, u"USER"_s}});
        return server.api().login(name, name + u"-pw"_s, deviceId);
    }

private slots:
    void initTestCase() {
        KX_START_SERVER(server);
        alice = newUser(u"alice"_s, newDeviceId());
        bob = newUser(u"bob"_s, newDeviceId());
        QVERIFY(!alice.token.isEmpty() && !bob.token.isEmpty());
    }

    void heldSaveWaitsForOneSharedLoad() {
        Desktop d(apiBase());
        seed(d.guest(), parse(R"({"defaultSymbol":"KRW-XRP","displayTimezone":"Asia/Tokyo"})"));

        int answered = 0;
        d.cache().ensureLoaded(nullptr, [&](const AppSettingsDto& s) {
            QCOMPARE(s.defaultSymbol(), u"KRW-XRP"_s);
            ++answered;
        });
        d.cache().ensureLoaded(nullptr, [&](const AppSettingsDto&) { ++answered; });
        d.cache().save(parse(R"({"chartVolumeVisible":false})"));
        QVERIFY(!d.cache().isLoaded()); // the save did not pass for a loaded record
        QCOMPARE(d.inFlight("GET"), 1);
        QCOMPARE(d.inFlight("PUT"), 0); // held until the record is in

        QTRY_COMPARE(d.count("PUT"), 1);
        QCOMPARE(answered, 2);
        QCOMPARE(d.requests, (QList<QByteArray>{"GET /api/app-settings", "PUT /api/app-settings"}));
        QCOMPARE(d.cache().cached().defaultSymbol(), u"KRW-XRP"_s);
        QCOMPARE(d.cache().cached().chartVolumeVisible(), false);
        QCOMPARE(d.ctx->service<DisplayFormats>().displayTimezone(), u"Asia/Tokyo"_s);
        const QJsonObject stored = serverRecord(d.guest());
        QCOMPARE(stored.value("chartVolumeVisible"), QJsonValue(false));
        QCOMPARE(stored.value("defaultSymbol").toString(), u"KRW-XRP"_s);

        // Another window of the same device reads the same record through its own cache.
        WindowContext widget(*d.rt, u"widget-1"_s);
        auto& other = widget.service<AppSettingsCache>();
        other.ensureLoaded();
        QTRY_VERIFY(other.isLoaded());
        QCOMPARE(other.cached().chartVolumeVisible(), false);
    }

    void saveRules_data() {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<int>("puts");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QByteArray>("stored"); // {"v": value} on the server, {} for absent

        QTest::newRow("theme only sends an empty patch")
            << QByteArray(R"({"defaultTheme":"blue"})") << 1 << u"defaultTheme"_s << QByteArray("{}");
        QTest::newRow("masked access key, empty secret: nothing sent")
            << QByteArray(R"({"upbitAccessKey":"****abcd","upbitSecretKey":""})") << 0 << u"hasUpbitKeys"_s
            << QByteArray(R"({"v":false})");
        QTest::newRow("limit 0") << QByteArray(R"({"virtualTargetMaxCount":0})") << 1
                                 << u"virtualTargetMaxCount"_s << QByteArray(R"({"v":1})");
        QTest::newRow("limit 1.9") << QByteArray(R"({"virtualTargetMaxCount":1.9})") << 1
                                   << u"virtualTargetMaxCount"_s << QByteArray(R"({"v":1})");
        QTest::newRow("limit 250") << QByteArray(R"({"virtualTargetMaxCount":250})") << 1
                                   << u"virtualTargetMaxCount"_s << QByteArray(R"({"v":100})");
        QTest::newRow("limit abc") << QByteArray(R"({"virtualTargetMaxCount":"abc"})") << 1
                                   << u"virtualTargetMaxCount"_s << QByteArray(R"({"v":20})");
    }
    void saveRules() {
        QFETCH(QByteArray, patch);
        QFETCH(int, puts);
        QFETCH(QString, field);
        QFETCH(QByteArray, stored);
        Desktop d(apiBase());
        QVERIFY(d.load());
        d.cache().save(parse(patch));
        if (puts)
            QTRY_COMPARE(d.count("PUT"), puts);
        else
            QTest::qWait(300);
        QCOMPARE(d.count("PUT"), puts);
        const QJsonObject record = serverRecord(d.guest());
        QCOMPARE(record.value(field), parse(stored).value("v"));
        QVERIFY(!record.contains("defaultTheme"));
    }

    void exchangeKeysSavedAndShownMasked() {
        Desktop d(apiBase());
        d.signIn(alice);
        QVERIFY(d.load());
        const QString access = u"AK0123456789abcdefghijklmnopqrstuvwxyzXY"_s;
        const QString secret = u"SK0123456789abcdefghijklmnopqrstuvwxyzQW"_s;

        QVERIFY(d.cache().saveExchangeKeys(u"  "_s + access + u" "_s, secret));
        // Gone from memory as soon as the save is sent.
        QVERIFY(!d.cache().cached().raw().contains("upbitAccessKey"));
        QVERIFY(!d.cache().cached().raw().contains("upbitSecretKey"));
        QTRY_VERIFY(d.cache().cached().hasUpbitKeys());
        const QString masked = u"****"_s + access.right(4);
        QCOMPARE(d.cache().cached().upbitAccessKeyMasked().value_or(QString()), masked);

        // What another device of the same user sees, and the masked text sent back unchanged.
        Desktop other(apiBase());
        other.signIn(alice);
        QVERIFY(other.load());
        QVERIFY(other.cache().cached().hasUpbitKeys());
        QCOMPARE(other.cache().cached().upbitAccessKeyMasked().value_or(QString()), masked);
        QVERIFY(!other.cache().saveExchangeKeys(masked, QString()));
        const QByteArray body = server.api().call(alice, "GET", u"/api/app-settings"_s).body;
        QVERIFY(!body.contains(access.toUtf8()) && !body.contains(secret.toUtf8()));
    }

    void failedRequestsKeepDefaultsAndTheOptimisticValue() {
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close(); // nothing listens there now
        Desktop d(u"http://127.0.0.1:%1/api"_s.arg(port));
        AppSettings handle(d.cache());
        QTRY_VERIFY(handle.isLoaded()); // a failed load still counts as loaded, with defaults
        QCOMPARE(d.cache().virtualTargetMaxCount(), 20);
        QCOMPARE(handle.defaults().value("defaultTimeframe").toString(), u"1D"_s);

        QSignalSpy changed(&d.cache(), &AppSettingsCache::changed);
        handle.save(parse(R"({"chartTimeFormat":"HH:mm","tradeAlertSound":"chime"})"));
        QCOMPARE(changed.size(), 1); // the optimistic merge
        QCOMPARE(d.ctx->service<DisplayFormats>().chartTimeFormat(), u"HH:mm"_s);
        QTRY_COMPARE(changed.size(), 2); // the failed request, with the patch standing in
        QCOMPARE(d.cache().cached().chartTimeFormat(), u"HH:mm"_s);
        QCOMPARE(d.cache().cached().tradeAlertSound(), u"chime"_s);
    }

    void preferencePatchesAreBatched() {
        Desktop d(apiBase());
        seed(d.guest(), parse(R"({"uiPreferences":{"v":1,"panels":{"keep":1},"chart":{"alertPrices":[1,2]},
                                  "virtual":{"session":{"id":4},"cardViewMode":"detail"}}})"));
        QVERIFY(d.load());
        QSignalSpy changed(&d.cache(), &AppSettingsCache::changed);

        for (int i = 0; i < 8; ++i)
            d.prefs().setPanelSize(u"p%1"_s.arg(i), 100.4 + i);
        d.prefs().patch(parse(R"({"chart":{"alertPrices":[5]}})"));
        d.prefs().patch(parse(R"({"virtual":{"session":null}})"));
        QCOMPARE(d.prefs().panelSize(u"p7"_s, 0), 107.0); // readers see it at once
        QCOMPARE(changed.size(), 0);                      // without a notification

        QTRY_COMPARE(d.count("PUT"), 1);
        QTest::qWait(600);
        QCOMPARE(d.count("PUT"), 1); // ten patches, one save
        const QJsonObject doc = serverRecord(d.guest()).value("uiPreferences").toObject();
        QCOMPARE(doc.value("panels").toObject().value("keep").toInt(), 1);
        for (int i = 0; i < 8; ++i)
            QCOMPARE(doc.value("panels").toObject().value(u"p%1"_s.arg(i)).toDouble(), 100.0 + i);
        QCOMPARE(doc.value("chart").toObject().value("alertPrices").toArray(), QJsonArray{5});
        const QJsonObject virt = doc.value("virtual").toObject();
        QVERIFY(virt.contains("session") && virt.value("session").isNull());
        QCOMPARE(virt.value("cardViewMode").toString(), u"detail"_s);

        d.prefs().patch(parse(R"({"tradeNotifications":{"listSort":"oldest"}})"), true);
        QCOMPARE(d.inFlight("PUT"), 1); // sent at once, not after the delay
        // A change made while that save travels survives its answer, which lacks it.
        d.prefs().patch(parse(R"({"tradeNotifications":{"listLayout":"grid"}})"));
        QTRY_COMPARE(d.count("PUT"), 2);
        QCOMPARE(d.prefs().get().value("tradeNotifications").toObject().value("listLayout").toString(),
                 u"grid"_s);
        QCOMPARE(d.inFlight("PUT"), 0);
        d.prefs().flushPending(); // leaving the screen
        QCOMPARE(d.inFlight("PUT"), 1);
        QTRY_COMPARE(d.count("PUT"), 3);
        QCOMPARE(
            serverRecord(d.guest()).value("uiPreferences").toObject().value("tradeNotifications").toObject(),
            parse(R"({"listSort":"oldest","listLayout":"grid"})"));
    }

    void patchBeforeLoadReachesTheServer() {
        Desktop d(apiBase());
        seed(d.guest(), parse(R"({"uiPreferences":{"v":1,"strategyEditor":{"editorMode":"graph"}}})"));
        d.prefs().patch(parse(R"({"virtual":{"gridPreset":"2x2"}})"));
        QTRY_VERIFY(d.cache().isLoaded());
        const QJsonObject cached = d.prefs().get();
        QCOMPARE(cached.value("virtual").toObject().value("gridPreset").toString(), u"2x2"_s);
        QCOMPARE(cached.value("strategyEditor").toObject().value("editorMode").toString(), u"graph"_s);
        QTRY_COMPARE(d.count("PUT"), 1);
        QCOMPARE(serverRecord(d.guest()).value("uiPreferences").toObject(), cached);
    }

    void sessionChangeFlushesUnderTheOldIdentity() {
        Desktop d(apiBase());
        d.signIn(alice);
        QVERIFY(d.load());
        seed(bob, parse(R"({"defaultSymbol":"KRW-BOB"})"));
        d.prefs().patch(parse(R"({"panels":{"handoff":1}})"));
        QSignalSpy session(&d.cache(), &AppSettingsCache::sessionChanged);

        d.cache().onSessionChanging();
        d.signIn(bob);
        d.cache().onSessionChanged();
        QCOMPARE(session.size(), 1);
        QVERIFY(!d.cache().isLoaded());
        QTRY_VERIFY(d.cache().isLoaded());
        QTRY_COMPARE(d.count("PUT"), 1);
        QTest::qWait(600); // no late save for the new user either
        QCOMPARE(d.count("PUT"), 1);

        QCOMPARE(d.cache().cached().defaultSymbol(), u"KRW-BOB"_s);
        QVERIFY(!d.prefs().get().value("panels").toObject().contains("handoff"));
        QCOMPARE(
            serverRecord(alice).value("uiPreferences").toObject().value("panels").toObject().value("handoff"),
            QJsonValue(1));
        QVERIFY(!serverRecord(bob)
                     .value("uiPreferences")
                     .toObject()
                     .value("panels")
                     .toObject()
                     .contains("handoff"));
    }

    void loadAnsweredAfterLogOutIsDropped() {
        Desktop d(apiBase());
        seed(d.guest(), parse(R"({"defaultSymbol":"KRW-GUEST"})"));
        seed(alice, parse(R"({"defaultSymbol":"KRW-ALICE"})"));
        d.signIn(alice);
        QStringList seen;
        QObject::connect(&d.cache(), &AppSettingsCache::changed, d.ctx.get(),
                         [&] { seen << d.cache().cached().defaultSymbol(); });
        AppSettings handle(d.cache()); // its load is in flight now
        d.cache().onSessionChanging();
        d.signOut();
        d.cache().onSessionChanged();
        QCOMPARE(handle.sessionKey(), 1);
        QVERIFY(!handle.isLoaded());

        QTRY_VERIFY(handle.isLoaded());
        QTRY_COMPARE(d.count("GET"), 2);
        QTest::qWait(200);
        QCOMPARE(handle.settings().defaultSymbol(), u"KRW-GUEST"_s);
        QCOMPARE(seen, QStringList{u"KRW-GUEST"_s}); // the logged-out user's record never showed
    }

    void deletedStrategiesLeaveTheRecordAndDocument() {
        auto create = [&](const Caller& who, const QString& name) {
            return server.api()
                .call(who, "POST", u"/api/strategies"_s, QJsonObject{{u"name"_s, name}})
                .object()
                .value("id")
                .toInteger();
        };
        const qint64 kept = create(alice, u"유지"_s);
        const qint64 dead = create(alice, u"삭제"_s);
        const qint64 bobs = create(bob, u"밥"_s);
        QVERIFY(kept > 0 && dead > 0 && bobs > 0);
        auto record = [](qint64 live, qint64 global, qint64 target, qint64 other) {
            return QJsonObject{
                {u"liveStrategyId"_s, live},
                {u"liveStrategyCheck"_s, true},
                {u"uiPreferences"_s,
                 QJsonObject{
                     {u"v"_s, 1},
                     {u"virtual"_s,
                      QJsonObject{{u"cardViewMode"_s, u"summary"_s},
                                  {u"session"_s, QJsonObject{{u"globalStrategyId"_s, global},
                                                             {u"executionType"_s, u"REALTIME_TICK"_s},
                                                             {u"running"_s, true}}},
                                  {u"targets"_s, QJsonArray{QJsonObject{{u"market"_s, u"KRW-BTC"_s},
                                                                        {u"strategyId"_s, target}},
                                                            QJsonObject{{u"market"_s, u"KRW-ETH"_s},
                                                                        {u"strategyId"_s, other}}}}}}}}};
        };
        seed(alice, record(dead, dead, dead, kept));
        seed(bob, record(bobs, bobs, bobs, bobs));
        QCOMPARE(server.api().call(alice, "DELETE", u"/api/strategies/%1"_s.arg(dead)).status, 204);

        // A list asked for under one user that answers after the stored user changed
        // cleans nothing of the next user's record.
        Desktop d(apiBase());
        d.signIn(bob);
        QVERIFY(d.load());
        QTRY_COMPARE(d.count("GET"), 2); // bob's record and strategy list
        d.signIn(alice);
        d.ctx->service<StrategyList>().load(nullptr, {});
        d.signIn(bob);
        QTRY_COMPARE(d.count("GET"), 3);
        QTest::qWait(300);
        QCOMPARE(d.count("PUT"), 0);
        QCOMPARE(serverRecord(bob).value("liveStrategyId").toInteger(), bobs);
        QCOMPARE(d.cache().cached().raw().value("liveStrategyId").toInteger(), bobs);

        // Alice's own load: the dead id leaves her record and her document, on the server too.
        Desktop a(apiBase());
        a.signIn(alice);
        QVERIFY(a.load());
        QTRY_COMPARE(a.count("PUT"), 2);
        // The answers are taken up after the network layer reports them, on a later turn.
        QTRY_VERIFY(a.cache().cached().raw().value("liveStrategyId").isNull());
        QVERIFY(a.ctx->service<BackendClient>().missingStrategies().isStrategyMissingOnServer(dead));
        QTRY_VERIFY(serverRecord(alice).value("liveStrategyId").isNull());
        const QJsonObject stored = serverRecord(alice);
        QCOMPARE(stored.value("liveStrategyCheck"), QJsonValue(false));
        const QJsonObject virt = stored.value("uiPreferences").toObject().value("virtual").toObject();
        QCOMPARE(virt, a.prefs().get().value("virtual").toObject());
        QCOMPARE(virt.value("cardViewMode").toString(), u"summary"_s);
        QCOMPARE(virt.value("session").toObject(), parse(R"({"globalStrategyId":null,
            "executionType":"REALTIME_TICK","positionMode":"LONG_ONLY","running":true})"));
        const QJsonArray targets = virt.value("targets").toArray();
        QVERIFY(targets.at(0).toObject().value("strategyId").isNull());
        QCOMPARE(targets.at(1).toObject().value("strategyId").toInteger(), kept);

        // Nothing left to clean: the next load saves nothing.
        Desktop again(apiBase());
        again.signIn(alice);
        QVERIFY(again.load());
        QTRY_COMPARE(again.count("GET"), 2);
        QTest::qWait(300);
        QCOMPARE(again.count("PUT"), 0);
    }

    void firstLoadOnAFreshDevice() {
        Desktop d(apiBase());
        seed(d.guest(), parse(R"({"defaultTheme":"blue"})"));
        d.ctx->localStore().set(u"kx_virtual_card_view_v1"_s, u"detail"_s);
        d.ctx->localStore().set(u"se-left-width"_s, u"312"_s);
        QSignalSpy theme(&d.cache(), &AppSettingsCache::localThemeAdopted);
        QVERIFY(d.load());

        // The older keys moved into the document, which was saved before the load completed.
        const QJsonObject doc = d.prefs().get();
        QCOMPARE(doc.value("virtual").toObject().value("cardViewMode").toString(), u"detail"_s);
        QCOMPARE(doc.value("panels").toObject().value("se-left-width").toDouble(), 312.0);
        QVERIFY(!d.ctx->localStore().get(u"kx_virtual_card_view_v1"_s));
        QCOMPARE(d.ctx->localStore().get(keys::UI_PREFS_MIGRATED_V1).value_or(QString()), u"1"_s);
        QCOMPARE(serverRecord(d.guest()).value("uiPreferences").toObject(), doc);

        // The server's default theme was taken once, for this device only.
        QCOMPARE(theme.size(), 1);
        QCOMPARE(d.ctx->localStore().get(keys::LOCAL_THEME).value_or(QString()), u"blue"_s);
        QCOMPARE(d.cache().resolved().value("theme").toString(), u"blue"_s);
    }
};

QTEST_GUILESS_MAIN(SettingsCacheTest)
#include "SettingsCacheTest.moc"
