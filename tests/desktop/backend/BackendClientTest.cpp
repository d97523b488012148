// The back-end REST client's rules against a scripted loopback HTTP fixture.

#include "desktop/backend/BackendClient.h"

#include "desktop/app/StorageKeys.h"
#include "desktop/backend/ApiBase.h"
#include "desktop/backend/StrategyRequests.h"
#include "tests/desktop/support/ScriptedHttpServer.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using kxtest::ScriptedAnswer;

namespace {

// Collects the log lines of the modules under test.
QStringList g_logs;
QtMessageHandler g_previous = nullptr;
void captureLogs(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (msg.startsWith(u"[backendApi]") || msg.startsWith(u"[network]"))
        g_logs.append(msg);
    else
        g_previous(type, ctx, msg);
}

QByteArray compact(const BackendValue& v) {
    if (!v) return QByteArray();
    return QJsonDocument(QJsonArray{*v}).toJson(QJsonDocument::Compact);
}

} // namespace

class BackendClientTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void rules_data();
    void rules();
    void identityHeaders();
    void guardedStrategyCalls();
    void missingCacheMirror();
    void timeoutAndBlockedAddressAreNetworkFailures();
    void registeredUser_data();
    void registeredUser();
    void baseAddress_data();
    void baseAddress();

private:
    // Runs one request in the given form and waits for its answer.
    BackendResult run(const QString& form, const QByteArray& method, const QString& path);

    kxtest::ScriptedHttpServer m_http;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<AppRuntime> m_rt;
    std::unique_ptr<WindowContext> m_ctx;
    BackendClient* m_client = nullptr;
};

void BackendClientTest::initTestCase() {
    QVERIFY(m_http.start());
    g_previous = qInstallMessageHandler(captureLogs);
}

void BackendClientTest::init() {
    m_http.clear();
    g_logs.clear();
    m_dir = std::make_unique<QTemporaryDir>();
    AppRuntime::Options o;
    o.config = AppConfig::buildDefaults();
    o.config.apiBase = m_http.baseUrl().toString() + QStringLiteral("/api");
    o.dataDir = m_dir->path();
    o.tokenBackend = TokenStore::Backend::FileOnly;
    m_rt = std::make_unique<AppRuntime>(o);
    m_ctx = std::make_unique<WindowContext>(*m_rt, QStringLiteral("main"));
    m_client = &m_ctx->service<BackendClient>();
}

void BackendClientTest::cleanup() {
    m_ctx.reset();
    m_rt.reset();
}

BackendResult BackendClientTest::run(const QString& form, const QByteArray& method, const QString& path) {
    std::optional<BackendResult> out;
    QObject guard;
    if (form == u"quiet") {
        BackendRequest req;
        req.method = method;
        m_client->request(path, req, &guard, [&](BackendValue v) { out = BackendResult(std::move(v)); });
    } else if (form == u"throw") {
        BackendRequest req;
        req.method = method;
        m_client->requestOrThrow(path, req, &guard, [&](BackendResult r) { out = std::move(r); });
    } else {
        m_client->saveStrategy(QJsonObject{{QStringLiteral("name"), QStringLiteral("골든크로스")}}, &guard,
                               [&](BackendResult r) { out = std::move(r); });
    }
    if (!QTest::qWaitFor([&] { return out.has_value(); }, 10000))
        return BackendResult::failure(-1, QStringLiteral("no answer"));
    return *out;
}

