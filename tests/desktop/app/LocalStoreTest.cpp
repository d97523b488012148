// The local store shared by window contexts, the per-window session store, the storage
// adapter and the session-token store.

#include "desktop/app/StorageKeys.h"
#include "desktop/app/WindowContext.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>
#include <deque>
#include <memory>

using namespace kx;

namespace {

struct Notice {
    QString key;
    std::optional<QString> value;
};

std::unique_ptr<AppRuntime> makeRuntime(const QString& dataDir) {
    AppRuntime::Options o;
    o.config = AppConfig::buildDefaults();
    o.dataDir = dataDir;
    o.tokenBackend = TokenStore::Backend::FileOnly;
    return std::make_unique<AppRuntime>(o);
}

// Window contexts on one runtime, each recording the notifications it receives.
struct Windows {
    explicit Windows(AppRuntime& rt, int n) {
        for (int i = 0; i < n; ++i) {
            contexts.push_back(std::make_unique<WindowContext>(
                rt, i == 0 ? QStringLiteral("main") : QStringLiteral("widget-%1").arg(i)));
            received.emplace_back();
            auto* log = &received.back();
            QObject::connect(&contexts.back()->localStore(), &LocalStoreView::changed, contexts.back().get(),
                             [log](const QString& k, const std::optional<QString>& v) {
                                 log->append({k, v});
                             });
        }
    }
    std::vector<std::unique_ptr<WindowContext>> contexts;
    std::deque<QList<Notice>> received;
};

} // namespace

class LocalStoreTest : public QObject {
    Q_OBJECT
private slots:
    void changeReachesEveryOtherWindow_data();
    void changeReachesEveryOtherWindow();
    void notificationsKeepWriteOrder();
    void valuesSurviveRestart();
    void brokenStoreYieldsDefaults_data();
    void brokenStoreYieldsDefaults();
    void lockedWriteIsSkippedSilently();
    void adapterSyncReadSeesSyncWrite();
    void adapterCacheFollowsOtherWindows();
    void sessionStoreIsPerWindow();
    void tokenKeptInPrivateFileNeverInStore();
};

void LocalStoreTest::changeReachesEveryOtherWindow_data() {
    QTest::addColumn<int>("writer");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value"); // empty: removal of a key written first
    QTest::newRow("main writes sync record")
        << 0 << QString(keys::DESKTOP_SYNC_KEY) << QStringLiteral("{\"theme\":\"blue\"}");
    QTest::newRow("widget writes theme") << 2 << QString(keys::LOCAL_THEME) << QStringLiteral("light");
    QTest::newRow("main removes last menu") << 0 << QString(keys::LAST_MENU) << QString();
    QTest::newRow("widget removes key") << 1 << QStringLiteral("arp-center-tab") << QString();
}

void LocalStoreTest::changeReachesEveryOtherWindow() {
    QFETCH(int, writer);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QTemporaryDir dir;
    auto rt = makeRuntime(dir.path());
    Windows w(*rt, 4);
    const bool removal = value.isEmpty();
    if (removal) {
        QVERIFY(rt->localStore().setValue(key, QStringLiteral("old")));
        for (auto& r : w.received)
            r.clear();
        QVERIFY(w.contexts[writer]->localStore().remove(key));
    } else {
        QVERIFY(w.contexts[writer]->localStore().set(key, value));
    }
    for (int i = 0; i < 4; ++i) {
        if (i == writer) {
            QVERIFY2(w.received[i].isEmpty(), "the writer must not be notified");
            continue;
        }
        QCOMPARE(w.received[i].size(), 1);
        QCOMPARE(w.received[i][0].key, key);
        QCOMPARE(w.received[i][0].value, removal ? std::nullopt : std::optional<QString>(value));
        // Visible at once to every window.
        QCOMPARE(w.contexts[i]->localStore().get(key),
                 removal ? std::nullopt : std::optional<QString>(value));
    }
}

