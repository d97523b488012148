#pragma once
// The storage adapter of one window: a small layer over the local store with an in-memory
// cache and a mirror copy of every value written through it (key "kx_mirror.<key>" in the
// same local store). It serves the device identity, the user identity and the back-end
// address; write those six keys (StorageAdapter::identityKeys()) through the adapter so the
// cache and the mirror stay current.
//
// Reads: storageGet() looks in the cache, then the mirror, then the plain key;
// storageGetSync() in the cache, then the plain key. storageSet() writes cache, mirror and
// plain key at once; storageSetSync() writes cache and plain key at once and the mirror on
// the next turn of the event loop. The cache follows writes made by other windows (their
// change notifications update or drop the cached entry), so a window never serves a value
// another window has replaced.
//
// Whether the mirror is usable is decided by a probe read of the store; a success is
// remembered, a failure is tried again at the next access. GUI thread only.

#include "desktop/app/LocalStore.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

namespace kx {

class StorageAdapter : public QObject {
    Q_OBJECT
public:
    explicit StorageAdapter(LocalStoreView& store, QObject* parent = nullptr);

    // Copies the mirror values of the identity keys into the cache (when the mirror is usable).
    void initStorage();

    std::optional<QString> storageGet(const QString& key);
    void storageSet(const QString& key, const QString& value);
    void storageRemove(const QString& key);
    std::optional<QString> storageGetSync(const QString& key) const;
    void storageSetSync(const QString& key, const QString& value);

    static QString mirrorKey(const QString& key);
    // kx_device_id, kx_user_id, kx_username, kx_display_name, kx_user_role, kx_api_base_url
    static const QStringList& identityKeys();

private:
    bool mirrorUsable();
    void onChanged(const QString& key, const std::optional<QString>& value);

    LocalStoreView& m_store;
    QHash<QString, QString> m_cache;
    bool m_mirrorKnownUsable = false;
};

} // namespace kx
