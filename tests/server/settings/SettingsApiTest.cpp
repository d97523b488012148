// The settings record and the mobile-app release routes of the real kestrix-server:
// top-level merge, owner isolation, exchange keys sealed and never answered, body limits,
// concurrent saves, release discovery and download. Registered on SQLite and PostgreSQL.

#include "server/services/settings/AppSettingsRepository.h"
#include "server/store/SqlQuery.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

using namespace kxtest;
using namespace Qt::StringLiterals;
namespace srv = kx::server;

namespace {

QJsonObject parse(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

QString randomToken(int length) {
    static const QString alphabet = u"ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789"_s;
    QString out;
    for (int i = 0; i < length; ++i)
        out += alphabet.at(QRandomGenerator::global()->bounded(alphabet.size()));
    return out;
}

QByteArray headerOf(const ApiReply& r, const QByteArray& name) {
    for (const auto& [k, v] : r.headers)
        if (k.compare(name, Qt::CaseInsensitive) == 0) return v;
    return {};
}

void writeFile(const QString& path, const QByteArray& bytes, const QDateTime& modified) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(modified, QFileDevice::FileModificationTime));
}

} // namespace

class SettingsApiTest : public QObject {
    Q_OBJECT
    ServerUnderTest server;
    QTemporaryDir releaseDir;
    Caller alice;
    Caller bob;

    ApiReply call(const Caller& who, const QByteArray& method, const QString& path,
                  const QJsonValue& body = QJsonValue(QJsonValue::Undefined)) {
        return server.api().call(who, method, "/api" + path, body);
    }
    Caller newUser(const QString& name) {
        const ApiReply r = server.api().call(server.admin(), "POST", "/api/admin/users",
                                             QJsonObject{{u"username"_s, name},
                                                         {u"password"_s, QString(u"pw-"_s + name)},
                                                         {u"role"_s, u"USER"_s}});
        if (r.status != 200) qWarning() << "create" << name << r.status << r.body;
        return server.api().login(name, QString(u"pw-"_s + name), newDeviceId());
    }
    static Caller device() { return Caller{newDeviceId(), {}, {}}; }

private slots:
    void initTestCase() {
        QVERIFY(releaseDir.isValid());
        KX_START_SERVER(server, {}, {u"KESTRIX_MOBILE_APP_DIR="_s + releaseDir.path()});
        alice = newUser(u"alice"_s);
        bob = newUser(u"bob"_s);
        QVERIFY(!alice.token.isEmpty() && !bob.token.isEmpty());
    }

    void mergeKeepsAbsentMembersAndStoresNull() {
        const Caller d = device();
        QCOMPARE(call(d, "GET", "/app-settings").object(),
                 parse(R"({"hasUpbitKeys":false,"upbitAccessKeyMasked":null})"));

        ApiReply r = call(d, "PUT", "/app-settings",
                          parse(R"({"defaultSymbol":"KRW-ETH","syncOptions":{"symbol":true,"time":true},
                                    "clientOnly":{"nested":[1,{"x":null}]},"virtualTargetMaxCount":250})"));
        QCOMPARE(r.status, 200);
        QCOMPARE(r.object().value("virtualTargetMaxCount").toInt(), 100);

        r = call(d, "PUT", "/app-settings", parse(R"({"syncOptions":{"time":false},"defaultSymbol":null})"));
        QCOMPARE(r.status, 200);
        const QJsonObject expected = parse(R"({"defaultSymbol":null,"syncOptions":{"time":false},
            "clientOnly":{"nested":[1,{"x":null}]},"virtualTargetMaxCount":100,
            "hasUpbitKeys":false,"upbitAccessKeyMasked":null})");
        QCOMPARE(r.object(), expected);
        QCOMPARE(call(d, "GET", "/app-settings").object(), expected);