void LocalStoreTest::notificationsKeepWriteOrder() {
    // A window reacting to a change by writing must not overtake the change itself.
    QTemporaryDir dir;
    auto rt = makeRuntime(dir.path());
    Windows w(*rt, 3);
    QObject::connect(&w.contexts[1]->localStore(), &LocalStoreView::changed, w.contexts[1].get(),
                     [&](const QString& k, const std::optional<QString>&) {
                         if (k == u"a")
                             w.contexts[1]->localStore().set(QStringLiteral("b"), QStringLiteral("2"));
                     });
    w.contexts[0]->localStore().set(QStringLiteral("a"), QStringLiteral("1"));
    QCOMPARE(w.received[2].size(), 2);
    QCOMPARE(w.received[2][0].key, QStringLiteral("a"));
    QCOMPARE(w.received[2][1].key, QStringLiteral("b"));
    QCOMPARE(w.received[0].size(), 1); // only the reaction
    QCOMPARE(w.received[1].size(), 1); // only the original
}

void LocalStoreTest::valuesSurviveRestart() {
    QTemporaryDir dir;
    {
        auto rt = makeRuntime(dir.path());
        WindowContext main(*rt, QStringLiteral("main"));
        main.localStore().set(QString(keys::LOCAL_THEME), QStringLiteral("blue"));
        main.localStore().set(QStringLiteral("gone"), QStringLiteral("x"));
        main.localStore().remove(QStringLiteral("gone"));
        main.storage().storageSet(QString(keys::USER_ID), QStringLiteral("42"));
    }
    auto rt = makeRuntime(dir.path());
    WindowContext main(*rt, QStringLiteral("main"));
    QCOMPARE(main.localStore().get(QString(keys::LOCAL_THEME)), QStringLiteral("blue"));
    QCOMPARE(main.localStore().get(QStringLiteral("gone")), std::nullopt);
    QCOMPARE(main.storage().storageGet(QString(keys::USER_ID)), QStringLiteral("42"));
    QCOMPARE(QFile(rt->localStore().filePath()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

void LocalStoreTest::brokenStoreYieldsDefaults_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("recovers"); // writes work again afterwards
    QTest::newRow("corrupt file") << QStringLiteral("corrupt") << true;
    QTest::newRow("data directory is a file") << QStringLiteral("unwritable") << false;
}

void LocalStoreTest::brokenStoreYieldsDefaults() {
    QFETCH(QString, kind);
    QFETCH(bool, recovers);
    QTemporaryDir dir;
    QString dataDir = dir.path();
    if (kind == u"corrupt") {
        QFile f(dir.filePath(QStringLiteral("local-store.sqlite")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, 'x'));
    } else {
        dataDir = dir.filePath(QStringLiteral("blocked"));
        QFile f(dataDir);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[storage\\] local store")));
    auto rt = makeRuntime(dataDir);
    Windows w(*rt, 2);
    auto& main = *w.contexts[0];
    QCOMPARE(main.localStore().get(QString(keys::LOCAL_THEME), QStringLiteral("dark")),
             QStringLiteral("dark"));
    QCOMPARE(main.storage().storageGet(QString(keys::DEVICE_ID)), std::nullopt);
    if (!recovers)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^\\[storage\\] write of kx_local_theme skipped")));
    QCOMPARE(main.localStore().set(QString(keys::LOCAL_THEME), QStringLiteral("blue")), recovers);
    QCOMPARE(w.received[1].size(), recovers ? 1 : 0);
    if (recovers) {
        const QStringList aside = QDir(dataDir).entryList({QStringLiteral("local-store.sqlite.corrupt-*")});
        QCOMPARE(aside.size(), 1); // the damaged file is kept for the user
    }
}

void LocalStoreTest::lockedWriteIsSkippedSilently() {
    QTemporaryDir dir;
    auto rt = makeRuntime(dir.path());
    Windows w(*rt, 2);
    w.contexts[0]->localStore().set(QString(keys::LAST_MENU), QStringLiteral("chart"));
    w.received[1].clear();
    {
        // Another connection holds the write lock (for instance a backup tool).
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("locker"));
        other.setDatabaseName(rt->localStore().filePath());
        QVERIFY(other.open());
        QSqlQuery q(other);
        QVERIFY(q.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^\\[storage\\] write of kx_last_menu skipped")));
        QVERIFY(!w.contexts[0]->localStore().set(QString(keys::LAST_MENU), QStringLiteral("paper")));
        QVERIFY(q.exec(QStringLiteral("ROLLBACK")));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("locker"));
    QCOMPARE(w.contexts[1]->localStore().get(QString(keys::LAST_MENU)), QStringLiteral("chart"));
    QVERIFY(w.received[1].isEmpty());
    QVERIFY(w.contexts[0]->localStore().set(QString(keys::LAST_MENU), QStringLiteral("paper")));
}

void LocalStoreTest::adapterSyncReadSeesSyncWrite() {
    QTemporaryDir dir;
    auto rt = makeRuntime(dir.path());
    Windows w(*rt, 2);
    StorageAdapter& a = w.contexts[0]->storage();
    const QString key(keys::API_BASE_URL);
    const QString mirror = StorageAdapter::mirrorKey(key);
    a.storageSetSync(key, QStringLiteral("https://kestrix.example/api"));
    QCOMPARE(a.storageGetSync(key), QStringLiteral("https://kestrix.example/api"));
    QCOMPARE(w.contexts[1]->storage().storageGetSync(key), QStringLiteral("https://kestrix.example/api"));
    QCOMPARE(rt->localStore().value(mirror), std::nullopt); // the mirror write is still pending
    QTRY_COMPARE(rt->localStore().value(mirror), QStringLiteral("https://kestrix.example/api"));
}

void LocalStoreTest::adapterCacheFollowsOtherWindows() {
    QTemporaryDir dir;
    auto rt = makeRuntime(dir.path());
    Windows w(*rt, 2);
    const QString key(keys::USER_ID);
    w.contexts[0]->storage().storageSet(key, QStringLiteral("1"));
    QCOMPARE(w.contexts[1]->storage().storageGet(key), QStringLiteral("1"));
    w.contexts[0]->storage().storageSet(key, QStringLiteral("2"));
    QCOMPARE(w.contexts[1]->storage().storageGet(key), QStringLiteral("2"));
    w.contexts[0]->storage().storageRemove(key);
    QCOMPARE(w.contexts[1]->storage().storageGet(key), std::nullopt);
    QCOMPARE(w.contexts[1]->storage().storageGetSync(key), std::nullopt);
}

void LocalStoreTest::sessionStoreIsPerWindow() {
    QTemporaryDir dir;
    auto rt = makeRuntime(dir.path());
    Windows w(*rt, 2);
    w.contexts[0]->sessionStore().set(QString(keys::APP_ENTERED), QStringLiteral("1"));
    QCOMPARE(w.contexts[0]->sessionStore().get(QString(keys::APP_ENTERED)), QStringLiteral("1"));
    QCOMPARE(w.contexts[1]->sessionStore().get(QString(keys::APP_ENTERED)), std::nullopt);
    QVERIFY(w.received[1].isEmpty());
    QVERIFY(!rt->localStore().value(QString(keys::APP_ENTERED)));
}

void LocalStoreTest::tokenKeptInPrivateFileNeverInStore() {
    QTemporaryDir dir;
    const QString secret = QStringLiteral("tok-9f8e7d6c5b4a");
    {
        auto rt = makeRuntime(dir.path());
        QVERIFY(rt->isReady());
        rt->tokens().setToken(secret);
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        QCOMPARE(QFile(rt->tokens().fallbackFile()).permissions() & others, QFile::Permissions());
    }
    auto rt = makeRuntime(dir.path());
    QCOMPARE(rt->tokens().token(), secret);
    rt->tokens().clear();
    QVERIFY(!QFile::exists(rt->tokens().fallbackFile()));
}

QTEST_GUILESS_MAIN(LocalStoreTest)
#include "LocalStoreTest.moc"
