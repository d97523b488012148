// The patch rules of the settings record and the at-rest sealing of the exchange keys,
// without a server.

#include "server/services/settings/AppSettingsRules.h"
#include "server/services/settings/SecretBox.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx::server;
using namespace kx::server::settings;
using namespace Qt::StringLiterals;

namespace {

QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

} // namespace

class SettingsRulesTest : public QObject {
    Q_OBJECT
private slots:
    void checkedPatch_data() {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<int>("status");        // 0 = accepted
        QTest::addColumn<QByteArray>("fields"); // what is merged, when accepted
        QTest::addColumn<QString>("accessKey"); // "keep" | "clear" | the value set
        QTest::addColumn<QString>("secretKey");

        QTest::newRow("unknown members pass, null kept")
            << QByteArray(R"({"clientOnly":{"a":[1,2]},"defaultSymbol":null})") << 0
            << QByteArray(R"({"clientOnly":{"a":[1,2]},"defaultSymbol":null})") << "keep"
            << "keep";
        QTest::newRow("virtual target clamps")
            << QByteArray(R"({"virtualTargetMaxCount":1.9,"paperFeeRatePct":7,"paperInitialCapital":5})") << 0
            << QByteArray(R"({"virtualTargetMaxCount":1,"paperFeeRatePct":1,"paperInitialCapital":100000})")
            << "keep"
            << "keep";
        QTest::newRow("upper clamps")
            << QByteArray(
                   R"({"virtualTargetMaxCount":250,"liveAutoTradeBudgetPct":300,"paperOrderAutoCancelPct":0})")
            << 0
            << QByteArray(
                   R"({"virtualTargetMaxCount":100,"liveAutoTradeBudgetPct":100,"paperOrderAutoCancelPct":0.1})")
            << "keep"
            << "keep";
        QTest::newRow("number as text")
            << QByteArray(R"({"virtualTargetMaxCount":"abc"})") << 400 << QByteArray() << "keep"
            << "keep";
        QTest::newRow("unknown enum")
            << QByteArray(R"({"tradingMode":"MARGIN"})") << 400 << QByteArray() << "keep"
            << "keep";
        QTest::newRow("enum wrong case")
            << QByteArray(R"({"paperOrderFillMode":"limit_only"})") << 400 << QByteArray() << "keep"
            << "keep";
        QTest::newRow("boolean as text")
            << QByteArray(R"({"paperAutoTradeEnabled":"true"})") << 400 << QByteArray() << "keep"
            << "keep";
        QTest::newRow("object member as array")
            << QByteArray(R"({"uiPreferences":[1]})") << 400 << QByteArray() << "keep"
            << "keep";
        QTest::newRow("strategy id fraction")
            << QByteArray(R"({"liveStrategyId":2.5})") << 400 << QByteArray() << "keep"
            << "keep";
        QTest::newRow("read-only members dropped")
            << QByteArray(R"({"hasUpbitKeys":true,"upbitAccessKeyMasked":"****abcd","btShowPrice":false})")
            << 0 << QByteArray(R"({"btShowPrice":false})") << "keep"
            << "keep";
        QTest::newRow("keys trimmed, never merged")
            << QByteArray(R"({"upbitAccessKey":"  AKEY12345678 ","upbitSecretKey":"SKEY"})") << 0
            << QByteArray("{}") << "AKEY12345678"
            << "SKEY";
        QTest::newRow("masked and empty keys are not changes")
            << QByteArray(R"({"upbitAccessKey":"****5678","upbitSecretKey":"  "})") << 0 << QByteArray("{}")
            << "keep"
            << "keep";
        QTest::newRow("null clears") << QByteArray(R"({"upbitAccessKey":null,"upbitSecretKey":null})") << 0
                                     << QByteArray("{}") << "clear"
                                     << "clear";
        QTest::newRow("key with a blank inside")
            << QByteArray(R"({"upbitAccessKey":"AB CD"})") << 400 << QByteArray() << "keep"
            << "keep";
        QTest::newRow("key not text")
            << QByteArray(R"({"upbitSecretKey":12})") << 400 << QByteArray() << "keep"
            << "keep";
    }

