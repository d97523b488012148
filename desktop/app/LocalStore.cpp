#include "desktop/app/LocalStore.h"

#include "core/util/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <atomic>

namespace kx {

namespace {

// SQLite result codes that mean the file is not a usable database.
bool isCorruption(const QString& nativeCode) {
    const int code = nativeCode.toInt() & 0xff;
    return code == 11 /* SQLITE_CORRUPT */ || code == 26 /* SQLITE_NOTADB */;
}

} // namespace

LocalStore::LocalStore(const QString& filePath, QObject* parent)
    : QObject(parent)
    , m_path(filePath) {
    static std::atomic<int> counter{0};
    m_connection = QStringLiteral("kx_local_store_%1").arg(counter.fetch_add(1));
    m_available = open();
    m_checkpoint.setSingleShot(true);
    m_checkpoint.setInterval(2000);
    connect(&m_checkpoint, &QTimer::timeout, this, [this] {
        QSqlQuery q(QSqlDatabase::database(m_connection, false));
        q.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
    });
}

LocalStore::~LocalStore() {
    flush();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen()) db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool LocalStore::open() {
    QString code;
    if (openOnce(&code)) return true;
    if (isCorruption(code) && QFile::exists(m_path)) {
        const QString aside =
            m_path + QStringLiteral(".corrupt-") + QDateTime::currentDateTime().toString(u"yyyyMMddHHmmss");
        {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            db.close();
        }
        QFile::remove(m_path + QStringLiteral("-wal"));
        QFile::remove(m_path + QStringLiteral("-shm"));
        if (QFile::rename(m_path, aside)) {
            logWarn("storage", QStringLiteral("local store was damaged; moved aside to %1")
                                   .arg(QFileInfo(aside).fileName()));
            if (openOnce(&code)) return true;
        }
    }
    logWarn("storage", QStringLiteral("local store unavailable; using defaults"));
    return false;
}

bool LocalStore::openOnce(QString* nativeCode) {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSqlDatabase db = QSqlDatabase::contains(m_connection)
                          ? QSqlDatabase::database(m_connection, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=100"));
    if (!db.open()) {
        *nativeCode = db.lastError().nativeErrorCode();
        return false;
    }
    QSqlQuery q(db);
    // NORMAL is durable across application crashes in WAL mode; only a power loss can drop
    // the last writes, which is acceptable for preferences and identity keys.
    // synchronous first, so creating a new store does not pay for full syncs while it
    // switches to WAL.
    const char* setup[] = {
        "PRAGMA synchronous=NORMAL",
        "PRAGMA journal_mode=WAL",
        // Checkpoints run from an idle timer, not inside whichever write crosses the limit.
        "PRAGMA wal_autocheckpoint=0",
        "CREATE TABLE IF NOT EXISTS kv (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID",
    };
    for (const char* sql : setup) {
        if (!q.exec(QString::fromLatin1(sql))) {
            *nativeCode = q.lastError().nativeErrorCode();
            db.close();
            return false;
        }
    }
    if (!q.exec(QStringLiteral("SELECT key, value FROM kv"))) {
        *nativeCode = q.lastError().nativeErrorCode();
        db.close();
        return false;
    }
    // Identities live here; other accounts of the machine have no business reading them.
    QFile::setPermissions(m_path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    m_values.clear();
    while (q.next())
        m_values.insert(q.value(0).toString(), q.value(1).toString());
    return true;
}

void LocalStore::setBusyTimeoutMs(int ms) {
    if (!m_available) return;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.exec(QStringLiteral("PRAGMA busy_timeout=%1").arg(qMax(0, ms)));
}

std::optional<QString> LocalStore::value(const QString& key) const {
    const auto it = m_values.constFind(key);
    if (it == m_values.cend()) return std::nullopt;
    return *it;
}

QString LocalStore::value(const QString& key, const QString& defaultValue) const {
    return m_values.value(key, defaultValue);
}

bool LocalStore::write(const QString& key, const std::optional<QString>& value,
                       const LocalStoreView* writer) {
    if (!m_available) {
        logWarn("storage", QStringLiteral("write of %1 skipped: local store unavailable").arg(key));
        return false;
    }
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    if (value) {
        q.prepare(QStringLiteral("INSERT INTO kv (key, value) VALUES (?, ?) "
                                 "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
        q.addBindValue(key);
        q.addBindValue(*value);
    } else {
        q.prepare(QStringLiteral("DELETE FROM kv WHERE key = ?"));
        q.addBindValue(key);
    }
    if (!q.exec()) {
        // The key is named, never the value: values may be identities.
        logWarn("storage", QStringLiteral("write of %1 skipped: %2").arg(key, q.lastError().databaseText()));
        return false;
    }
    if (value)
        m_values.insert(key, *value);
    else
        m_values.remove(key);
    if (!m_checkpoint.isActive()) m_checkpoint.start();
    m_pending.enqueue(Notice{key, value, writer});
    deliver();
    return true;
}

void LocalStore::deliver() {
    if (m_delivering) return;
    m_delivering = true;
    while (!m_pending.isEmpty()) {
        const Notice n = m_pending.dequeue();
        const auto views = m_views; // a handler may open or close windows
        for (const QPointer<LocalStoreView>& v : views) {
            if (v && v.data() != n.writer) emit v->changed(n.key, n.value);
        }
    }
    m_delivering = false;
}

void LocalStore::flush() {
    if (!m_available) return;
    QSqlQuery q(QSqlDatabase::database(m_connection, false));
    q.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
}

LocalStoreView::LocalStoreView(LocalStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store) {
    m_store.m_views.append(this);
}

LocalStoreView::~LocalStoreView() {
    m_store.m_views.removeIf([this](const QPointer<LocalStoreView>& v) { return !v || v.data() == this; });
}

} // namespace kx
