/*
 * Connects one screen to the shared settings cache: it relays the cache's change signal, asks for
 * a load while enabled, and splits an edited chart instance into a parameter save and a look save.
 */
#include "desktop/indicators/IndicatorSettings.h"

namespace kx {

IndicatorSettings::IndicatorSettings(WindowContext& window, int sessionKey, bool enabled, QObject* parent)
    : QObject(parent)
    , m_cache(IndicatorSettingsCache::of(window))
    , m_sessionKey(sessionKey)
    , m_enabled(enabled) {
    connect(&m_cache, &IndicatorSettingsCache::changed, this, &IndicatorSettings::revisionChanged);
    if (m_enabled) m_cache.ensureLoaded(m_sessionKey);
}

// While disabled, the key is only remembered and the cache is left alone.
void IndicatorSettings::setSession(int sessionKey, bool enabled) {
    m_sessionKey = sessionKey;
    m_enabled = enabled;
    if (m_enabled) m_cache.ensureLoaded(m_sessionKey);
}

void IndicatorSettings::saveFromChart(const indicators::IndicatorConfig& edited) {
    // Set before the saves because each of them emits changed(), and a listener may check the mark
    // during that emission.
    m_cache.markChartIndicatorSaveCommitted();
    const bool ichimoku = edited.type == u"IchimokuCloud";
    const bool bollinger = edited.type == u"BollingerBands";
    m_cache.saveParams(edited.type, edited.params);
    m_cache.saveVisual(edited.type, edited.plots.value_or(QList<indicators::PlotDef>()),
                       edited.hlines.value_or(QList<indicators::HLineDef>()),
                       ichimoku ? edited.cloudColors : std::nullopt,
                       bollinger ? edited.bandBackground : std::nullopt);
}

} // namespace kx
