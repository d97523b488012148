#include "desktop/app/settings/AppSettings.h"

#include "desktop/app/settings/AppSettingsCache.h"

namespace kx {

AppSettings::AppSettings(AppSettingsCache& cache, QObject* parent)
    : QObject(parent)
    , m_cache(cache)
    , m_sessionKey(cache.sessionKey()) {
    connect(&cache, &AppSettingsCache::changed, this, [this] {
        if (m_cache.isLoaded()) m_loaded = true;
        emit changed();
    });
    connect(&cache, &AppSettingsCache::sessionChanged, this, &AppSettings::follow);
    load();
}

const AppSettingsDto& AppSettings::settings() const {
    return m_cache.cached();
}

QJsonObject AppSettings::defaults() const {
    return m_cache.resolved();
}

void AppSettings::save(const QJsonObject& patch) {
    m_cache.save(patch);
}

void AppSettings::follow(int sessionKey) {
    if (sessionKey == m_sessionKey) return;
    m_sessionKey = sessionKey;
    if (!m_cache.isLoaded()) {
        m_loaded = false;
        emit changed();
    }
    load();
}

void AppSettings::load() {
    m_cache.ensureLoaded(this, [this, key = m_sessionKey](const AppSettingsDto&) {
        if (m_loaded || key != m_sessionKey) return; // loaded already, or an earlier session's load
        m_loaded = true;
        emit changed();
    });
}

} // namespace kx
