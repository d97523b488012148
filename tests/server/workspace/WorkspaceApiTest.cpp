// The chart workspace, watch-list and holdings routes of the real kestrix-server: slot
// merging by index, layout saves, slot bounds and member checks, indicator JSON kept as
// sent, owner isolation, and the market lists' idempotent adds, order and encoded symbols.
// Registered on SQLite and PostgreSQL.

#include "server/store/SqlQuery.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>
#include <QtTest>

using namespace kxtest;
using namespace Qt::StringLiterals;
namespace srv = kx::server;

namespace {

QJsonValue parse(const QByteArray& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (doc.isNull()) qWarning() << "bad fixture" << json;
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
}

// An indicator as a newer client might send it: nested plots, numbers of every kind and
// members this server has never heard of.
const QByteArray kIndicators = R"([
  {"id":"ind_1_1700000000000","type":"RSI","params":{"length":14,"src":"close","levels":[30,70.5]},
   "plots":[{"id":"plot0","color":"#7E57C2","lineWidth":2,"visible":true}],
   "hlines":[{"price":70,"style":"dashed"}],"hidden":false,"paneId":null,
   "timeframeVisibility":{"1D":false,"1h":true},
   "futureField":{"deep":[1,{"x":-0.000125,"y":"한글"}],"flag":false}},
  {"id":"ind_2_1700000000001","type":"IchimokuCloud","params":{"conversion":9}}
])";

QJsonObject slot(int index, const QString& symbol, const QString& timeframe) {
    return QJsonObject{{u"slotIndex"_s, index},
                       {u"symbol"_s, symbol},
                       {u"timeframe"_s, timeframe},
                       {u"chartType"_s, u"candlestick"_s},
                       {u"mode"_s, u"chart"_s},
                       {u"logScale"_s, false},
                       {u"drawingsLocked"_s, false},
                       {u"drawingsVisible"_s, true},
                       {u"indicators"_s, QJsonArray()},
                       {u"drawings"_s, QJsonArray()},
                       {u"paneLayout"_s, QJsonValue::Null},
                       {u"mainChartStyle"_s, QJsonObject{{u"upColor"_s, u"#ff6b6b"_s}}}};
}

QJsonObject slotAt(const QJsonObject& workspace, int index) {
    for (const QJsonValue& s : workspace.value(u"slots"_s).toArray())
        if (s.toObject().value(u"slotIndex"_s).toInt(-1) == index) return s.toObject();
    return {};
}

QStringList symbolsOf(const QJsonValue& list) {
    QStringList out;
    for (const QJsonValue& item : list.toArray())
        out << item.toObject().value(u"symbol"_s).toString();
    return out;
}

QString encoded(const QString& symbol) {
    return QString::fromLatin1(QUrl::toPercentEncoding(symbol));
}

} // namespace

class WorkspaceApiTest : public QObject {
    Q_OBJECT
    ServerUnderTest server;
    Caller alice;

    ApiReply call(const Caller& who, const QByteArray& method, const QString& path,
                  const QJsonValue& body = QJsonValue(QJsonValue::Undefined)) {
        return server.api().call(who, method, "/api" + path, body);
    }
    static Caller device() { return Caller{newDeviceId(), {}, {}}; }

private slots:
    void initTestCase() {
        KX_START_SERVER(server);
        const ApiReply r = server.api().call(server.admin(), "POST", "/api/admin/users",
                                             QJsonObject{{u"username"_s, u"alice"_s},
                                                         {u"password"_s, u"pw-alice-1"_s},
                                                         {u"role"_s, u"USER"_s}});
        QCOMPARE(r.status, 200);
        alice = server.api().login(u"alice"_s, u"pw-alice-1"_s, newDeviceId());
        QVERIFY(!alice.token.isEmpty());
    }