void BackendClientTest::rules_data() {
    QTest::addColumn<QString>("form"); // quiet | throw | save
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("registered");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("value"); // compact [value], empty for nothing
    QTest::addColumn<QString>("error");    // throwing forms: the message; empty for success
    QTest::addColumn<QString>("log");      // the one expected log line, empty for none
    QTest::addColumn<qint64>("missing");   // id expected in the missing cache, 0 for none

    const QByteArray none;
    const QString ok;
    const QString text300 = QString(300, QChar(u'가'));
    const QByteArray json = R"({"id":3,"name":"전략"})";
    // quiet form
    QTest::newRow("quiet 200 json") << "quiet" << QByteArray("GET") << "/app-settings" << false << 200 << json
                                    << QByteArray(R"([{"id":3,"name":"전략"}])") << ok << ok << qint64(0);
    QTest::newRow("quiet 200 scalar") << "quiet" << QByteArray("GET") << "/x" << false << 200
                                      << QByteArray("true") << QByteArray("[true]") << ok << ok << qint64(0);
    QTest::newRow("quiet 204") << "quiet" << QByteArray("DELETE") << "/signals/4" << true << 204 << none
                               << none << ok << ok << qint64(0);
    QTest::newRow("quiet 200 empty") << "quiet" << QByteArray("GET") << "/trend" << false << 200 << none
                                     << none << ok << "[backendApi] network error /trend" << qint64(0);
    QTest::newRow("quiet 200 not json")
        << "quiet" << QByteArray("GET") << "/trend?q=1" << false << 200 << QByteArray("<html>") << none << ok
        << "[backendApi] network error /trend?q=1" << qint64(0);
    QTest::newRow("quiet 403 guest") << "quiet" << QByteArray("GET") << "/paper/summary" << false << 403
                                     << none << none << ok << ok << qint64(0);
    QTest::newRow("quiet 403 registered")
        << "quiet" << QByteArray("POST") << "/paper/orders" << true << 403 << none << none << ok
        << "[backendApi] POST /paper/orders → 403" << qint64(0);
    QTest::newRow("quiet 404 get") << "quiet" << QByteArray("GET") << "/app-settings" << true << 404 << none
                                   << none << ok << ok << qint64(0);
    QTest::newRow("quiet 404 strategy query ignored")
        << "quiet" << QByteArray("GET") << "/strategies/12?full=1" << true << 404 << none << none << ok << ok
        << qint64(12);
    QTest::newRow("quiet 404 strategy delete") << "quiet" << QByteArray("DELETE") << "/strategies/7" << true
                                               << 404 << none << none << ok << ok << qint64(7);
    QTest::newRow("quiet 404 repair") << "quiet" << QByteArray("POST") << "/strategies/9/repair-timeframes"
                                      << true << 404 << none << none << ok << ok << qint64(9);
    QTest::newRow("quiet 404 other post")
        << "quiet" << QByteArray("POST") << "/strategy/settings/bulk" << true << 404 << none << none << ok
        << "[backendApi] POST /strategy/settings/bulk → 404" << qint64(0);
    QTest::newRow("quiet 404 not a strategy id")
        << "quiet" << QByteArray("PUT") << "/strategies/abc" << true << 404 << none << none << ok
        << "[backendApi] PUT /strategies/abc → 404" << qint64(0);
    QTest::newRow("quiet 500") << "quiet" << QByteArray("PUT") << "/app-settings" << true << 500
                               << QByteArray("boom") << none << ok << "[backendApi] PUT /app-settings → 500"
                               << qint64(0);
    // throwing form
    QTest::newRow("throw plain text") << "throw" << QByteArray("POST") << "/auth/login" << false << 401
                                      << QByteArray("아이디 또는 비밀번호가 올바르지 않습니다.") << none
                                      << "아이디 또는 비밀번호가 올바르지 않습니다." << ok << qint64(0);
    QTest::newRow("throw plain text cut at 200")
        << "throw" << QByteArray("POST") << "/auth/login" << false << 400 << text300.toUtf8() << none
        << text300.left(200) << ok << qint64(0);
    QTest::newRow("throw json message") << "throw" << QByteArray("DELETE") << "/signals/1" << true << 409
                                        << QByteArray(R"({"message":"이미 삭제된 시그널입니다."})") << none
                                        << "이미 삭제된 시그널입니다." << ok << qint64(0);
    QTest::newRow("throw json without message")
        << "throw" << QByteArray("PUT") << "/admin/users/2" << true << 500 << QByteArray(R"({"error":"x"})")
        << none << "요청 실패 (500)" << ok << qint64(0);
    QTest::newRow("throw empty 500") << "throw" << QByteArray("PUT") << "/admin/users/2" << true << 500
                                     << none << none << "요청 실패 (500)" << ok << qint64(0);
    QTest::newRow("throw 204") << "throw" << QByteArray("DELETE") << "/admin/users/2" << true << 204 << none
                               << none << ok << ok << qint64(0);
    QTest::newRow("throw 200 empty") << "throw" << QByteArray("PUT") << "/strategy/settings" << true << 200
                                     << none << none << ok << ok << qint64(0);
    QTest::newRow("throw 200 json") << "throw" << QByteArray("POST") << "/auth/login" << false << 200
                                    << QByteArray(R"({"userId":5})") << QByteArray(R"([{"userId":5}])") << ok
                                    << ok << qint64(0);
    QTest::newRow("throw 200 not json")
        << "throw" << QByteArray("POST") << "/auth/login" << false << 200 << QByteArray("ok!") << none
        << "서버 응답을 해석할 수 없습니다." << ok << qint64(0);
    // strategy save
    QTest::newRow("save 404")
        << "save" << QByteArray("POST") << "/strategies" << true << 404 << none << none
        << "서버에 투자전략 API(/api/strategies)가 없습니다. 백엔드를 최신으로 배포했는지 확인하세요." << ok
        << qint64(0);
    QTest::newRow("save 502 with body")
        << "save" << QByteArray("POST") << "/strategies" << true << 502 << QByteArray("Bad Gateway") << none
        << "백엔드에 연결할 수 없습니다. Docker·nginx 상태를 확인하세요. — Bad Gateway" << ok << qint64(0);
    QTest::newRow("save 503") << "save" << QByteArray("POST") << "/strategies" << true << 503 << none << none
                              << "백엔드에 연결할 수 없습니다. Docker·nginx 상태를 확인하세요." << ok
                              << qint64(0);
    QTest::newRow("save 400 cut at 160")
        << "save" << QByteArray("POST") << "/strategies" << true << 400 << text300.toUtf8() << none
        << "저장 실패 (HTTP 400) — " + text300.left(160) << ok << qint64(0);
    QTest::newRow("save 200") << "save" << QByteArray("POST") << "/strategies" << true << 200 << json
                              << QByteArray(R"([{"id":3,"name":"전략"}])") << ok << ok << qint64(0);
}

