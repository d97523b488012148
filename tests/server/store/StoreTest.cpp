// Storage on both dialects: migrations, owner-scoped rows, sessions and the account rules.

#include "core/util/Clock.h"
#include "server/services/auth/SessionStore.h"
#include "server/services/auth/UserRepository.h"
#include "server/services/auth/UserService.h"
#include "server/store/Database.h"
#include "server/store/Migrator.h"
#include "server/store/OwnerScope.h"
#include "server/store/SqlQuery.h"
#include "tests/server/support/TestDatabase.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent>
#include <QtTest>

using namespace kx;
using namespace kx::server;
using kxtest::TestDatabase;

namespace {

void writeFile(const QString& path, const QByteArray& text) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// A fresh database for the current data row, migrated with the service's own migrations.
struct Fixture {
    std::unique_ptr<TestDatabase> holder;
    std::unique_ptr<Database> db;

    bool open(bool migrate = true) {
        QFETCH(int, kind);
        if (!TestDatabase::available(TestDatabase::Kind(kind))) return false;
        holder = std::make_unique<TestDatabase>(TestDatabase::Kind(kind));
        if (!holder->ok()) qFatal("test database: %s", qPrintable(holder->error()));
        auto target = DatabaseTarget::parse(holder->spec());
        auto opened = Database::open(*target);
        if (!opened) qFatal("open: %s", qPrintable(opened.error().message));
        db = std::move(*opened);
        if (migrate) {
            const Status st = db->migrate();
            if (!st) qFatal("migrate: %s", qPrintable(st.error().message));
        }
        return true;
    }
};

#define KX_OPEN(fixture, ...)                                                                                \
    if (!(fixture).open(__VA_ARGS__)) QSKIP("PostgreSQL is not configured")

qint64 countRows(Database& db, const QString& sql) {
    SqlQuery q(db, sql);
    if (!q.exec() || !q.next()) return -1;
    return q.value(0).toLongLong();
}

} // namespace