        // Refused patches change nothing.
        QCOMPARE(
            call(d, "PUT", "/app-settings", parse(R"({"tradingMode":"MARGIN","btShowPrice":false})")).status,
            400);
        QCOMPARE(server.api().callRaw(d, "PUT", "/api/app-settings", "[1,2]").status, 400);
        QCOMPARE(call(d, "GET", "/app-settings").object(), expected);
        QCOMPARE(call(Caller{}, "GET", "/app-settings").status, 400); // no device id
    }

    void ownersNeverSeeEachOthersRecords() {
        const Caller aliceElsewhere = server.api().login(u"alice"_s, u"pw-alice"_s, newDeviceId());
        const Caller aliceDeviceAsGuest{alice.deviceId, {}, {}};
        const Caller forged{bob.deviceId, alice.userId, bob.token};

        QCOMPARE(call(alice, "PUT", "/app-settings", parse(R"({"defaultTimeframe":"4h"})")).status, 200);
        QCOMPARE(
            call(aliceDeviceAsGuest, "PUT", "/app-settings", parse(R"({"defaultTimeframe":"1m"})")).status,
            200);

        QCOMPARE(call(aliceElsewhere, "GET", "/app-settings").object().value("defaultTimeframe").toString(),
                 u"4h"_s);
        QCOMPARE(
            call(aliceDeviceAsGuest, "GET", "/app-settings").object().value("defaultTimeframe").toString(),
            u"1m"_s);
        QVERIFY(!call(bob, "GET", "/app-settings").object().contains("defaultTimeframe"));
        // A user id backed by someone else's token is served as the device, never as the user.
        QVERIFY(!call(forged, "GET", "/app-settings").object().contains("defaultTimeframe"));
        QCOMPARE(call(forged, "PUT", "/app-settings", parse(R"({"defaultTimeframe":"1W"})")).status, 200);
        QCOMPARE(call(alice, "GET", "/app-settings").object().value("defaultTimeframe").toString(), u"4h"_s);
    }

    void exchangeKeysAreWriteOnlyAndSealed() {
        const QString access = u"AK"_s + randomToken(38);
        const QString secret = u"SK"_s + randomToken(38);
        const QString masked = u"****"_s + access.right(4);

        ApiReply r = call(
            alice, "PUT", "/app-settings",
            QJsonObject{{u"upbitAccessKey"_s, QString(u"  "_s + access + u" "_s)}, {u"upbitSecretKey"_s, secret}});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.object().value("hasUpbitKeys"), QJsonValue(true));
        QCOMPARE(r.object().value("upbitAccessKeyMasked").toString(), masked);
        const ApiReply got = call(alice, "GET", "/app-settings");
        for (const ApiReply& answer : {r, got}) {
            QVERIFY(!answer.body.contains(access.toUtf8()));
            QVERIFY(!answer.body.contains(secret.toUtf8()));
            QVERIFY(!answer.object().contains("upbitAccessKey") &&
                    !answer.object().contains("upbitSecretKey"));
        }

        // A masked access key and a new secret: the access key stays, the secret changes.
        const QString secret2 = u"SK"_s + randomToken(38);
        r = call(alice, "PUT", "/app-settings",
                 QJsonObject{{u"upbitAccessKey"_s, masked}, {u"upbitSecretKey"_s, secret2}});
        QCOMPARE(r.object().value("upbitAccessKeyMasked").toString(), masked);

        // At rest: no column holds a key, yet the service can open them with its key file.
        auto target = srv::DatabaseTarget::parse(server.database()->spec());
        QVERIFY(target);
        auto db = srv::Database::open(*target);
        QVERIFY(db);
        {
            srv::SqlQuery q(**db,
                            u"SELECT owner_kind, owner_id, settings_json, access_key_enc, secret_key_enc, "
                            u"access_key_masked FROM app_settings"_s);
            QVERIFY(q.exec());
            int rows = 0;
            while (q.next()) {
                ++rows;
                for (int c = 0; c < 6; ++c) {
                    const QString text = q.value(c).toString();
                    QVERIFY(!text.contains(access) && !text.contains(secret) && !text.contains(secret2));
                }
            }
            QVERIFY(rows >= 1);
        }
        auto box = srv::SecretBox::load(QString(), server.dataDir());
        QVERIFY(box);
        srv::AppSettingsRepository repo(**db, **box);
        auto keys = repo.exchangeKeys(srv::Owner::user(alice.userId.toLongLong()));
        QVERIFY(keys && keys->has_value());
        QCOMPARE(QString::fromUtf8((*keys)->accessKey), access);
        QCOMPARE(QString::fromUtf8((*keys)->secretKey), secret2);
        QVERIFY(!repo.exchangeKeys(srv::Owner::user(bob.userId.toLongLong()))->has_value());
        (*db)->closeThisThread();

        const QString log = server.process().output();
        QVERIFY(!log.contains(access) && !log.contains(secret) && !log.contains(secret2));

        r = call(alice, "PUT", "/app-settings", parse(R"({"upbitAccessKey":null,"upbitSecretKey":null})"));
        QCOMPARE(r.object().value("hasUpbitKeys"), QJsonValue(false));
        QCOMPARE(r.object().value("upbitAccessKeyMasked"), QJsonValue(QJsonValue::Null));
    }

    void concurrentSavesKeepEachOther() {
        const Caller d = device();
        QNetworkAccessManager nam;
        const int n = 16;
        int done = 0;
        for (int i = 0; i < n; ++i) {
            QNetworkRequest req(QUrl(server.base().toString() + u"/api/app-settings"_s));
            req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            req.setRawHeader("x-device-id", d.deviceId);
            const QByteArray body =
                QJsonDocument(QJsonObject{{u"f%1"_s.arg(i), i}}).toJson(QJsonDocument::Compact);
            QNetworkReply* reply = nam.sendCustomRequest(req, "PUT", body);
            connect(reply, &QNetworkReply::finished, this, [reply, &done] {
                QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
                ++done;
                reply->deleteLater();
            });
        }
        QTRY_COMPARE_WITH_TIMEOUT(done, n, 30000);
        const QJsonObject record = call(d, "GET", "/app-settings").object();
        for (int i = 0; i < n; ++i)
            QCOMPARE(record.value(u"f%1"_s.arg(i)).toInt(-1), i);
    }

    void largeBodies() {
        const Caller d = device();
        QJsonArray templates;
        const QString chunk(1000, u'가'); // 3 KB of UTF-8
        for (int i = 0; i < 360; ++i)
            templates.append(QJsonObject{{u"id"_s, i}, {u"text"_s, chunk}});
        const QJsonObject doc{{u"v"_s, 1},
                              {u"strategyEditor"_s, QJsonObject{{u"userTemplates"_s, templates}}}};
        const QByteArray body =
            QJsonDocument(QJsonObject{{u"uiPreferences"_s, doc}}).toJson(QJsonDocument::Compact);
        QVERIFY(body.size() > 1024 * 1024);
        QCOMPARE(server.api().callRaw(d, "PUT", "/api/app-settings", body).status, 200);
        QCOMPARE(call(d, "GET", "/app-settings").object().value("uiPreferences").toObject(), doc);

        const QByteArray tooLarge = "{\"x\":\"" + QByteArray(5 * 1024 * 1024, 'a') + "\"}";
        QCOMPARE(server.api().callRaw(d, "PUT", "/api/app-settings", tooLarge).status, 413);
    }

    void mobileAppRelease() {
        const Caller d = device();
        QCOMPARE(call(d, "GET", "/mobile-app/info").object(), parse(R"({"available":false})"));

        const QDateTime now = QDateTime::currentDateTime();
        writeFile(releaseDir.filePath(u"kestrix-1.2.0.apk"_s), QByteArray(1000, 'o'), now.addSecs(-3600));
        const QByteArray package = QByteArray(150000, 'n') + "end";
        writeFile(releaseDir.filePath(u"kestrix-1.3.1.apk"_s), package, now);

        ApiReply r = call(Caller{}, "GET", "/mobile-app/info"); // public: phones send no identity
        QCOMPARE(r.status, 200);
        const QJsonObject info = r.object();
        QCOMPARE(info.value("available"), QJsonValue(true));
        QCOMPARE(info.value("fileName").toString(), u"kestrix-1.3.1.apk"_s);
        QCOMPARE(info.value("version").toString(), u"1.3.1"_s);
        QCOMPARE(info.value("sizeBytes").toInteger(), package.size());
        QVERIFY(!info.value("updatedAt").toString().isEmpty());
        const QString url = info.value("downloadUrl").toString();
        QCOMPARE(url, server.base().toString() + u"/api/mobile-app/download/kestrix-1.3.1.apk"_s);

        r = server.api().callRaw(Caller{}, "GET", url.mid(server.base().toString().size()), {});
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, package);
        QVERIFY(headerOf(r, "content-disposition").startsWith("attachment; filename=\"kestrix-1.3.1.apk\""));

        for (const char* path : {"/mobile-app/download/kestrix-1.2.0.apk",
                                 "/mobile-app/download/..%2Fsecrets.key", "/mobile-app/download/secrets.key"})
            QCOMPARE(call(Caller{}, "GET", QString::fromLatin1(path)).status, 404);

        // A manifest picks the release; one that points outside the folder names none.
        QFile manifest(releaseDir.filePath(u"release.json"_s));
        QVERIFY(manifest.open(QIODevice::WriteOnly));
        manifest.write(R"({"fileName":"kestrix-1.2.0.apk","version":"1.2.0-rc"})");
        manifest.close();
        QCOMPARE(call(d, "GET", "/mobile-app/info").object().value("version").toString(), u"1.2.0-rc"_s);
        QVERIFY(manifest.open(QIODevice::WriteOnly | QIODevice::Truncate));
        manifest.write(R"({"fileName":"../secrets.key"})");
        manifest.close();
        QCOMPARE(call(d, "GET", "/mobile-app/info").object(), parse(R"({"available":false})"));
        QVERIFY(manifest.remove());
    }
};

QTEST_GUILESS_MAIN(SettingsApiTest)
#include "SettingsApiTest.moc"