    void checkedPatch() {
        QFETCH(QByteArray, patch);
        QFETCH(int, status);
        QFETCH(QByteArray, fields);
        QFETCH(QString, accessKey);
        QFETCH(QString, secretKey);
        const auto checked = checkPatch(QJsonDocument::fromJson(patch).object());
        if (status) {
            QVERIFY(!checked);
            QCOMPARE(checked.error().code, status);
            return;
        }
        QVERIFY2(checked, qPrintable(checked ? QString() : checked.error().message));
        QCOMPARE(checked->fields, QJsonDocument::fromJson(fields).object());
        const auto describe = [](const KeyChange& k) {
            return k.kind == KeyChange::Kind::Keep    ? u"keep"_s
                   : k.kind == KeyChange::Kind::Clear ? u"clear"_s
                                                      : QString::fromUtf8(k.value);
        };
        QCOMPARE(describe(checked->accessKey), accessKey);
        QCOMPARE(describe(checked->secretKey), secretKey);
    }

    void mergeIsTopLevel() {
        const QJsonObject stored = parse(
            R"({"a":1,"syncOptions":{"symbol":true,"time":true},"uiPreferences":{"v":1,"panels":{"x":1}}})");
        const QJsonObject merged =
            mergeRecord(stored, parse(R"({"a":null,"syncOptions":{"time":false},"b":[1]})"));
        QCOMPARE(
            merged,
            parse(
                R"({"a":null,"syncOptions":{"time":false},"b":[1],"uiPreferences":{"v":1,"panels":{"x":1}}})"));
    }

    void masking_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("masked");
        QTest::newRow("long") << QByteArray("abcdefgh1234") << "****1234";
        QTest::newRow("short") << QByteArray("abc1234") << "****";
    }
    void masking() {
        QFETCH(QByteArray, key);
        QFETCH(QString, masked);
        QCOMPARE(maskAccessKey(key), masked);
    }

    void sealedValuesOpenOnlyWhereTheyBelong() {
        auto box = SecretBox::fromKey(QByteArray(32, 'k'));
        QVERIFY(box);
        const auto sealed = (*box)->seal("secret-value", "owner-1/access");
        QVERIFY(sealed);
        QVERIFY(!sealed->contains(u"secret"_s));
        QCOMPARE((*box)->unseal(*sealed, "owner-1/access").valueOr({}), QByteArray("secret-value"));
        QVERIFY(!(*box)->unseal(*sealed, "owner-2/access")); // copied into another row
        QVERIFY(!(*box)->unseal(*sealed, "owner-1/secret")); // or another column
        QString tampered = *sealed;
        tampered[tampered.size() - 2] = tampered.at(tampered.size() - 2) == u'A' ? u'B' : u'A';
        QVERIFY(!(*box)->unseal(tampered, "owner-1/access"));
        QVERIFY((*box)->seal("secret-value", "owner-1/access").valueOr({}) != *sealed); // fresh nonce

        auto other = SecretBox::fromKey(QByteArray(32, 'x'));
        QVERIFY(!(*other)->unseal(*sealed, "owner-1/access"));
    }

    void keyFileIsMadeOnceAndPrivate() {
        QTemporaryDir dir;
        auto first = SecretBox::load(QString(), dir.path());
        QVERIFY(first);
        const QString path = dir.filePath(SecretBox::keyFileName());
        QCOMPARE(QFile::permissions(path) &
                     ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
                 QFile::Permissions());
        const auto sealed = (*first)->seal("v", "ad");
        auto second = SecretBox::load(QString(), dir.path());
        QVERIFY(second);
        QCOMPARE((*second)->unseal(*sealed, "ad").valueOr({}), QByteArray("v"));

        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("not a key");
        f.close();
        QVERIFY(!SecretBox::load(QString(), dir.path())); // never silently replaced
    }

    void configuredKeyForms_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        const QByteArray raw(32, '\x07');
        QTest::newRow("base64") << QString::fromLatin1(raw.toBase64()) << true;
        QTest::newRow("hex") << QString::fromLatin1(raw.toHex()) << true;
        QTest::newRow("too short") << QString::fromLatin1(QByteArray(16, 'a').toBase64()) << false;
        QTest::newRow("garbage") << u"correct horse battery staple"_s << false;
    }
    void configuredKeyForms() {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QTemporaryDir dir;
        QCOMPARE(bool(SecretBox::load(text, dir.path())), accepted);
        QVERIFY(!QFile::exists(dir.filePath(SecretBox::keyFileName()))); // a configured key needs no file
    }
};

QTEST_GUILESS_MAIN(SettingsRulesTest)
#include "SettingsRulesTest.moc"