class StoreTest : public QObject {
    Q_OBJECT
private slots:
    void splitStatements_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("statements");
        QTest::newRow("plain") << "CREATE TABLE a (x INT);\nCREATE TABLE b (y INT);"
                               << QStringList{"CREATE TABLE a (x INT)", "CREATE TABLE b (y INT)"};
        QTest::newRow("semicolon in text")
            << "INSERT INTO a VALUES ('x;y''z');" << QStringList{"INSERT INTO a VALUES ('x;y''z')"};
        QTest::newRow("comments") << "-- a; b\nSELECT 1; /* ; */ SELECT 2;\n-- trailing"
                                  << QStringList{"SELECT 1", "SELECT 2"};
        QTest::newRow("dollar body")
            << "CREATE FUNCTION f() RETURNS INT AS $$ SELECT 1; $$ LANGUAGE sql;"
            << QStringList{"CREATE FUNCTION f() RETURNS INT AS $$ SELECT 1; $$ LANGUAGE sql"};
    }
    void splitStatements() {
        QFETCH(QString, script);
        QFETCH(QStringList, statements);
        QCOMPARE(splitSqlStatements(script), statements);
    }

    void migrationFilesAreChecked() {
        QTemporaryDir dir;
        writeFile(dir.filePath("0001_a.sql"), "SELECT 1;");
        writeFile(dir.filePath("0001_b.sql"), "SELECT 1;");
        QVERIFY(!loadMigrations(dir.path(), SqlDialect::Sqlite));

        QTemporaryDir other;
        writeFile(other.filePath("0001_a.postgres.sql"), "SELECT 1;");
        QVERIFY(!loadMigrations(other.path(), SqlDialect::Sqlite)); // no variant for SQLite
        QVERIFY(loadMigrations(other.path(), SqlDialect::Postgres));

        QTemporaryDir bad;
        writeFile(bad.filePath("0001_a.sql"), "CREATE TABLE t (x ${NOPE});");
        QVERIFY(!loadMigrations(bad.path(), SqlDialect::Sqlite));
    }

    void migrationsApplyOnceInOrder_data() {
        QTest::addColumn<int>("kind");
        kxtest::addBackendRows();
    }
    void migrationsApplyOnceInOrder() {
        Fixture f;
        KX_OPEN(f, false);
        QTemporaryDir dir;
        writeFile(dir.filePath("0001_items.sql"),
                  "CREATE TABLE items (id ${ID}, name TEXT NOT NULL);\n-- one; comment\n"
                  "INSERT INTO items (name) VALUES ('a;b');");
        writeFile(dir.filePath("0002_flavour.sqlite.sql"), "CREATE TABLE flavour_sqlite (x INTEGER);");
        writeFile(dir.filePath("0002_flavour.postgres.sql"), "CREATE TABLE flavour_postgres (x INTEGER);");
        QVERIFY(f.db->migrate(dir.path()));
        QVERIFY(f.db->migrate(dir.path())); // nothing left to do, no error
        QCOMPARE(countRows(*f.db, "SELECT COUNT(*) FROM items"), 1);
        const bool sqlite = f.db->dialect() == SqlDialect::Sqlite;
        QCOMPARE(countRows(*f.db, sqlite ? "SELECT COUNT(*) FROM flavour_sqlite"
                                         : "SELECT COUNT(*) FROM flavour_postgres"),
                 0);
        QCOMPARE(countRows(*f.db, "SELECT COUNT(*) FROM schema_migrations"), 2);

        // Generated ids are never reused after a delete.
        QVERIFY(SqlQuery::run(*f.db, "DELETE FROM items"));
        {
            SqlQuery insert(*f.db, "INSERT INTO items (name) VALUES (:n) RETURNING id");
            insert.bind("n", "b");
            QVERIFY(insert.exec());
            QVERIFY(insert.next());
            QCOMPARE(insert.value(0).toLongLong(), 2);
        }

        // A later file is applied alone; a database that knows a migration the program
        // does not (a downgrade) refuses to start.
        writeFile(dir.filePath("0003_more.sql"), "ALTER TABLE items ADD COLUMN extra TEXT;");
        QVERIFY(f.db->migrate(dir.path()));
        QCOMPARE(countRows(*f.db, "SELECT COUNT(*) FROM schema_migrations"), 3);
        QFile::remove(dir.filePath("0003_more.sql"));
        QVERIFY(!f.db->migrate(dir.path()));

        // A failing migration leaves nothing of itself behind.
        writeFile(dir.filePath("0003_more.sql"), "ALTER TABLE items ADD COLUMN extra TEXT;");
        writeFile(dir.filePath("0004_broken.sql"), "CREATE TABLE half (x INT);\nNOT SQL AT ALL;");
        QVERIFY(!f.db->migrate(dir.path()));
        QCOMPARE(countRows(*f.db, "SELECT COUNT(*) FROM schema_migrations"), 3);
        SqlQuery half(*f.db, "SELECT COUNT(*) FROM half");
        QVERIFY(!half.exec());
    }

    void ownerScopedRows_data() {
        QTest::addColumn<int>("kind");
        kxtest::addBackendRows();
    }
    void ownerScopedRows() {
        Fixture f;
        KX_OPEN(f, false);
        QTemporaryDir dir;
        writeFile(dir.filePath("0001_notes.sql"),
                  "CREATE TABLE notes (id ${ID}, ${OWNER_COLUMNS}, body TEXT);");
        QVERIFY(f.db->migrate(dir.path()));

        const Owner alice = Owner::user(7);
        const Owner device = Owner::device("0b0e3b7e-0000-4000-8000-000000000001");
        const QString hostile = "x'); DROP TABLE notes; --";
        auto add = [&](const Owner& o, const QString& body) {
            SqlQuery q(*f.db,
                       "INSERT INTO notes (owner_kind, owner_id, body) VALUES (:owner_kind, :owner_id, :b) "
                       "RETURNING id");
            q.bindOwner(o).bind("b", body);
            return q.exec() && q.next() ? q.value(0).toLongLong() : -1;
        };
        const qint64 aliceNote = add(alice, hostile);
        const qint64 deviceNote = add(device, "device");
        // "7" as a device id must not reach the user 7's rows.
        const qint64 lookalike = add(Owner::device("7"), "lookalike");
        QVERIFY(aliceNote > 0 && deviceNote > 0 && lookalike > 0);

        auto read = [&](qint64 id, const Owner& o) -> std::optional<QString> {
            SqlQuery q(*f.db, "SELECT body FROM notes WHERE id = :id AND " + ownerMatch());
            q.bind("id", id).bindOwner(o);
            if (!q.exec() || !q.next()) return std::nullopt;
            return q.value(0).toString();
        };
        QCOMPARE(read(aliceNote, alice), hostile); // stored and read back as plain data
        QCOMPARE(read(aliceNote, device), std::nullopt);
        QCOMPARE(read(lookalike, alice), std::nullopt);

        SqlQuery foreignUpdate(*f.db, "UPDATE notes SET body = 'stolen' WHERE id = :id AND " + ownerMatch());
        foreignUpdate.bind("id", deviceNote).bindOwner(alice);
        QVERIFY(foreignUpdate.exec());
        QCOMPARE(foreignUpdate.rowsAffected(), 0);
        QCOMPARE(read(deviceNote, device), QString("device"));

        OwnerRegistry registry;
        registry.registerTable("notes");
        Transaction tx(*f.db);
        QVERIFY(tx.ok());
        QVERIFY(registry.deleteAllOf(*f.db, alice));
        QVERIFY(tx.commit());
        QCOMPARE(countRows(*f.db, "SELECT COUNT(*) FROM notes"), 2);
    }

    void connectionPerThread_data() {
        QTest::addColumn<int>("kind");
        kxtest::addBackendRows();
    }
    void connectionPerThread() {
        Fixture f;
        KX_OPEN(f);
        Database* db = f.db.get();
        auto work = [db](int i) {
            for (int k = 0; k < 20; ++k) {
                Transaction tx(*db);
                if (!tx.ok()) return false;
                SqlQuery q(*db, "INSERT INTO role_permissions (role, menu_id, allowed) VALUES (:r, :m, :a)");
                q.bind("r", QString("R%1").arg(i)).bind("m", QString("m%1").arg(k)).bind("a", true);
                if (!q.exec() || !tx.commit()) return false;
            }
            db->closeThisThread();
            return true;
        };
        QThreadPool pool;
        pool.setMaxThreadCount(3);
        QList<QFuture<bool>> futures;
        for (int i = 0; i < 3; ++i)
            futures << QtConcurrent::run(&pool, work, i);
        for (auto& fu : futures)
            QVERIFY(fu.result());
        QCOMPARE(countRows(*f.db, "SELECT COUNT(*) FROM role_permissions"), 60);
    }

    void sessionsExpireWhenIdleAndSlideWithUse_data() {
        QTest::addColumn<int>("kind");
        kxtest::addBackendRows();
    }
    void sessionsExpireWhenIdleAndSlideWithUse() {
        Fixture f;
        KX_OPEN(f);
        VirtualClock clock(1'700'000'000'000);
        UserRepository users(*f.db);
        SessionStore sessions(*f.db, clock, SessionOptions{10 * 60 * 1000, 60 * 1000});
        auto user = users.insert(UserRecord{0, "kim", "김", "hash", "USER", true, 0}, clock.nowMs());
        QVERIFY(user);
        auto other = users.insert(UserRecord{0, "lee", "이", "hash", "USER", true, 0}, clock.nowMs());
        QVERIFY(other);

        auto token = sessions.issue(user->id, "dev");
        QVERIFY(token);
        QCOMPARE(sessions.verify(user->id, *token)->username, QString("kim"));
        QVERIFY(!sessions.verify(other->id, *token)); // someone else's token
        QVERIFY(!sessions.verify(user->id, "not-a-token"));

        // Used every 8 minutes, the 10-minute session outlives its first expiry...
        for (int i = 0; i < 4; ++i) {
            clock.advanceMs(8 * 60 * 1000);
            QVERIFY2(sessions.verify(user->id, *token), qPrintable(QString("use %1").arg(i)));
        }
        // ...and ends 10 idle minutes after its last use.
        clock.advanceMs(10 * 60 * 1000);
        QVERIFY(!sessions.verify(user->id, *token));
        QCOMPARE(*sessions.purgeExpired(), 1);

        auto second = sessions.issue(user->id, "dev");
        QVERIFY(sessions.revoke(*second));
        QVERIFY(!sessions.verify(user->id, *second));

        // Only a hash of the token is stored.
        auto third = sessions.issue(user->id, "dev");
        SqlQuery stored(*f.db, "SELECT token_hash FROM auth_sessions");
        QVERIFY(stored.exec() && stored.next());
        QVERIFY(!stored.value(0).toString().contains(QString::fromLatin1(*third)));
        QVERIFY(third->size() >= 43); // 256 bits in base64url
    }

    void lastAdminRules_data() {
        QTest::addColumn<int>("kind");
        kxtest::addBackendRows();
    }
    void lastAdminRules() {
        Fixture f;
        KX_OPEN(f);
        VirtualClock clock(1'700'000'000'000);
        UserRepository users(*f.db);
        SessionStore sessions(*f.db, clock);
        OwnerRegistry owners;
        UserService service(*f.db, users, sessions, owners, clock);
        auto make = [&](const QString& name, const QString& role) {
            auto u = service.create(NewUser{name, "pw", name, role, true}, "hash");
            return u ? u->id : -1;
        };
        const qint64 a = make("a", "ADMIN");
        const qint64 b = make("b", "ADMIN");
        const qint64 u = make("u", "USER");
        QCOMPARE(service.create(NewUser{"a", "pw", "a", "USER", true}, "hash").error().code, 409);

        UserChanges demote;
        demote.role = "USER";
        UserChanges disable;
        disable.enabled = false;
        QVERIFY(service.update(a, demote, {})); // b remains
        QCOMPARE(service.update(b, demote, {}).error().code, 409);
        QCOMPARE(service.update(b, disable, {}).error().code, 409);
        QCOMPARE(service.remove(b).error().code, 409);
        QCOMPARE(users.findById(b)->value().role, QString("ADMIN"));

        // Disabling an account ends its sessions; a new password ends all but the caller's.
        auto t1 = sessions.issue(u, "d1");
        auto t2 = sessions.issue(u, "d2");
        UserChanges password;
        password.password = QByteArray("new");
        QVERIFY(service.update(u, password, "newhash", *t1));
        QVERIFY(sessions.verify(u, *t1));
        QVERIFY(!sessions.verify(u, *t2));
        QVERIFY(service.update(u, disable, {}));
        QVERIFY(!sessions.verify(u, *t1));

        QVERIFY(service.remove(u));
        QCOMPARE(service.remove(u).error().code, 404);
        QCOMPARE(service.update(u, demote, {}).error().code, 404);
    }
};

QTEST_GUILESS_MAIN(StoreTest)
#include "StoreTest.moc"
