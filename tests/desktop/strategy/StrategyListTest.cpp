// The desktop's strategy list, reference clean-up, missing-strategy cache and file actions
// against the real kestrix-server on loopback.

#include "desktop/strategy/StrategyList.h"

#include "desktop/app/StorageKeys.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/backend/StrategyRequests.h"
#include "desktop/strategy/StrategyFileActions.h"
#include "desktop/strategy/StrategyReferenceSanitize.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using namespace Qt::StringLiterals;
namespace st = kx::strategy;

namespace {

QStringList g_logs;
QtMessageHandler g_previous = nullptr;
void captureLogs(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
    if (msg.startsWith(u"[strategySanitize]")) g_logs.append(msg);
    g_previous(type, ctx, msg);
}

QJsonObject strategyBody(const QString& name, const QString& candle = u"5m"_s) {
    const QJsonObject condition{{u"indicatorType"_s, u"RSI"_s},
                                {u"conditionType"_s, u"CROSS_UP"_s},
                                {u"leftField"_s, u"RSI_VALUE"_s},
                                {u"rightField"_s, u"HL_OVER"_s}};
    const QJsonObject tree{
        {u"id"_s, u"tf"_s},
        {u"type"_s, u"TIMEFRAME"_s},
        {u"candleType"_s, candle},
        {u"candleTypes"_s, QJsonArray{candle}},
        {u"children"_s, QJsonArray{QJsonObject{
                            {u"id"_s, u"c"_s}, {u"type"_s, u"CONDITION"_s}, {u"condition"_s, condition}}}}};
    return QJsonObject{{u"name"_s, name}, {u"buyCondition"_s, tree}, {u"sellCondition"_s, QJsonValue::Null}};
}

// A window of the desktop talking to `apiBase`, logged in as `who` (or a guest).
struct Window {
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<WindowContext> ctx;

    Window(const QString& apiBase, const kxtest::Caller& who) {
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = apiBase;
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        runtime = std::make_unique<AppRuntime>(o);
        runtime->tokens().setToken(QString::fromUtf8(who.token));
        ctx = std::make_unique<WindowContext>(*runtime, u"main"_s);
        ctx->storage().storageSet(keys::DEVICE_ID, QString::fromUtf8(who.deviceId));
        if (!who.userId.isEmpty()) ctx->storage().storageSet(keys::USER_ID, QString::fromUtf8(who.userId));
    }
    StrategyList& list() { return ctx->service<StrategyList>(); }
    QList<st::StrategyDto> load() {
        std::optional<QList<st::StrategyDto>> out;
        list().load(ctx.get(), [&](QList<st::StrategyDto> l) { out = std::move(l); });
        if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000)) qWarning() << "list load: no answer";
        return out.value_or(QList<st::StrategyDto>{});
    }
    BackendValue quiet(const QString& path, const QByteArray& method = "GET") {
        std::optional<BackendValue> out;
        BackendRequest req;
        req.method = method;
        ctx->service<BackendClient>().request(path, req, ctx.get(),
                                              [&](BackendValue v) { out = std::move(v); });
        if (!QTest::qWaitFor([&] { return out.has_value(); }, 15000)) qWarning() << path << ": no answer";
        return out.value_or(std::nullopt);
    }
    std::optional<QString> targets() { return ctx->localStore().get(keys::VIRTUAL_TARGETS_V1); }
};

// An address where nothing listens.
QString deadApiBase() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    const quint16 port = s.serverPort();
    s.close();
    return u"http://127.0.0.1:%1/api"_s.arg(port);
}

} // namespace

class StrategyListTest : public QObject {
    Q_OBJECT
    kxtest::ServerUnderTest server;
    kxtest::Caller user;
    QString apiBase;
    qint64 a = 0, b = 0;

private slots:
    void initTestCase() {
        g_previous = qInstallMessageHandler(captureLogs);
        KX_START_SERVER(server);
        const auto admin = server.admin();
        QCOMPARE(server.api()
                     .call(admin, "POST", u"/api/admin/users"_s,
                           QJsonObject{{u"username"_s, u"trader"_s},
                                       {u"password"_s, u"pw-trader"_s},
                                       {u"role"_s, u"USER"_s}})
                     .status,
                 200);
        user = server.api().login(u"trader"_s, u"pw-trader"_s, kxtest::newDeviceId());
        QVERIFY(!user.token.isEmpty());
        apiBase = server.base().toString() + u"/api"_s;
        a = server.api()
                .call(user, "POST", u"/api/strategies"_s, strategyBody(u" 추세 "_s))
                .object()
                .value("id")
                .toInteger();
        b = server.api()
                .call(user, "POST", u"/api/strategies"_s, strategyBody(u"역추세"_s))
                .object()
                .value("id")
                .toInteger();
        QVERIFY(a > 0 && b > 0);
    }

