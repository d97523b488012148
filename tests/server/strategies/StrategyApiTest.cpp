// The strategy routes of the real kestrix-server: records round-trip as sent, owners are
// isolated, limits are enforced, and older trees are repaired. Registered twice: on SQLite
// and on PostgreSQL.

#include "core/strategy/StrategyTypes.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace kxtest;
using namespace Qt::StringLiterals;
namespace st = kx::strategy;

namespace {

QJsonObject condition(const QString& id, const QString& candle) {
    return QJsonObject{{u"id"_s, id},
                       {u"type"_s, u"CONDITION"_s},
                       {u"condition"_s, QJsonObject{{u"indicatorType"_s, u"RSI"_s},
                                                    {u"conditionType"_s, u"CROSS_UP"_s},
                                                    {u"leftField"_s, u"RSI_VALUE"_s},
                                                    {u"rightField"_s, u"HL_OVER"_s},
                                                    {u"leftCandleType"_s, candle},
                                                    {u"rightCandleType"_s, candle},
                                                    {u"futureMember"_s, QJsonArray{1, u"x"_s}}}}};
}

QJsonObject timeframe(const QString& id, const QStringList& types, const QJsonObject& child) {
    return QJsonObject{{u"id"_s, id},
                       {u"type"_s, u"TIMEFRAME"_s},
                       {u"candleType"_s, types.front()},
                       {u"candleTypes"_s, QJsonArray::fromStringList(types)},
                       {u"children"_s, QJsonArray{child}}};
}

QJsonObject strategyBody(const QString& name) {
    const QJsonObject buy{
        {u"id"_s, u"root"_s},
        {u"type"_s, u"AND"_s},
        {u"stochPair"_s, QJsonObject{{u"secondaryIndicatorType"_s, u"RSI"_s}}},
        {u"children"_s, QJsonArray{timeframe(u"t1"_s, {u"5m"_s}, condition(u"a"_s, u"5m"_s)),
                                   timeframe(u"t2"_s, {u"1w"_s, u"1h"_s}, condition(u"b"_s, u"1h"_s))}}};
    const QJsonObject layout{
        {u"buy"_s,
         QJsonObject{{u"positions"_s, QJsonObject{{u"a"_s, QJsonObject{{u"x"_s, 1.5}, {u"y"_s, -2}}}}},
                     {u"orphans"_s, QJsonArray{condition(u"o"_s, u"1m"_s)}}}},
        {u"version"_s, 7}};
    return QJsonObject{{u"name"_s, name},
                       {u"description"_s, u"메모"_s},
                       {u"buyCondition"_s, buy},
                       {u"sellCondition"_s, timeframe(u"s1"_s, {u"1d"_s}, condition(u"c"_s, u"1d"_s))},
                       {u"flowLayout"_s, layout},
                       {u"clientTag"_s, u"kept"_s}};
}

// A chain of NOT nodes `levels` deep.
QJsonObject chain(int levels) {
    QJsonObject n = condition(u"leaf"_s, u"1m"_s);
    for (int i = 1; i < levels; ++i)
        n = QJsonObject{{u"id"_s, u"n%1"_s.arg(i)}, {u"type"_s, u"NOT"_s}, {u"children"_s, QJsonArray{n}}};
    return n;
}

} // namespace

class StrategyApiTest : public QObject {
    Q_OBJECT
    ServerUnderTest server;
    Caller alice;
    Caller bob;

    ApiClient& api() { return server.api(); }
    ApiReply call(const Caller& who, const QByteArray& method, const QString& path,
                  const QJsonValue& body = QJsonValue(QJsonValue::Undefined)) {
        return api().call(who, method, "/api" + path, body);
    }
    Caller newUser(const QString& name) {
        const Caller admin = server.admin();
        const ApiReply r = api().call(
            admin, "POST", "/api/admin/users",
            QJsonObject{{u"username"_s, name}, {u"password"_s, QString(u"pw-"_s + name)}, {u"role"_s, u"USER"_s}});
        if (r.status != 200) qWarning() << "create" << name << r.status << r.body;
        return api().login(name, QString(u"pw-"_s + name), newDeviceId());
    }
    qint64 create(const Caller& who, const QJsonObject& body) {
        const ApiReply r = call(who, "POST", "/strategies", body);
        if (r.status != 200) qWarning() << r.status << r.body;
        return r.object().value("id").toInteger();
    }

private slots:
    void initTestCase() {
        KX_START_SERVER(server);
        alice = newUser("alice");
        bob = newUser("bob");
        QVERIFY(!alice.token.isEmpty() && !bob.token.isEmpty());
    }