void BackendClientTest::rules() {
    QFETCH(QString, form);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(bool, registered);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, value);
    QFETCH(QString, error);
    QFETCH(QString, log);
    QFETCH(qint64, missing);

    if (registered) m_ctx->localStore().set(QString(keys::USER_ID), QStringLiteral("77"));
    m_http.setDefault(ScriptedAnswer{status, body, body.startsWith('{') ? "application/json" : "text/plain"});

    const BackendResult r = run(form, method, path);
    QCOMPARE(m_http.requests().size(), 1);
    QCOMPARE(m_http.requests()[0].method, method);
    QCOMPARE(QString::fromUtf8(m_http.requests()[0].target), QStringLiteral("/api") + path);
    if (error.isEmpty()) {
        QVERIFY2(r.ok(), qPrintable(r.ok() ? QString() : r.error().message));
        QCOMPARE(compact(r.value()), value);
    } else {
        QVERIFY(!r.ok());
        QCOMPARE(r.error().message, error);
        QCOMPARE(r.error().code, status);
    }
    QCOMPARE(g_logs, log.isEmpty() ? QStringList() : QStringList{log});
    QCOMPARE(m_client->missingStrategies().ids(), missing ? QList<qint64>{missing} : QList<qint64>{});
}

void BackendClientTest::identityHeaders() {
    m_http.setDefault(ScriptedAnswer{200, "{}"});
    m_ctx->localStore().set(QString(keys::USER_ID), QStringLiteral("42"));
    m_rt->tokens().setToken(QStringLiteral("s3cr3t-token"));
    QVERIFY(run(QStringLiteral("quiet"), "GET", QStringLiteral("/app-settings")).ok());

    BackendRequest custom = BackendRequest::withJson("PUT", QJsonObject{{QStringLiteral("a"), 1}});
    custom.headers.append(qMakePair(QByteArray("x-user-id"), QByteArray("7")));
    bool done = false;
    m_client->request(QStringLiteral("/app-settings"), custom, this, [&](BackendValue) { done = true; });
    QTRY_VERIFY(done);

    // A stored id that is not a number is still sent as it is, without a token.
    m_ctx->localStore().set(QString(keys::USER_ID), QStringLiteral("1a"));
    QVERIFY(run(QStringLiteral("quiet"), "GET", QStringLiteral("/app-settings")).ok());
    m_ctx->localStore().remove(QString(keys::USER_ID));
    QVERIFY(run(QStringLiteral("quiet"), "GET", QStringLiteral("/app-settings")).ok());

    const auto& reqs = m_http.requests();
    QCOMPARE(reqs.size(), 4);
    const QByteArray device = reqs[0].headers.value("x-device-id");
    QVERIFY(QRegularExpression(
                QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                .match(QString::fromLatin1(device))
                .hasMatch());
    QCOMPARE(reqs[0].headers.value("content-type"), QByteArray("application/json"));
    QCOMPARE(reqs[0].headers.value("x-user-id"), QByteArray("42"));
    QCOMPARE(reqs[0].headers.value("authorization"), QByteArray("Bearer s3cr3t-token"));
    QCOMPARE(reqs[1].headers.value("x-user-id"), QByteArray("7"));
    QCOMPARE(reqs[1].body, QByteArray(R"({"a":1})"));
    QCOMPARE(reqs[2].headers.value("x-user-id"), QByteArray("1a"));
    QVERIFY(!reqs[3].headers.contains("x-user-id"));
    QVERIFY(!reqs[3].headers.contains("authorization"));
    for (const auto& r : reqs)
        QCOMPARE(r.headers.value("x-device-id"), device); // made once, kept
    QCOMPARE(m_ctx->localStore().get(QString(keys::DEVICE_ID)), QString::fromLatin1(device));
    QCOMPARE(m_rt->localStore().value(StorageAdapter::mirrorKey(QString(keys::DEVICE_ID))),
             QString::fromLatin1(device));
}

void BackendClientTest::guardedStrategyCalls() {
    auto& strategies = m_ctx->service<StrategyRequests>();
    m_http.script("/api/strategies/5", ScriptedAnswer{404, {}});
    m_http.script("/api/strategies/6", ScriptedAnswer{200, R"({"id":6})"});
    m_http.script("/api/strategies/6/repair-timeframes", ScriptedAnswer{500, {}});

    auto load = [&](qint64 id, bool forNotification) {
        std::optional<BackendValue> out;
        auto cb = [&](BackendValue v) { out = std::move(v); };
        if (forNotification)
            strategies.loadStrategyForNotification(id, this, cb);
        else
            strategies.loadStrategy(id, this, cb);
        [[maybe_unused]] const bool answered = QTest::qWaitFor([&] { return out.has_value(); }, 10000);
        return out;
    };
    auto repair = [&](qint64 id) {
        std::optional<bool> out;
        strategies.repairStrategyTimeframes(id, this, [&](bool ok) { out = ok; });
        [[maybe_unused]] const bool answered = QTest::qWaitFor([&] { return out.has_value(); }, 10000);
        return out;
    };

    const std::optional<BackendValue> nothing(std::in_place); // answered, with nothing
    // A guest sends nothing.
    QCOMPARE(load(5, false), nothing);
    QCOMPARE(m_http.requests().size(), 0);

    m_ctx->localStore().set(QString(keys::USER_ID), QStringLiteral("3"));
    QCOMPARE(load(5, false), nothing);
    QCOMPARE(m_http.requests().size(), 1);
    QVERIFY(m_client->missingStrategies().isStrategyMissingOnServer(5));
    QCOMPARE(load(5, false), nothing); // cached: no request
    QCOMPARE(load(0, false), nothing);
    QCOMPARE(m_http.requests().size(), 1);
    QVERIFY(g_logs.isEmpty());

    // A notification load of an id the server knows again clears it.
    m_client->missingStrategies().markStrategyMissingOnServer(6);
    QCOMPARE(load(6, true), nothing); // still guarded
    m_client->missingStrategies().unmarkStrategyMissingOnServer(6);
    QVERIFY(load(6, true).value().has_value());
    QCOMPARE(m_http.requests().size(), 2);

    // Repair: load, then POST; a failing repair gives up on the id for good.
    QCOMPARE(repair(6), std::optional<bool>(false));
    QCOMPARE(m_http.requests().size(), 4);
    QCOMPARE(m_http.requests().last().method, QByteArray("POST"));
    QCOMPARE(repair(6), std::optional<bool>(false));
    QCOMPARE(m_http.requests().size(), 4);
    QCOMPARE(repair(5), std::optional<bool>(false)); // load answers nothing: gives up, no POST
    QCOMPARE(m_http.requests().size(), 4);
    QVERIFY(strategies.hasGivenUpRepair(5));

    m_http.script("/api/strategies/8", ScriptedAnswer{200, R"({"id":8})"});
    m_http.script("/api/strategies/8/repair-timeframes", ScriptedAnswer{200, R"({"id":8})"});
    QCOMPARE(repair(8), std::optional<bool>(true));
}

void BackendClientTest::missingCacheMirror() {
    StrategyMissingCache& cache = m_client->missingStrategies();
    for (qint64 id = 1; id <= 70; ++id)
        cache.markStrategyMissingOnServer(id);
    cache.markStrategyMissingOnServer(-4);
    const QJsonArray stored =
        QJsonDocument::fromJson(m_ctx->sessionStore().get(QString(keys::STRATEGY_MISSING_IDS_V1))->toUtf8())
            .array();
    QCOMPARE(stored.size(), 64);
    QCOMPARE(stored.first().toInteger(), 7);
    QCOMPARE(stored.last().toInteger(), 70);

    // Read back at the start of a window's client; the cache is per window.
    StrategyMissingCache again(m_ctx->sessionStore());
    QVERIFY(again.isStrategyMissingOnServer(70));
    QVERIFY(!again.isStrategyMissingOnServer(6));

    cache.reconcileStrategyMissingWithValidIds({});
    QList<qint64> all = cache.ids();
    cache.reconcileStrategyMissingWithValidIds(all);
    QVERIFY(
        !m_ctx->sessionStore().contains(QString(keys::STRATEGY_MISSING_IDS_V1))); // empty set: key removed
    cache.markStrategyIdsMissingUnlessValid({2, 3}, {2, 3.9, 4.7, 0, -1});
    QCOMPARE(cache.ids(), (QList<qint64>{4}));
    cache.markStrategyMissingFromPath(QStringLiteral("/strategies/31/timeframes?x=1"));
    QVERIFY(cache.isStrategyMissingOnServer(31));

    m_ctx->sessionStore().set(QString(keys::STRATEGY_MISSING_IDS_V1), QStringLiteral("[oops"));
    StrategyMissingCache unreadable(m_ctx->sessionStore());
    QVERIFY(unreadable.ids().isEmpty());
    QVERIFY(!m_ctx->sessionStore().contains(QString(keys::STRATEGY_MISSING_IDS_V1)));
}

void BackendClientTest::timeoutAndBlockedAddressAreNetworkFailures() {
    m_http.setDefault(ScriptedAnswer{200, {}, {}, true});
    m_client->setTransferTimeoutMs(300);
    BackendResult quiet = run(QStringLiteral("quiet"), "GET", QStringLiteral("/dashboard"));
    QVERIFY(quiet.ok() && !quiet.value());
    QCOMPARE(g_logs, QStringList{QStringLiteral("[backendApi] network error /dashboard")});
    BackendResult thrown = run(QStringLiteral("throw"), "POST", QStringLiteral("/auth/login"));
    QVERIFY(!thrown.ok());
    QCOMPARE(thrown.error().message, BackendClient::networkFailureMessage());

    // Plain http to a remote host never leaves the machine.
    g_logs.clear();
    const int before = int(m_http.requests().size());
    AppConfig c = m_rt->config();
    c.apiBase = QStringLiteral("http://kestrix.invalid/api");
    m_rt->setConfig(c);
    quiet = run(QStringLiteral("quiet"), "GET", QStringLiteral("/dashboard"));
    QVERIFY(quiet.ok() && !quiet.value());
    QCOMPARE(g_logs, (QStringList{QStringLiteral("[network] blocked http://kestrix.invalid:80"),
                                  QStringLiteral("[backendApi] network error /dashboard")}));
    QCOMPARE(int(m_http.requests().size()), before);
}

void BackendClientTest::registeredUser_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("registered");
    QTest::newRow("id") << "12" << true;
    QTest::newRow("spaces") << " 12 " << true;
    QTest::newRow("zero") << "0" << false;
    QTest::newRow("negative") << "-3" << false;
    QTest::newRow("word") << "abc" << false;
    QTest::newRow("digit and letter") << "1a" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("infinite") << "1e400" << false;
}

