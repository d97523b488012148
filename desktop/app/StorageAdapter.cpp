#include "desktop/app/StorageAdapter.h"

#include "desktop/app/StorageKeys.h"

#include <QTimer>

namespace kx {

StorageAdapter::StorageAdapter(LocalStoreView& store, QObject* parent)
    : QObject(parent)
    , m_store(store) {
    connect(&m_store, &LocalStoreView::changed, this, &StorageAdapter::onChanged);
}

QString StorageAdapter::mirrorKey(const QString& key) {
    return keys::MIRROR_GROUP + QLatin1Char('.') + key;
}

const QStringList& StorageAdapter::identityKeys() {
    static const QStringList k{keys::DEVICE_ID,    keys::USER_ID,   keys::USERNAME,
                               keys::DISPLAY_NAME, keys::USER_ROLE, keys::API_BASE_URL};
    return k;
}

bool StorageAdapter::mirrorUsable() {
    if (!m_mirrorKnownUsable) m_mirrorKnownUsable = m_store.isAvailable();
    return m_mirrorKnownUsable;
}

void StorageAdapter::initStorage() {
    if (!mirrorUsable()) return;
    for (const QString& key : identityKeys()) {
        if (const auto v = m_store.get(mirrorKey(key))) m_cache.insert(key, *v);
    }
}

std::optional<QString> StorageAdapter::storageGet(const QString& key) {
    if (const auto it = m_cache.constFind(key); it != m_cache.cend()) return *it;
    if (mirrorUsable()) {
        if (const auto v = m_store.get(mirrorKey(key))) {
            m_cache.insert(key, *v);
            return v;
        }
    }
    return m_store.get(key);
}

void StorageAdapter::storageSet(const QString& key, const QString& value) {
    m_cache.insert(key, value);
    if (mirrorUsable()) m_store.set(mirrorKey(key), value);
    m_store.set(key, value);
}

void StorageAdapter::storageRemove(const QString& key) {
    m_cache.remove(key);
    if (mirrorUsable()) m_store.remove(mirrorKey(key));
    m_store.remove(key);
}

std::optional<QString> StorageAdapter::storageGetSync(const QString& key) const {
    if (const auto it = m_cache.constFind(key); it != m_cache.cend()) return *it;
    return m_store.get(key);
}

void StorageAdapter::storageSetSync(const QString& key, const QString& value) {
    m_cache.insert(key, value);
    m_store.set(key, value);
    QTimer::singleShot(0, this, [this, key, value] {
        // A later write of the same key through this adapter owns the mirror by now.
        if (m_cache.value(key) == value && mirrorUsable()) m_store.set(mirrorKey(key), value);
    });
}

void StorageAdapter::onChanged(const QString& key, const std::optional<QString>& value) {
    const QString prefix = keys::MIRROR_GROUP + QLatin1Char('.');
    const QString plain = key.startsWith(prefix) ? key.mid(prefix.size()) : key;
    if (!m_cache.contains(plain)) return;
    if (value)
        m_cache.insert(plain, *value);
    else
        m_cache.remove(plain);
}

} // namespace kx
