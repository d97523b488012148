// The indicator defaults routes of the real kestrix-server: shallow merge of one type,
// replacement of the whole parameter document and of one look, the "visual" segment
// matched before a type, documents kept as given, owner isolation and size limits.
// Registered on SQLite and PostgreSQL.

#include "tests/server/support/ServerUnderTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtTest>

using namespace kxtest;
using namespace Qt::StringLiterals;

namespace {

// Turns a fixture literal into an object. Text that fails to parse, or whose top level is an
// array, comes back as an empty object, which could make a comparison with an empty answer pass by
// accident. The warning points at such a fixture but does not fail the test.
QJsonObject parse(const char* json) {
    const QJsonObject o = QJsonDocument::fromJson(json).object();
    if (o.isEmpty() && qstrcmp(json, "{}") != 0) qWarning() << "bad fixture" << json;
    return o;
}

} // namespace

// All slots share one server process and its database, and nothing is wiped between them. They
// stay independent because each one works under owner ids of its own, so a new slot should take a
// fresh device too.
class IndicatorSettingsApiTest : public QObject {
    Q_OBJECT
    ServerUnderTest server;
    Caller alice;

    // Sends a well-formed JSON body or, with the Undefined default, passes none. Broken text
    // cannot be held in a QJsonValue, so those cases go through callRaw, which takes the full path
    // including "/api".
    ApiReply call(const Caller& who, const QByteArray& method, const QString& path,
                  const QJsonValue& body = QJsonValue(QJsonValue::Undefined)) {
        return server.api().call(who, method, "/api" + path, body);
    }
    // A guest: a device id with no user id and no token. Each call makes a new owner, so a test
    // keeps the result in a variable; calling it again would show an empty store.
    static Caller device() { return Caller{newDeviceId(), {}, {}}; }

private slots:
    void initTestCase() {
        KX_START_SERVER(server);
        // The account has to exist before the login below. If any check here fails, Qt Test runs
        // none of the test slots.
        const ApiReply r = server.api().call(server.admin(), "POST", "/api/admin/users",
                                             QJsonObject{{u"username"_s, u"alice"_s},
                                                         {u"password"_s, u"pw-alice-1"_s},
                                                         {u"role"_s, u"USER"_s}});
        QCOMPARE(r.status, 200);
        alice = server.api().login(u"alice"_s, u"pw-alice-1"_s, newDeviceId());
        QVERIFY(!alice.token.isEmpty());
    }

    void parametersMergePerTypeAndReplaceAsAWhole() {
        const Caller d = device();
        // With nothing stored, both the whole document and a single type read as an empty object.
        QCOMPARE(call(d, "GET", "/indicator-settings").object(), QJsonObject());
        QCOMPARE(call(d, "GET", "/indicator-settings/RSI").object(), QJsonObject());

        QCOMPARE(
            call(d, "PATCH", "/indicator-settings/RSI", parse("{\"length\":9,\"src\":\"close\"}")).status,
            204);
        // The two patches overlap only in "length": 9 becomes 21, "src" survives from the first
        // and "maType" is added by the second.
        QCOMPARE(
            call(d, "PATCH", "/indicator-settings/RSI", parse("{\"length\":21,\"maType\":\"EMA\"}")).status,
            204);
        // A type this version has never heard of is kept like any other.
        QCOMPARE(
            call(d, "PATCH", "/indicator-settings/FutureType", parse("{\"weird\":[1,{\"x\":null}]}")).status,
            204);
        QCOMPARE(call(d, "GET", "/indicator-settings/RSI").object(),
                 parse("{\"length\":21,\"src\":\"close\",\"maType\":\"EMA\"}"));
        QCOMPARE(call(d, "GET", "/indicator-settings").object(),
                 parse("{\"RSI\":{\"length\":21,\"src\":\"close\",\"maType\":\"EMA\"},\"FutureType\":{"
                       "\"weird\":[1,{\"x\":null}]}}"));

        // PUT replaces: types left out are gone, nothing is merged into the old maps.
        const QJsonObject all = parse("{\"MACD\":{\"fastLength\":8},\"RSI\":{\"length\":14}}");
        // RSI held three keys before this. A merge would leave "src" and "maType" beside the new
        // length 14, and FutureType would still be listed.
        QCOMPARE(call(d, "PUT", "/indicator-settings", all).status, 204);
        QCOMPARE(call(d, "GET", "/indicator-settings").object(), all);

        // Refused bodies change nothing.
        QCOMPARE(call(d, "PUT", "/indicator-settings", parse("{\"RSI\":14}")).status, 400);
        // Valid JSON, but an array where an object is required.
        QCOMPARE(server.api().callRaw(d, "PUT", "/api/indicator-settings", "[1]").status, 400);
        QCOMPARE(server.api().callRaw(d, "PATCH", "/api/indicator-settings/RSI", "{bad").status, 400);
        // Here the body is fine and the type name of 101 characters is what gets refused.
        QCOMPARE(call(d, "PATCH", "/indicator-settings/" + QString(101, u'A'), parse("{\"a\":1}")).status,
                 400);
        // One read after four refusals: the document must still equal what the PUT stored.
        QCOMPARE(call(d, "GET", "/indicator-settings").object(), all);
        QCOMPARE(call(Caller{}, "GET", "/indicator-settings").status, 400); // no device id
    }