    void recordsRoundTripAsSent() {
        const QJsonObject body = strategyBody(u"돌파 전략"_s);
        const ApiReply created = call(alice, "POST", "/strategies", body);
        QCOMPARE(created.status, 200);
        const QJsonObject rec = created.object();
        const qint64 id = rec.value("id").toInteger();
        QVERIFY(id > 0);
        for (const auto* key :
             {"name", "description", "buyCondition", "sellCondition", "flowLayout", "clientTag"})
            QCOMPARE(rec.value(QLatin1StringView(key)), body.value(QLatin1StringView(key)));
        QVERIFY(rec.value("enabled").toBool());
        QVERIFY(!rec.value("createdAt").toString().isEmpty());

        // The same through the typed model: nothing the client sent was lost.
        const auto dto = st::StrategyDto::fromJson(call(alice, "GET", u"/strategies/%1"_s.arg(id)).object());
        QCOMPARE(dto.buyCondition->toJson(), body.value("buyCondition").toObject());
        QCOMPARE(dto.flowLayout->toJson().value("version").toInt(), 7);

        // Update by id keeps the creation time; trees may come as JSON text.
        QJsonObject update = body;
        update.insert("id", id);
        update.insert("name", u"새 이름"_s);
        update.insert("enabled", false);
        update.insert("sellCondition", QString::fromUtf8(QJsonDocument(timeframe(u"s2"_s, {u"4h"_s},
                                                                                 condition(u"d"_s, u"4h"_s)))
                                                             .toJson(QJsonDocument::Compact)));
        const ApiReply updated = call(alice, "POST", "/strategies", update);
        QCOMPARE(updated.status, 200);
        QCOMPARE(updated.object().value("id").toInteger(), id);
        QCOMPARE(updated.object().value("name").toString(), u"새 이름"_s);
        QCOMPARE(updated.object().value("createdAt"), rec.value("createdAt"));
        QCOMPARE(updated.object().value("sellCondition").toObject().value("id").toString(), u"s2"_s);
        QVERIFY(!updated.object().value("enabled").toBool());

        const ApiReply list = call(alice, "GET", "/strategies");
        QCOMPARE(list.status, 200);
        QCOMPARE(list.json.toArray().size(), 1);
        QCOMPARE(list.json.toArray().at(0).toObject(), updated.object());
    }

    void ownersAreIsolated() {
        const qint64 id = create(alice, strategyBody(u"앨리스"_s));
        QVERIFY(id > 0);
        for (const auto& [method, path] :
             QList<QPair<QByteArray, QString>>{{"GET", u"/strategies/%1"_s},
                                               {"DELETE", u"/strategies/%1"_s},
                                               {"GET", u"/strategies/%1/timeframes"_s},
                                               {"POST", u"/strategies/%1/repair-timeframes"_s}}) {
            const ApiReply r = call(bob, method, path.arg(id));
            QCOMPARE(r.status, 404);
            QCOMPARE(r.message(), u"전략을 찾을 수 없습니다."_s);
        }
        QJsonObject steal = strategyBody(u"밥"_s);
        steal.insert("id", id);
        QCOMPARE(call(bob, "POST", "/strategies", steal).status, 404);
        for (const auto& s : call(bob, "GET", "/strategies").json.toArray())
            QVERIFY(s.toObject().value("id").toInteger() != id);
        QCOMPARE(call(alice, "GET", u"/strategies/%1"_s.arg(id)).object().value("name").toString(),
                 u"앨리스"_s);

        // Guests and callers without a device get nothing.
        QCOMPARE(call({newDeviceId()}, "GET", "/strategies").status, 403);
        QCOMPARE(call({newDeviceId()}, "POST", "/strategies", strategyBody(u"g"_s)).status, 403);
        QCOMPARE(call({}, "GET", "/strategies").status, 400);

        // Deleted is gone for good; ids that are no ids read as missing.
        QCOMPARE(call(alice, "DELETE", u"/strategies/%1"_s.arg(id)).status, 204);
        QCOMPARE(call(alice, "GET", u"/strategies/%1"_s.arg(id)).status, 404);
        QCOMPARE(call(alice, "DELETE", u"/strategies/%1"_s.arg(id)).status, 404);
        QCOMPARE(call(alice, "GET", u"/strategies/abc"_s).status, 404);
        QCOMPARE(call(alice, "GET", u"/strategies/-3"_s).status, 404);
    }

