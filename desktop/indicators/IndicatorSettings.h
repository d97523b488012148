#pragma once
// One screen's view of the process-wide indicator settings: it loads them when the screen
// needs them, follows the session key it is given, and re-emits the cache's changes as
// revisionChanged(). Screens read and save through it; all of them share one cache.

#include "desktop/indicators/IndicatorSettingsCache.h"

#include <QObject>

namespace kx {

class IndicatorSettings : public QObject {
    Q_OBJECT
public:
    IndicatorSettings(WindowContext& window, int sessionKey, bool enabled, QObject* parent = nullptr);

    // A new session key or a change of need; loads when needed.
    void setSession(int sessionKey, bool enabled);

    IndicatorSettingsCache& cache() { return m_cache; }
    quint64 settingsRevision() const { return m_cache.revision(); }
    bool settingsLoaded() const { return m_cache.isLoaded(); }
    const indicators::GlobalIndicatorDefaults& defaults() const { return m_cache.defaults(); }

    QJsonObject getParams(const QString& type,
                          const std::optional<QJsonObject>& defaults = std::nullopt) const {
        return m_cache.getParams(type, defaults);
    }
    indicators::IndicatorVisual getVisualConfig(const QString& type) const {
        return m_cache.getVisualConfig(type);
    }
    void saveParams(const QString& type, const QJsonObject& params) { m_cache.saveParams(type, params); }
    void saveVisual(const QString& type, const QList<indicators::PlotDef>& plots,
                    const QList<indicators::HLineDef>& hlines,
                    const std::optional<indicators::IchimokuCloudColors>& cloud = std::nullopt,
                    const std::optional<indicators::HlinesBackground>& band = std::nullopt) {
        m_cache.saveVisual(type, plots, hlines, cloud, band);
    }
    void saveAll(const QJsonObject& all) { m_cache.saveAll(all); }
    void saveAllIndicatorDefaults(const QMap<QString, indicators::IndicatorConfig>& configs, QObject* context,
                                  std::function<void(Status)> done) {
        m_cache.saveAllIndicatorDefaults(configs, context, std::move(done));
    }

    // Saves an edited instance's parameters and look as the type's defaults, marking the
    // save as made by a chart (the chart replaces its instance itself).
    void saveFromChart(const indicators::IndicatorConfig& edited);

signals:
    void revisionChanged(quint64 revision);

private:
    IndicatorSettingsCache& m_cache;
    int m_sessionKey;
    bool m_enabled;
};

} // namespace kx