    void slotZeroSaveKeepsTheOtherSlots() {
        const Caller d = device();
        // Nothing stored yet: a JSON null the desktop's quiet form reads as "no workspace".
        const ApiReply none = call(d, "GET", "/chart/workspace");
        QCOMPARE(none.status, 200);
        QCOMPARE(none.body, QByteArray("null"));

        QJsonObject slot0 = slot(0, u"KRW-BTC"_s, u"1D"_s);
        slot0.insert(u"indicators"_s, parse(kIndicators));
        const QJsonObject sync = parse(R"({"symbol":false,"interval":true,"crosshair":true,
                                           "time":false,"dateRange":false,"laterOption":7})")
                                     .toObject();
        const ApiReply first =
            call(d, "POST", "/chart/workspace",
                 QJsonObject{{u"layoutId"_s, u"4"_s},
                             {u"syncOptions"_s, sync},
                             {u"slots"_s, QJsonArray{slot0, slot(3, u"KRW-ETH"_s, u"15m"_s)}}});
        QCOMPARE(first.status, 200);
        const qint64 id = first.object().value(u"id"_s).toInteger();
        QVERIFY(id > 0);
        QCOMPARE(first.object().value(u"layoutId"_s).toString(), u"4"_s);
        QCOMPARE(first.object().value(u"syncOptions"_s).toObject(), sync);
        QCOMPARE(slotAt(first.object(), 0).value(u"indicators"_s), parse(kIndicators));

        // The desktop saves slot 0 alone; slot 3 must survive it.
        QJsonObject moved = slot(0, u"KRW-XRP"_s, u"1h"_s);
        moved.insert(u"logScale"_s, true);
        const ApiReply second = call(
            d, "POST", "/chart/workspace",
            QJsonObject{{u"layoutId"_s, u"4"_s}, {u"syncOptions"_s, sync}, {u"slots"_s, QJsonArray{moved}}});
        QCOMPARE(second.status, 200);
        QCOMPARE(second.object().value(u"id"_s).toInteger(), id);
        const QJsonArray savedSlots = second.object().value(u"slots"_s).toArray();
        QCOMPARE(savedSlots.size(), 2);
        QCOMPARE(savedSlots.at(0).toObject().value(u"slotIndex"_s).toInt(), 0);
        QCOMPARE(savedSlots.at(1).toObject(), slot(3, u"KRW-ETH"_s, u"15m"_s));
        QCOMPARE(savedSlots.at(0).toObject(), moved);
        QCOMPARE(call(d, "GET", "/chart/workspace").object(), second.object());