    void badInputIsRefused_data() {
        QTest::addColumn<QJsonValue>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        auto with = [](const QString& key, const QJsonValue& v) {
            QJsonObject o = strategyBody(u"s"_s);
            o.insert(key, v);
            return QJsonValue(o);
        };
        QTest::newRow("no name") << with(u"name"_s, u"  "_s) << 400 << u"전략 이름을 입력하세요."_s;
        QTest::newRow("long name") << with(u"name"_s, QString(201, u'가')) << 400
                                   << u"전략 이름이 너무 깁니다. (최대 200자)"_s;
        QTest::newRow("name not text") << with(u"name"_s, 5) << 400 << QString();
        QTest::newRow("tree not an object")
            << with(u"buyCondition"_s, 3) << 400 << u"조건 트리가 올바른 JSON 형식이 아닙니다."_s;
        QTest::newRow("tree text broken") << with(u"sellCondition"_s, u"{\"type\":"_s) << 400
                                          << u"조건 트리가 올바른 JSON 형식이 아닙니다."_s;
        QTest::newRow("fractional id") << with(u"id"_s, 1.5) << 400 << QString();
        QTest::newRow("negative id") << with(u"id"_s, -1) << 400 << QString();
        QTest::newRow("array body") << QJsonValue(QJsonArray{}) << 400 << QString();
        QTest::newRow("65 levels") << with(u"buyCondition"_s, chain(65)) << 400
                                   << u"조건 트리가 너무 깊습니다. (최대 64단계)"_s;
        QTest::newRow("65 levels as text")
            << with(u"sellCondition"_s, QString::fromUtf8(QJsonDocument(chain(65)).toJson())) << 400
            << u"조건 트리가 너무 깊습니다. (최대 64단계)"_s;
        QJsonArray many;
        for (int i = 0; i < st::kMaxTreeNodes; ++i)
            many.append(condition(u"c%1"_s.arg(i), u"1m"_s));
        QTest::newRow("5001 nodes") << with(u"buyCondition"_s,
                                            QJsonObject{{u"type"_s, u"OR"_s}, {u"children"_s, many}})
                                    << 400 << u"조건 트리의 노드가 너무 많습니다. (최대 5,000개)"_s;
        QJsonObject deepOrphan = strategyBody(u"s"_s);
        deepOrphan.insert(u"flowLayout"_s,
                          QJsonObject{{u"sell"_s, QJsonObject{{u"orphans"_s, QJsonArray{chain(65)}}}}});
        QTest::newRow("deep orphan") << QJsonValue(deepOrphan) << 400
                                     << u"조건 트리가 너무 깊습니다. (최대 64단계)"_s;
    }
    void badInputIsRefused() {
        QFETCH(QJsonValue, body);
        QFETCH(int, status);
        QFETCH(QString, message);
        const ApiReply r = call(alice, "POST", "/strategies", body);
        QCOMPARE(r.status, status);
        QVERIFY(!r.message().isEmpty());
        if (!message.isEmpty()) QCOMPARE(r.message(), message);
    }

    void limitsAtTheEdgeAreAccepted() {
        QJsonObject body = strategyBody(u"깊은 트리"_s);
        body.insert("buyCondition", chain(64));
        QCOMPARE(call(alice, "POST", "/strategies", body).status, 200);
        // A body above the route's limit is refused before it is read.
        QByteArray huge = QJsonDocument(strategyBody(u"big"_s)).toJson(QJsonDocument::Compact);
        huge.insert(1, "\"pad\":\"" + QByteArray(9 * 1024 * 1024, 'x') + "\",");
        QCOMPARE(api().callRaw(alice, "POST", "/api/strategies", huge).status, 413);
    }

    void timeframesAndRepair() {
        const qint64 wrapped = create(alice, strategyBody(u"wrapped"_s));
        ApiReply tf = call(alice, "GET", u"/strategies/%1/timeframes"_s.arg(wrapped));
        QCOMPARE(tf.status, 200);
        QCOMPARE(tf.json.toArray(), (QJsonArray{u"5m"_s, u"1h"_s, u"1w"_s, u"1d"_s}));

        // An older record: conditions on "1m" and "30m" without TIMEFRAME wrapping.
        QJsonObject legacy{
            {u"name"_s, u"legacy"_s},
            {u"buyCondition"_s, QJsonObject{{u"id"_s, u"or"_s},
                                            {u"type"_s, u"OR"_s},
                                            {u"children"_s, QJsonArray{condition(u"a"_s, u"1m"_s),
                                                                       condition(u"b"_s, u"30m"_s)}}}}};
        const qint64 id = create(alice, legacy);
        QCOMPARE(call(alice, "GET", u"/strategies/%1/timeframes"_s.arg(id)).json.toArray(), QJsonArray{});
        const ApiReply repaired = call(alice, "POST", u"/strategies/%1/repair-timeframes"_s.arg(id));
        QCOMPARE(repaired.status, 200);
        const auto dto = st::StrategyDto::fromJson(repaired.object());
        QCOMPARE(dto.buyCondition->kind(), st::LogicNodeType::Timeframe);
        QCOMPARE(dto.buyCondition->candleTypes, QStringList{u"30m"_s});
        QCOMPARE(dto.buyCondition->children.at(0).id, u"or"_s);
        QVERIFY(!dto.sellCondition);
        QCOMPARE(call(alice, "GET", u"/strategies/%1/timeframes"_s.arg(id)).json.toArray(),
                 QJsonArray{u"30m"_s});

        // A repaired or already wrapped record is answered unchanged.
        const ApiReply again = call(alice, "POST", u"/strategies/%1/repair-timeframes"_s.arg(id));
        QCOMPARE(again.status, 200);
        QCOMPARE(again.object(), call(alice, "GET", u"/strategies/%1"_s.arg(id)).object());
        QCOMPARE(again.object().value("buyCondition"), repaired.object().value("buyCondition"));
    }
};

QTEST_GUILESS_MAIN(StrategyApiTest)
#include "StrategyApiTest.moc"
