#pragma once
// The local store: persistent key -> text pairs shared by every window of the process.
//
// One SQLite database in WAL mode per user account of the machine (the file lives in the
// user's data directory). All values are also held in memory, so reads never touch the disk;
// a write goes to the database first and to memory only when it succeeded.
//
// Each window talks to the store through its own LocalStoreView. A write or removal made
// through one view is announced to every other view (changed()), never to the writer.
// Notifications are delivered synchronously, in write order: a handler may itself write,
// and that write is announced after the current one has reached everybody.
//
// Failures never reach the user: a store that cannot be opened reads as empty (callers get
// their defaults) and a failing write is skipped with one log line, leaving the previous
// value. A file that is not a database is moved aside ("<name>.corrupt-<time>") and a
// fresh store is started, so one damaged file does not disable persistence for good.
//
// GUI thread only.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>
#include <QTimer>
#include <optional>

namespace kx {

class LocalStoreView;

class LocalStore : public QObject {
    Q_OBJECT
public:
    // `filePath`: the database file; its directory is created when missing.
    explicit LocalStore(const QString& filePath, QObject* parent = nullptr);
    ~LocalStore() override;

    // Whether the database could be opened (reads of an unavailable store answer nothing).
    bool isAvailable() const { return m_available; }
    QString filePath() const { return m_path; }

    std::optional<QString> value(const QString& key) const;
    QString value(const QString& key, const QString& defaultValue) const;
    QStringList keys() const { return m_values.keys(); }

    // Writes without a writer view: every view is notified. Returns whether it was stored.
    bool setValue(const QString& key, const QString& value) { return write(key, value, nullptr); }
    bool remove(const QString& key) { return write(key, std::nullopt, nullptr); }

    // Writes the WAL back into the main file and truncates it (at quit; the data is already
    // durable). A passive checkpoint also runs by itself two seconds after a write.
    void flush();

    // How long a write waits for a lock held by another connection before it is skipped.
    void setBusyTimeoutMs(int ms);

private:
    friend class LocalStoreView;
    bool write(const QString& key, const std::optional<QString>& value, const LocalStoreView* writer);
    bool open();
    bool openOnce(QString* nativeCode);
    void deliver();

    struct Notice {
        QString key;
        std::optional<QString> value;
        const LocalStoreView* writer;
    };

    QString m_path;
    QString m_connection;
    bool m_available = false;
    QHash<QString, QString> m_values;
    QList<QPointer<LocalStoreView>> m_views;
    QQueue<Notice> m_pending;
    bool m_delivering = false;
    QTimer m_checkpoint; // folds the WAL back a moment after a burst of writes
};

// One window's handle on the process-wide store. Owned by the window's WindowContext.
class LocalStoreView : public QObject {
    Q_OBJECT
public:
    explicit LocalStoreView(LocalStore& store, QObject* parent = nullptr);
    ~LocalStoreView() override;

    bool isAvailable() const { return m_store.isAvailable(); }
    std::optional<QString> get(const QString& key) const { return m_store.value(key); }
    QString get(const QString& key, const QString& defaultValue) const {
        return m_store.value(key, defaultValue);
    }
    // Writes and removals return whether they were stored; callers normally ignore it.
    bool set(const QString& key, const QString& value) { return m_store.write(key, value, this); }
    bool remove(const QString& key) { return m_store.write(key, std::nullopt, this); }

    LocalStore& store() const { return m_store; }

signals:
    // Another window wrote `key`; `newValue` is empty (std::nullopt) for a removal.
    void changed(const QString& key, const std::optional<QString>& newValue);

private:
    LocalStore& m_store;
};

} // namespace kx