    void looksReplacePerTypeAndVisualIsNotAType() {
        const Caller d = device();
        QCOMPARE(call(d, "GET", "/indicator-settings/visual").object(), QJsonObject());
        // "custom" and the filled "hlines" exist only in this first look. If the second PATCH
        // merged as parameters do, "custom" would still be there in the final read.
        const QJsonObject look1 =
            parse("{\"plots\":[{\"id\":\"plot0\",\"color\":\"#FF0000\",\"lineWidth\":2}], "
                  "\"hlines\":[{\"price\":70,\"color\":\"#787B86\"}],\"custom\":true}");
        const QJsonObject look2 =
            parse("{\"plots\":[{\"id\":\"plot1\",\"color\":\"#00FF00\"}],\"hlines\":[]}");
        QCOMPARE(call(d, "PATCH", "/indicator-settings/RSI/visual", look1).status, 204);
        QCOMPARE(call(d, "PATCH", "/indicator-settings/RSI/visual", look2).status, 204);
        const QJsonObject bb = parse(
            "{\"plots\":[],\"hlines\":[],\"bandBackground\":{\"visible\":false,\"color\":\"#42A5F528\"}}");
        QCOMPARE(call(d, "PATCH", "/indicator-settings/BollingerBands/visual", bb).status, 204);
        // The answer is keyed by type and holds both looks. Had "visual" been taken as a type
        // name, this route would have returned that type's parameters, which are empty here.
        QCOMPARE(call(d, "GET", "/indicator-settings/visual").object(),
                 (QJsonObject{{u"RSI"_s, look2}, {u"BollingerBands"_s, bb}}));
        // Looks never leak into the parameter document, and a type named by its URL-encoded
        // form arrives decoded.
        QCOMPARE(call(d, "GET", "/indicator-settings").object(), QJsonObject());
        QCOMPARE(call(d, "PATCH", "/indicator-settings/My%20Type", parse("{\"n\":1}")).status, 204);
        QCOMPARE(call(d, "GET", "/indicator-settings").object(), parse("{\"My Type\":{\"n\":1}}"));
    }

    void ownersAreIsolated() {
        // Three callers that each share something with alice: her account from another device, her
        // device without a login, and her user id with a token that is not valid.
        const Caller aliceElsewhere = server.api().login(u"alice"_s, u"pw-alice-1"_s, newDeviceId());
        const Caller aliceDeviceAsGuest{alice.deviceId, {}, {}};
        const Caller forged{newDeviceId(), alice.userId, "not-a-token"};

        QCOMPARE(call(alice, "PATCH", "/indicator-settings/RSI", parse("{\"length\":9}")).status, 204);
        QCOMPARE(call(alice, "PATCH", "/indicator-settings/RSI/visual", parse("{\"plots\":[]}")).status, 204);
        QCOMPARE(call(aliceElsewhere, "GET", "/indicator-settings/RSI").object(), parse("{\"length\":9}"));
        QCOMPARE(call(aliceDeviceAsGuest, "GET", "/indicator-settings").object(), QJsonObject());
        QCOMPARE(call(aliceDeviceAsGuest, "GET", "/indicator-settings/visual").object(), QJsonObject());
        // The forged caller is not turned away with an error; it is served an empty document
        // instead of alice's.
        QCOMPARE(call(forged, "GET", "/indicator-settings").object(), QJsonObject());
        // This write is accepted but must land outside alice's settings: her length stays 9 and
        // does not become 2.
        QCOMPARE(call(forged, "PUT", "/indicator-settings", parse("{\"RSI\":{\"length\":2}}")).status, 204);
        QCOMPARE(call(alice, "GET", "/indicator-settings/RSI").object(), parse("{\"length\":9}"));
    }

    void sizeLimits() {
        const Caller d = device();
        QCOMPARE(call(d, "PATCH", "/indicator-settings/RSI", parse("{\"length\":9}")).status, 204);
        // One body above the route limit.
        const QByteArray huge = "{\"RSI\":{\"pad\":\"" + QByteArray(600 * 1024, 'x') + "\"}}";
        // The padding alone is 614,400 bytes. It is sent raw as a PUT, so this refusal concerns a
        // single body, not growth by merging.
        QCOMPARE(server.api().callRaw(d, "PUT", "/api/indicator-settings", huge).status, 413);
        // Bodies within the limit that together would grow the document past its own.
        const QString pad(400 * 1024, u'y');
        // Each pad is 409,600 characters. Two make 819,200 and are accepted; a third would bring
        // the document to 1,228,800 and is refused, although its own body is no larger than the
        // others.
        QCOMPARE(call(d, "PATCH", "/indicator-settings/A", QJsonObject{{u"pad"_s, pad}}).status, 204);
        QCOMPARE(call(d, "PATCH", "/indicator-settings/B", QJsonObject{{u"pad"_s, pad}}).status, 204);
        const ApiReply refused = call(d, "PATCH", "/indicator-settings/C", QJsonObject{{u"pad"_s, pad}});
        QCOMPARE(refused.status, 413);
        // Both limits answer 413, so the message is compared as well.
        QCOMPARE(refused.message(), u"지표 설정 데이터가 너무 큽니다."_s);
        const QJsonObject stored = call(d, "GET", "/indicator-settings").object();
        // QJsonObject returns its keys sorted, which fixes the order of this list. The missing C
        // shows that the refused patch stored nothing, while the earlier types remain.
        QCOMPARE(stored.keys(), (QStringList{u"A"_s, u"B"_s, u"RSI"_s}));
    }
};

// Runs on a QCoreApplication, so no display is needed. The .moc include has to follow because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(IndicatorSettingsApiTest)
#include "IndicatorSettingsApiTest.moc"