void BackendClientTest::registeredUser() {
    QFETCH(QString, stored);
    QFETCH(bool, registered);
    QCOMPARE(hasRegisteredUser(std::optional<QString>(stored)), registered);
    QVERIFY(!hasRegisteredUser(std::nullopt));
}

void BackendClientTest::baseAddress_data() {
    QTest::addColumn<bool>("desktop");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("build");
    QTest::addColumn<bool>("production");
    QTest::addColumn<QString>("expected");
    const QString desk = QStringLiteral("http://127.0.0.1:8080/api");
    QTest::newRow("desktop ignores stored") << true << "https://a.example/api"
                                            << "" << false << desk;
    QTest::newRow("stored, trailing slash") << false << " https://a.example/api/ "
                                            << "" << false << "https://a.example/api";
    QTest::newRow("stored loopback skipped") << false << "http://LOCALHOST:9/api"
                                             << "https://b.example/api" << false << "https://b.example/api";
    QTest::newRow("production") << false << "http://127.0.0.1/api"
                                << "  " << true << "https://prod.example/api";
    QTest::newRow("development fallback") << false << ""
                                          << "" << false << desk;
}

void BackendClientTest::baseAddress() {
    QFETCH(bool, desktop);
    QFETCH(QString, stored);
    QFETCH(QString, build);
    QFETCH(bool, production);
    QFETCH(QString, expected);
    ApiBaseInputs in;
    in.desktop = desktop;
    in.desktopBase = QStringLiteral("http://127.0.0.1:8080/api");
    in.buildConfigured = build;
    in.mobileOrProduction = production;
    in.productionBase = QStringLiteral("https://prod.example/api");
    setApiBase(m_ctx->storage(), stored);
    QCOMPARE(refreshApiBaseFromStorage(m_ctx->storage(), in), expected);
}

QTEST_GUILESS_MAIN(BackendClientTest)
#include "BackendClientTest.moc"