    void answeredListCleansReferences() {
        Window w(apiBase, user);
        const qint64 dead = b + 1000;
        w.ctx->localStore().set(
            keys::VIRTUAL_TARGETS_V1,
            u"[{\"market\":\"KRW-BTC\",\"strategyId\":%1},{\"market\":\"KRW-ETH\",\"strategyId\":%2}]"_s
                .arg(a)
                .arg(dead));
        QSet<qint64> seenByCleaner;
        QJsonObject settings{{u"liveStrategyId"_s, dead}, {u"liveStrategyCheck"_s, true}};
        w.list().addReferenceCleaner(w.ctx.get(), [&](const ReferenceCleanup& c) {
            seenByCleaner = c.validIds;
            const auto patch = sanitizeLiveStrategySettings(settings, c.validIds);
            if (!patch) return false;
            c.missing.markStrategyIdsMissingUnlessValid(QList<qint64>(c.validIds.begin(), c.validIds.end()),
                                                        {settings.value("liveStrategyId").toDouble()});
            for (auto it = patch->begin(); it != patch->end(); ++it)
                settings.insert(it.key(), it.value());
            return true;
        });
        g_logs.clear();

        const auto list = w.load();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).buyCondition->kind(), st::LogicNodeType::Timeframe);
        QCOMPARE(StrategyList::strategyNamesFromList(list).value(a), u"추세"_s);
        QCOMPARE(seenByCleaner, (QSet<qint64>{a, b}));
        QVERIFY(settings.value("liveStrategyId").isNull());
        QVERIFY(!settings.value("liveStrategyCheck").toBool());
        const QJsonArray targets = QJsonDocument::fromJson(w.targets()->toUtf8()).array();
        QCOMPARE(targets.at(0).toObject().value("strategyId").toInteger(), a);
        QVERIFY(targets.at(1).toObject().value("strategyId").isNull());
        QVERIFY(w.ctx->service<BackendClient>().missingStrategies().isStrategyMissingOnServer(dead));
        QCOMPARE(g_logs, QStringList{u"[strategySanitize] 삭제된 전략 ID 참조를 정리했습니다."_s});

        // A second load finds nothing left to clean.
        g_logs.clear();
        QCOMPARE(w.load().size(), 2);
        QVERIFY(g_logs.isEmpty());
    }

    void unansweredListTouchesNothing() {
        Window w(deadApiBase(), user);
        const QString stored = u"[{\"market\":\"KRW-BTC\",\"strategyId\":%1}]"_s.arg(a + 5000);
        w.ctx->localStore().set(keys::VIRTUAL_TARGETS_V1, stored);
        bool cleanerRan = false;
        w.list().addReferenceCleaner(w.ctx.get(), [&](const ReferenceCleanup&) { return cleanerRan = true; });
        g_logs.clear();
        QVERIFY(w.load().isEmpty());
        QCOMPARE(w.targets(), stored);
        QVERIFY(!cleanerRan);
        QVERIFY(g_logs.isEmpty());

        // A guest makes no request and cleans nothing either.
        Window guest(apiBase, {kxtest::newDeviceId()});
        guest.ctx->localStore().set(keys::VIRTUAL_TARGETS_V1, stored);
        QVERIFY(guest.load().isEmpty());
        QCOMPARE(guest.targets(), stored);
    }

    void notFoundTeachesTheMissingCache() {
        Window w(apiBase, user);
        const qint64 doomed = server.api()
                                  .call(user, "POST", u"/api/strategies"_s, strategyBody(u"삭제 예정"_s))
                                  .object()
                                  .value("id")
                                  .toInteger();
        QVERIFY(w.quiet(u"/strategies/%1"_s.arg(doomed), "DELETE") == std::nullopt); // 204 answers nothing
        auto& requests = w.ctx->service<StrategyRequests>();
        std::optional<BackendValue> loaded;
        requests.loadStrategy(doomed, w.ctx.get(), [&](BackendValue v) { loaded = std::move(v); });
        QVERIFY(QTest::qWaitFor([&] { return loaded.has_value(); }, 15000));
        QVERIFY(!*loaded);
        QVERIFY(w.ctx->service<BackendClient>().missingStrategies().isStrategyMissingOnServer(doomed));

        // Names: known ones from the list, the rest loaded; the deleted one is not asked for.
        std::optional<QHash<qint64, QString>> names;
        w.list().enrichStrategyNameMap({{a, u"추세"_s}}, {a, b, doomed, -1}, w.ctx.get(),
                                       [&](QHash<qint64, QString> n) { names = std::move(n); });
        QVERIFY(QTest::qWaitFor([&] { return names.has_value(); }, 15000));
        QCOMPARE(*names, (QHash<qint64, QString>{{a, u"추세"_s}, {b, u"역추세"_s}}));
    }

    void exportAndImportFiles() {
        Window w(apiBase, user);
        QTemporaryDir dir;
        const auto list = w.load();
        const QString all = dir.filePath(st::strategyListExportFileName(QDate(2024, 5, 1)));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QCOMPARE(exportAllStrategies({}, all, now).error().message, u"내보낼 전략이 없습니다"_s);
        QCOMPARE(*exportAllStrategies(list, all, now), u"%1개 전략을 내보냈습니다"_s.arg(list.size()));
        QCOMPARE(readSingleStrategyFile(all, now).error().message,
                 u"단일 전략 파일이 아닙니다. 전체 가져오기(⬆)를 사용하세요"_s);
        QCOMPARE(readSingleStrategyFile(dir.filePath(u"none.json"_s), now).error().message,
                 u"파일 읽기 실패"_s);

        const auto file = readStrategyListFile(all, now);
        QVERIFY(file.ok());
        std::optional<StrategyListImportOutcome> outcome;
        importStrategyList(*w.ctx, *file, now, w.ctx.get(),
                           [&](StrategyListImportOutcome o) { outcome = std::move(o); });
        QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }, 15000));
        QCOMPARE(outcome->message, u"%1개 전략을 가져와 저장했습니다"_s.arg(list.size()));
        QCOMPARE(outcome->saved, int(list.size()));
        QCOMPARE(w.load().size(), 2 * list.size());
        QCOMPARE(outcome->strategies.at(0).buyCondition, list.at(0).buyCondition);

        // A guest keeps the entries locally, with ids counted up from now.
        Window guest(apiBase, {kxtest::newDeviceId()});
        outcome.reset();
        importStrategyList(*guest.ctx, *file, now, guest.ctx.get(),
                           [&](StrategyListImportOutcome o) { outcome = std::move(o); });
        QVERIFY(QTest::qWaitFor([&] { return outcome.has_value(); }, 15000));
        QVERIFY(outcome->local);
        QCOMPARE(outcome->message,
                 u"%1개 전략을 가져왔습니다 (로그인 시 DB에 저장됩니다)"_s.arg(list.size()));
        QCOMPARE(outcome->strategies.at(1).id, now.toMSecsSinceEpoch() + 1);

        // The single file of one strategy reads back with its trees.
        const QString one = dir.filePath(st::strategyExportFileName(list.at(0).name, QDate(2024, 5, 1)));
        const st::StrategyExportInput in{list.at(0).name,         {},
                                         list.at(0).buyCondition, list.at(0).sellCondition,
                                         list.at(0).flowLayout,   u"graph"_s};
        QCOMPARE(*exportCurrentStrategy(in, one, now), u"JSON으로 내보냈습니다"_s);
        const auto single = readSingleStrategyFile(one, now);
        QCOMPARE(single->buyCondition, list.at(0).buyCondition);
        QCOMPARE(importedStrategyName(*single), u"추세"_s);
        QCOMPARE(readStrategyListFile(one, now).error().message, u"전략 목록 형식 파일이 필요합니다"_s);
        QCOMPARE(exportCurrentStrategy(st::StrategyExportInput{}, one, now).error().message,
                 u"내보낼 조건이 없습니다"_s);
    }
};

QTEST_GUILESS_MAIN(StrategyListTest)
#include "StrategyListTest.moc"
