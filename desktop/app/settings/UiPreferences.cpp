#include "desktop/app/settings/UiPreferences.h"

#include <cmath>

namespace kx {

using namespace Qt::StringLiterals;

namespace {

std::function<QJsonValue(const QJsonValue&)>& widgetDashboardNormalizer() {
    static std::function<QJsonValue(const QJsonValue&)> normalizer;
    return normalizer;
}

} // namespace

QJsonObject deepMergeJson(QJsonObject base, const QJsonObject& patch) {
    for (auto it = patch.constBegin(); it != patch.constEnd(); ++it) {
        const QJsonValue next = it.value();
        if (next.isUndefined()) continue;
        if (next.isObject()) {
            auto current = base.find(it.key());
            if (current != base.end() && current->isObject()) {
                // Take the child out first so the merge below works on an unshared copy.
                QJsonObject child = current->toObject();
                *current = QJsonValue(); // drops base's reference to the child
                *current = deepMergeJson(std::move(child), next.toObject());
                continue;
            }
        }
        base.insert(it.key(), next);
    }
    return base;
}

const QStringList& uiPreferenceSections() {
    static const QStringList sections{u"strategyEditor"_s, u"indicator"_s, u"chart"_s,
                                      u"panels"_s,         u"virtual"_s,   u"tradeNotifications"_s,
                                      u"widgetDashboard"_s};
    return sections;
}

QJsonObject resolveUiPreferences(const QJsonValue& stored) {
    QJsonObject doc = stored.toObject(); // a non-object gives {}
    for (const QString& section : uiPreferenceSections()) {
        auto it = doc.find(section);
        if (it != doc.end() && !it->isObject()) doc.erase(it);
    }
    doc.insert(u"v"_s, UI_PREFERENCES_VERSION);
    if (const auto& normalize = widgetDashboardNormalizer()) {
        const auto it = doc.constFind(u"widgetDashboard"_s);
        if (it != doc.constEnd()) doc.insert(u"widgetDashboard"_s, normalize(*it));
    }
    return doc;
}

void setWidgetDashboardNormalizer(std::function<QJsonValue(const QJsonValue&)> normalizer) {
    widgetDashboardNormalizer() = std::move(normalizer);
}

double readPanelSize(const QJsonObject& doc, const QString& key, double fallback) {
    const QJsonValue v = doc.value(u"panels"_s).toObject().value(key);
    double x = fallback;
    bool ok = false;
    if (v.isDouble()) {
        x = v.toDouble();
        ok = true;
    } else if (v.isString()) {
        x = v.toString().trimmed().toDouble(&ok);
    }
    return ok && std::isfinite(x) ? x : fallback;
}

bool readPanelSwitch(const QJsonObject& doc, const QString& key, bool fallback) {
    const QJsonValue v = doc.value(u"panels"_s).toObject().value(key);
    if (v.isBool()) return v.toBool();
    if (v.isString()) {
        const QString s = v.toString();
        if (s == u"1"_s || s == u"true"_s) return true;
        if (s == u"0"_s || s == u"false"_s) return false;
    }
    return fallback;
}

} // namespace kx