        // The layout alone: slots untouched.
        const QJsonObject sync2{{u"symbol"_s, true}, {u"crosshair"_s, false}};
        QCOMPARE(call(d, "PUT", "/chart/workspace/layout",
                      QJsonObject{{u"layoutId"_s, u"8-2x4"_s}, {u"syncOptions"_s, sync2}})
                     .status,
                 204);
        const QJsonObject after = call(d, "GET", "/chart/workspace").object();
        QCOMPARE(after.value(u"layoutId"_s).toString(), u"8-2x4"_s);
        QCOMPARE(after.value(u"syncOptions"_s).toObject(), sync2);
        QCOMPARE(after.value(u"slots"_s).toArray(), savedSlots);
        QCOMPARE(after.value(u"id"_s).toInteger(), id);
    }

    void slotSavesMergeMembersAndCreateTheWorkspace() {
        const Caller d = device();
        // A grid slot saved before any whole-workspace save: the workspace appears without a
        // layout of its own, so the client keeps the layout from its settings.
        QCOMPARE(call(d, "PUT", "/chart/slot/5",
                      QJsonObject{{u"slotIndex"_s, 5},
                                  {u"symbol"_s, u"KRW-SOL"_s},
                                  {u"timeframe"_s, u"4h"_s},
                                  {u"indicators"_s, parse(kIndicators)},
                                  {u"ignoredMember"_s, 1}})
                     .status,
                 204);
        QJsonObject ws = call(d, "GET", "/chart/workspace").object();
        QVERIFY(ws.value(u"id"_s).toInteger() > 0);
        QVERIFY(!ws.contains(u"layoutId"_s) && !ws.contains(u"syncOptions"_s));
        QCOMPARE(slotAt(ws, 5), (QJsonObject{{u"slotIndex"_s, 5},
                                             {u"symbol"_s, u"KRW-SOL"_s},
                                             {u"timeframe"_s, u"4h"_s},
                                             {u"indicators"_s, parse(kIndicators)},
                                             {u"paneLayout"_s, QJsonValue::Null}}));

        // Members left out stay; a null clears.
        QCOMPARE(call(d, "PUT", "/chart/slot/5", QJsonObject{{u"timeframe"_s, u"1m"_s}}).status, 204);
        QCOMPARE(
            call(d, "PUT", "/chart/slot/5",
                 QJsonObject{{u"indicators"_s, QJsonValue::Null}, {u"paneLayout"_s, parse(R"([{"h":0.7}])")}})
                .status,
            204);
        ws = call(d, "GET", "/chart/workspace").object();
        QCOMPARE(slotAt(ws, 5), (QJsonObject{{u"slotIndex"_s, 5},
                                             {u"symbol"_s, u"KRW-SOL"_s},
                                             {u"timeframe"_s, u"1m"_s},
                                             {u"paneLayout"_s, parse(R"([{"h":0.7}])")}}));

        // A layout save on a fresh owner creates the workspace too.
        const Caller other = device();
        QCOMPARE(call(other, "PUT", "/chart/workspace/layout", QJsonObject{{u"layoutId"_s, u"2v"_s}}).status,
                 204);
        ws = call(other, "GET", "/chart/workspace").object();
        QCOMPARE(ws.value(u"layoutId"_s).toString(), u"2v"_s);
        QCOMPARE(ws.value(u"slots"_s).toArray(), QJsonArray());
    }

    void refusedWorkspaceWrites_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message"); // a part of the Korean message, or empty

        const QString slotIndex = u"차트 슬롯 번호"_s;
        QTest::newRow("slot 8") << QByteArray("PUT") << u"/chart/slot/8"_s << QByteArray("{}") << slotIndex;
        QTest::newRow("slot -1") << QByteArray("PUT") << u"/chart/slot/-1"_s << QByteArray("{}") << slotIndex;
        QTest::newRow("slot +1") << QByteArray("PUT") << u"/chart/slot/+1"_s << QByteArray("{}") << slotIndex;
        QTest::newRow("slot abc") << QByteArray("PUT") << u"/chart/slot/abc"_s << QByteArray("{}")
                                  << slotIndex;
        QTest::newRow("slot index disagrees")
            << QByteArray("PUT") << u"/chart/slot/2"_s << QByteArray(R"({"slotIndex":3})") << slotIndex;
        QTest::newRow("indicators object") << QByteArray("PUT") << u"/chart/slot/1"_s
                                           << QByteArray(R"({"indicators":{"a":1}})") << u"indicators"_s;
        QTest::newRow("logScale text") << QByteArray("PUT") << u"/chart/slot/1"_s
                                       << QByteArray(R"({"logScale":"yes"})") << u"logScale"_s;
        QTest::newRow("symbol too long")
            << QByteArray("PUT") << u"/chart/slot/1"_s
            << QByteArray("{\"symbol\":\"" + QByteArray(33, 'A') + "\"}") << u"종목 코드"_s;
        QTest::newRow("symbol control") << QByteArray("PUT") << u"/chart/slot/1"_s
                                        << QByteArray(R"({"symbol":"KRW-\u0007BTC"})") << u"종목 코드"_s;
        QTest::newRow("slot body array")
            << QByteArray("PUT") << u"/chart/slot/1"_s << QByteArray("[]") << QString();
        QTest::newRow("slot body malformed")
            << QByteArray("PUT") << u"/chart/slot/1"_s << QByteArray("{\"symbol\":") << QString();
        QTest::newRow("slots not a list") << QByteArray("POST") << u"/chart/workspace"_s
                                          << QByteArray(R"({"slots":{"slotIndex":0}})") << u"slots"_s;
        QTest::newRow("slots index 9") << QByteArray("POST") << u"/chart/workspace"_s
                                       << QByteArray(R"({"slots":[{"slotIndex":9}]})") << slotIndex;
        QTest::newRow("slots index missing")
            << QByteArray("POST") << u"/chart/workspace"_s
            << QByteArray(R"({"slots":[{"symbol":"KRW-BTC"}]})") << slotIndex;
        QTest::newRow("syncOptions list") << QByteArray("PUT") << u"/chart/workspace/layout"_s
                                          << QByteArray(R"({"syncOptions":[true]})") << u"syncOptions"_s;
        QTest::newRow("layoutId number") << QByteArray("PUT") << u"/chart/workspace/layout"_s
                                         << QByteArray(R"({"layoutId":4})") << u"layoutId"_s;
    }

    void refusedWorkspaceWrites() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        const Caller d = device();
        const QJsonObject stored{{u"layoutId"_s, u"1"_s},
                                 {u"slots"_s, QJsonArray{slot(1, u"KRW-BTC"_s, u"1D"_s)}}};
        const QJsonObject before = call(d, "POST", "/chart/workspace", stored).object();
        QCOMPARE(slotAt(before, 1).value(u"symbol"_s).toString(), u"KRW-BTC"_s);

        const ApiReply r = server.api().callRaw(d, method, "/api" + path, body);
        QCOMPARE(r.status, 400);
        QVERIFY2(!r.message().isEmpty(), r.body.constData());
        if (!message.isEmpty()) QVERIFY2(r.message().contains(message), qPrintable(r.message()));
        QCOMPARE(call(d, "GET", "/chart/workspace").object(), before);
    }

    void ownersAreIsolated() {
        const Caller aliceElsewhere = server.api().login(u"alice"_s, u"pw-alice-1"_s, newDeviceId());
        const Caller aliceDeviceAsGuest{alice.deviceId, {}, {}};
        const Caller forged{newDeviceId(), alice.userId, "not-a-token"};

        QCOMPARE(call(alice, "PUT", "/chart/slot/2", QJsonObject{{u"symbol"_s, u"KRW-ADA"_s}}).status, 204);
        QCOMPARE(call(alice, "POST", "/watchlist", QJsonObject{{u"symbol"_s, u"KRW-ADA"_s}}).status, 200);
        QCOMPARE(call(alice, "POST", "/holdings", QJsonObject{{u"symbol"_s, u"KRW-ADA"_s}}).status, 200);
        // The guest on alice's own device and a caller with a forged token write as devices.
        QCOMPARE(
            call(aliceDeviceAsGuest, "PUT", "/chart/slot/2", QJsonObject{{u"symbol"_s, u"KRW-DOT"_s}}).status,
            204);
        QCOMPARE(call(forged, "POST", "/watchlist", QJsonObject{{u"symbol"_s, u"KRW-DOGE"_s}}).status, 200);

        const QJsonObject mine = call(aliceElsewhere, "GET", "/chart/workspace").object();
        QCOMPARE(slotAt(mine, 2).value(u"symbol"_s).toString(), u"KRW-ADA"_s);
        QCOMPARE(symbolsOf(call(aliceElsewhere, "GET", "/watchlist").json), QStringList{u"KRW-ADA"_s});
        QCOMPARE(symbolsOf(call(aliceElsewhere, "GET", "/holdings").json), QStringList{u"KRW-ADA"_s});

        QCOMPARE(slotAt(call(aliceDeviceAsGuest, "GET", "/chart/workspace").object(), 2).value(u"symbol"_s),
                 QJsonValue(u"KRW-DOT"_s));
        QCOMPARE(call(aliceDeviceAsGuest, "GET", "/watchlist").json, QJsonValue(QJsonArray()));
        QCOMPARE(call(aliceDeviceAsGuest, "GET", "/holdings").json, QJsonValue(QJsonArray()));
        QCOMPARE(call(forged, "GET", "/chart/workspace").body, QByteArray("null"));

        // Another owner's delete touches only its own list.
        QCOMPARE(call(aliceDeviceAsGuest, "DELETE", "/watchlist/KRW-ADA").status, 204);
        QCOMPARE(call(aliceDeviceAsGuest, "DELETE", "/holdings/KRW-ADA").status, 204);
        QCOMPARE(symbolsOf(call(alice, "GET", "/watchlist").json), QStringList{u"KRW-ADA"_s});
        QCOMPARE(symbolsOf(call(alice, "GET", "/holdings").json), QStringList{u"KRW-ADA"_s});
        QCOMPARE(call(Caller{}, "GET", "/watchlist").status, 400); // no device id
    }

    void deletingAUserDeletesItsRows() {
        const ApiReply created = server.api().call(
            server.admin(), "POST", "/api/admin/users",
            QJsonObject{{u"username"_s, u"bob"_s}, {u"password"_s, u"pw-bob-1"_s}, {u"role"_s, u"USER"_s}});
        QCOMPARE(created.status, 200);
        const Caller bob = server.api().login(u"bob"_s, u"pw-bob-1"_s, newDeviceId());
        QVERIFY(!bob.token.isEmpty());
        QCOMPARE(call(bob, "PUT", "/chart/slot/1", QJsonObject{{u"symbol"_s, u"KRW-BTC"_s}}).status, 204);
        QCOMPARE(call(bob, "POST", "/watchlist", QJsonObject{{u"symbol"_s, u"KRW-BTC"_s}}).status, 200);
        QCOMPARE(call(bob, "POST", "/holdings", QJsonObject{{u"symbol"_s, u"KRW-BTC"_s}}).status, 200);

        auto target = srv::DatabaseTarget::parse(server.database()->spec());
        QVERIFY(target);
        auto db = srv::Database::open(*target);
        QVERIFY(db);
        const auto rowsOfBob = [&] {
            int rows = 0;
            for (const QString& table :
                 {u"chart_workspaces"_s, u"chart_slots"_s, u"watchlist_items"_s, u"holdings"_s}) {
                srv::SqlQuery q(**db, u"SELECT COUNT(*) FROM "_s + table +
                                          u" WHERE owner_kind = 'user' AND owner_id = :id"_s);
                q.bind(u"id"_s, QString::fromLatin1(bob.userId));
                if (!q.exec() || !q.next()) return -1;
                rows += q.value(0).toInt();
            }
            return rows;
        };
        QCOMPARE(rowsOfBob(), 4);
        QCOMPARE(server.api()
                     .call(server.admin(), "DELETE", "/api/admin/users/" + QString::fromLatin1(bob.userId))
                     .status,
                 204);
        QCOMPARE(rowsOfBob(), 0);
    }

    void watchlistAddIsIdempotentAndOrdered() {
        const Caller d = device();
        QCOMPARE(call(d, "GET", "/watchlist").json, QJsonValue(QJsonArray()));

        const ApiReply btc = call(d, "POST", "/watchlist", QJsonObject{{u"symbol"_s, u"KRW-BTC"_s}});
        QCOMPARE(btc.status, 200);
        QCOMPARE(btc.object().value(u"koreanName"_s), QJsonValue(QJsonValue::Null));
        QCOMPARE(btc.object().value(u"displayOrder"_s).toInt(), 0);
        const ApiReply eth = call(d, "POST", "/watchlist",
                                  QJsonObject{{u"symbol"_s, u"KRW-ETH"_s},
                                              {u"koreanName"_s, u"이더리움"_s},
                                              {u"englishName"_s, u"Ethereum"_s}});
        QCOMPARE(eth.object().value(u"displayOrder"_s).toInt(), 1);
        const QString demo = u"DEMO/1 가"_s; // needs encoding in a path
        QCOMPARE(
            call(d, "POST", "/watchlist", QJsonObject{{u"symbol"_s, QString(u"  "_s + demo + u' ')}}).status,
            200);

        // Adding again answers the stored item; it only gains the names it lacked.
        const ApiReply again =
            call(d, "POST", "/watchlist",
                 QJsonObject{{u"symbol"_s, u"KRW-BTC"_s}, {u"koreanName"_s, u"비트코인"_s}});
        QCOMPARE(again.status, 200);
        QCOMPARE(again.object().value(u"id"_s), btc.object().value(u"id"_s));
        QCOMPARE(again.object().value(u"displayOrder"_s).toInt(), 0);
        QCOMPARE(again.object().value(u"koreanName"_s).toString(), u"비트코인"_s);
        const ApiReply ethAgain = call(
            d, "POST", "/watchlist", QJsonObject{{u"symbol"_s, u"KRW-ETH"_s}, {u"koreanName"_s, u"바뀜"_s}});
        QCOMPARE(ethAgain.object(), eth.object());
        QCOMPARE(symbolsOf(call(d, "GET", "/watchlist").json),
                 (QStringList{u"KRW-BTC"_s, u"KRW-ETH"_s, demo}));

        // New order; a symbol that is not listed is ignored.
        QJsonArray order;
        const QStringList wanted{demo, u"KRW-BTC"_s, u"KRW-NOPE"_s, u"KRW-ETH"_s};
        for (int i = 0; i < wanted.size(); ++i)
            order.append(QJsonObject{{u"symbol"_s, wanted.at(i)}, {u"displayOrder"_s, i}});
        QCOMPARE(call(d, "PUT", "/watchlist/order", order).status, 204);
        const QJsonArray listed = call(d, "GET", "/watchlist").json.toArray();
        QCOMPARE(symbolsOf(listed), (QStringList{demo, u"KRW-BTC"_s, u"KRW-ETH"_s}));
        QCOMPARE(listed.at(2).toObject().value(u"displayOrder"_s).toInt(), 3);
        // Appended after the highest order.
        QCOMPARE(call(d, "POST", "/watchlist", QJsonObject{{u"symbol"_s, u"KRW-SOL"_s}})
                     .object()
                     .value(u"displayOrder"_s)
                     .toInt(),
                 4);

        QCOMPARE(call(d, "DELETE", "/watchlist/" + encoded(demo)).status, 204);
        QCOMPARE(call(d, "DELETE", "/watchlist/" + encoded(demo)).status, 204); // already gone
        QCOMPARE(symbolsOf(call(d, "GET", "/watchlist").json),
                 (QStringList{u"KRW-BTC"_s, u"KRW-ETH"_s, u"KRW-SOL"_s}));
    }

    void refusedMarketListInput_data() {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");

        QTest::newRow("no symbol") << QByteArray("POST") << u"/watchlist"_s
                                   << QByteArray(R"({"koreanName":"x"})");
        QTest::newRow("blank symbol")
            << QByteArray("POST") << u"/watchlist"_s << QByteArray(R"({"symbol":"  "})");
        QTest::newRow("symbol number")
            << QByteArray("POST") << u"/holdings"_s << QByteArray(R"({"symbol":5})");
        QTest::newRow("symbol 33") << QByteArray("POST") << u"/watchlist"_s
                                   << QByteArray("{\"symbol\":\"" + QByteArray(33, 'B') + "\"}");
        QTest::newRow("symbol newline")
            << QByteArray("POST") << u"/holdings"_s << QByteArray(R"({"symbol":"KRW-\nBTC"})");
        QTest::newRow("name control") << QByteArray("POST") << u"/watchlist"_s
                                      << QByteArray(R"({"symbol":"KRW-BTC","koreanName":"a\u0000b"})");
        QTest::newRow("name too long")
            << QByteArray("POST") << u"/watchlist"_s
            << QByteArray("{\"symbol\":\"KRW-BTC\",\"englishName\":\"" + QByteArray(101, 'e') + "\"}");
        QTest::newRow("negative quantity")
            << QByteArray("POST") << u"/holdings"_s << QByteArray(R"({"symbol":"KRW-BTC","quantity":-1})");
        QTest::newRow("price text") << QByteArray("POST") << u"/holdings"_s
                                    << QByteArray(R"({"symbol":"KRW-BTC","avgPrice":"100"})");
        QTest::newRow("body list") << QByteArray("POST") << u"/watchlist"_s << QByteArray(R"(["KRW-BTC"])");
        QTest::newRow("order object") << QByteArray("PUT") << u"/watchlist/order"_s
                                      << QByteArray(R"({"symbol":"KRW-BTC","displayOrder":0})");
        QTest::newRow("order fraction") << QByteArray("PUT") << u"/watchlist/order"_s
                                        << QByteArray(R"([{"symbol":"KRW-BTC","displayOrder":0.5}])");
        QTest::newRow("order no symbol")
            << QByteArray("PUT") << u"/watchlist/order"_s << QByteArray(R"([{"displayOrder":0}])");
        QTest::newRow("delete encoded control")
            << QByteArray("DELETE") << u"/watchlist/KRW-%01BTC"_s << QByteArray();
        QTest::newRow("delete too long")
            << QByteArray("DELETE") << u"/holdings/"_s + QString(33, u'C') << QByteArray();
    }

    void refusedMarketListInput() {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        const Caller d = device();
        QCOMPARE(call(d, "POST", "/watchlist", QJsonObject{{u"symbol"_s, u"KRW-BTC"_s}}).status, 200);
        QCOMPARE(call(d, "POST", "/holdings", QJsonObject{{u"symbol"_s, u"KRW-BTC"_s}}).status, 200);
        const QJsonValue watch = call(d, "GET", "/watchlist").json;
        const QJsonValue held = call(d, "GET", "/holdings").json;

        const ApiReply r = server.api().callRaw(d, method, "/api" + path, body);
        QCOMPARE(r.status, 400);
        QVERIFY2(!r.message().isEmpty(), r.body.constData());
        QCOMPARE(call(d, "GET", "/watchlist").json, watch);
        QCOMPARE(call(d, "GET", "/holdings").json, held);
    }

    void holdingsUpsertBySymbol() {
        const Caller d = device();
        const ApiReply added = call(d, "POST", "/holdings",
                                    QJsonObject{{u"symbol"_s, u"KRW-BTC"_s},
                                                {u"koreanName"_s, u"비트코인"_s},
                                                {u"avgPrice"_s, 85000000.5},
                                                {u"quantity"_s, 0.0125}});
        QCOMPARE(added.status, 200);
        QCOMPARE(added.object().value(u"avgPrice"_s).toDouble(), 85000000.5);
        QCOMPARE(added.object().value(u"englishName"_s), QJsonValue(QJsonValue::Null));
        QCOMPARE(call(d, "POST", "/holdings", QJsonObject{{u"symbol"_s, u"KRW-ETH"_s}}).status, 200);

        // Same symbol: members sent overwrite, members left out stay, null clears.
        const ApiReply changed = call(d, "POST", "/holdings",
                                      QJsonObject{{u"symbol"_s, u"KRW-BTC"_s},
                                                  {u"quantity"_s, 0.5},
                                                  {u"avgPrice"_s, QJsonValue::Null},
                                                  {u"englishName"_s, u"Bitcoin"_s}});
        QCOMPARE(changed.status, 200);
        QCOMPARE(changed.object(), (QJsonObject{{u"id"_s, added.object().value(u"id"_s)},
                                                {u"symbol"_s, u"KRW-BTC"_s},
                                                {u"koreanName"_s, u"비트코인"_s},
                                                {u"englishName"_s, u"Bitcoin"_s},
                                                {u"displayOrder"_s, 0},
                                                {u"avgPrice"_s, QJsonValue::Null},
                                                {u"quantity"_s, 0.5}}));
        const QJsonArray held = call(d, "GET", "/holdings").json.toArray();
        QCOMPARE(symbolsOf(held), (QStringList{u"KRW-BTC"_s, u"KRW-ETH"_s}));
        QCOMPARE(held.at(0).toObject(), changed.object());
        // Holdings and the watch list are separate lists.
        QCOMPARE(call(d, "GET", "/watchlist").json, QJsonValue(QJsonArray()));

        QCOMPARE(call(d, "DELETE", "/holdings/KRW-BTC").status, 204);
        QCOMPARE(symbolsOf(call(d, "GET", "/holdings").json), QStringList{u"KRW-ETH"_s});
    }
};

QTEST_GUILESS_MAIN(WorkspaceApiTest)
#include "WorkspaceApiTest.moc"
