#include "desktop/app/settings/StrategyReferenceCleaners.h"

#include "desktop/app/settings/AppSettingsCache.h"
#include "desktop/app/settings/UiPreferencesStore.h"
#include "desktop/strategy/StrategyList.h"
#include "desktop/strategy/StrategyReferenceSanitize.h"

namespace kx {

using namespace Qt::StringLiterals;

namespace {

bool cleanLiveStrategy(AppSettingsCache& cache, const ReferenceCleanup& cleanup) {
    const QJsonObject& record = cache.cached().raw();
    const auto patch = sanitizeLiveStrategySettings(record, cleanup.validIds);
    if (!patch) return false;
    const QJsonValue id = record.value("liveStrategyId"_L1);
    const double number = id.isString() ? id.toString().trimmed().toDouble() : id.toDouble();
    cleanup.missing.markStrategyIdsMissingUnlessValid(
        QList<qint64>(cleanup.validIds.begin(), cleanup.validIds.end()), {number});
    // Optimistic: the cached record takes the patch even when the save fails.
    cache.save(*patch);
    return true;
}

bool cleanVirtualSection(AppSettingsCache& cache, const ReferenceCleanup& cleanup) {
    UiPreferencesStore& prefs = cache.preferences();
    const auto patch =
        sanitizeVirtualPreferences(prefs.get().value("virtual"_L1).toObject(), cleanup.validIds);
    if (!patch) return false;
    prefs.patch(QJsonObject{{u"virtual"_s, *patch}}, true);
    return true;
}

} // namespace

void registerStrategyReferenceCleaners(AppSettingsCache& cache, StrategyList& list) {
    list.addReferenceCleaner(&cache, [&cache](const ReferenceCleanup& cleanup) {
        if (!cache.isLoaded()) return false;
        const bool live = cleanLiveStrategy(cache, cleanup);
        const bool virt = cleanVirtualSection(cache, cleanup);
        return live || virt;
    });
}

} // namespace kx
