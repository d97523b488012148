#include "desktop/app/settings/UiPreferencesStore.h"

#include "core/util/Log.h"
#include "desktop/app/WindowContext.h"
#include "desktop/app/settings/AppSettingsCache.h"
#include "desktop/app/settings/UiPreferences.h"

#include <cmath>

namespace kx {

using namespace Qt::StringLiterals;

namespace {
const QString kDocument = u"uiPreferences"_s;
} // namespace

UiPreferencesStore::UiPreferencesStore(AppSettingsCache& cache)
    : QObject(&cache)
    , m_cache(cache) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(kSaveDelayMs);
    connect(&m_timer, &QTimer::timeout, this, &UiPreferencesStore::saveQueued);
    connect(&cache, &AppSettingsCache::changed, this, &UiPreferencesStore::changed);
}

QJsonObject UiPreferencesStore::get() const {
    return resolveUiPreferences(m_cache.cached().raw().value(kDocument));
}

void UiPreferencesStore::patch(const QJsonObject& patch, bool immediate) {
    m_queue = deepMergeJson(std::move(m_queue), patch);
    m_hasQueue = true;
    if (!m_cache.isLoaded()) {
        m_cache.ensureLoaded();
        return;
    }
    const QJsonObject next = resolveUiPreferences(deepMergeJson(get(), patch));
    m_cache.patchCache(QJsonObject{{kDocument, next}});
    if (immediate) {
        clearQueue();
        m_cache.save(QJsonObject{{kDocument, next}});
        return;
    }
    m_timer.start();
}

void UiPreferencesStore::flushPending() {
    if (m_timer.isActive()) saveQueued();
}

void UiPreferencesStore::saveQueued() {
    m_timer.stop();
    if (!m_hasQueue || !m_cache.isLoaded()) return;
    const QJsonObject doc = resolveUiPreferences(deepMergeJson(get(), m_queue));
    clearQueue();
    m_cache.save(QJsonObject{{kDocument, doc}});
}

void UiPreferencesStore::clearQueue() {
    m_timer.stop();
    m_queue = QJsonObject();
    m_hasQueue = false;
}

double UiPreferencesStore::panelSize(const QString& key, double fallback) const {
    return readPanelSize(get(), key, fallback);
}

bool UiPreferencesStore::panelOpen(const QString& key, bool fallback) const {
    return readPanelSwitch(get(), key, fallback);
}

void UiPreferencesStore::setPanelSize(const QString& key, double pixels) {
    if (!std::isfinite(pixels)) return;
    patch(QJsonObject{{u"panels"_s, QJsonObject{{key, std::round(pixels)}}}});
}

void UiPreferencesStore::setPanelOpen(const QString& key, bool open) {
    patch(QJsonObject{{u"panels"_s, QJsonObject{{key, open}}}});
}

QJsonObject UiPreferencesStore::reconcilePendingOnLoad(QJsonObject loadedRecord) {
    if (!m_hasQueue) return loadedRecord;
    const QJsonObject merged =
        resolveUiPreferences(deepMergeJson(resolveUiPreferences(loadedRecord.value(kDocument)), m_queue));
    loadedRecord.insert(kDocument, merged);
    return loadedRecord;
}

void UiPreferencesStore::onLoaded() {
    // Changes made before the record arrived are in the cached document now; they still
    // have to reach the server, even when no further patch follows.
    if (m_hasQueue) m_timer.start();
}

void UiPreferencesStore::onSessionChanging() {
    if (!m_hasQueue) return;
    if (m_cache.isLoaded()) {
        saveQueued();
        return;
    }
    logWarn("settings",
            u"preference changes made before the settings loaded were dropped at a session change"_s);
    clearQueue();
}

void UiPreferencesStore::onSessionChanged() {
    clearQueue();
}

UiPreferencesStore& uiPreferences(WindowContext& ctx) {
    return ctx.service<AppSettingsCache>().preferences();
}

} // namespace kx
