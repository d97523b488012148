/*
 * Keeps the user's order of the indicator lists and the custom indicator tabs in the "indicator"
 * section of the UI preferences. Loaders read the section afresh and pass orders through the same
 * ordering functions as the savers, so no copy is held here that could go stale. Tab changes load
 * the list, alter it and end in saveTabs, which stores it and announces the change.
 */
#include "desktop/indicators/IndicatorListPrefs.h"

#include "desktop/app/StorageKeys.h"
#include "desktop/app/WindowContext.h"
#include "desktop/app/settings/UiPreferencesStore.h"

#include <QDateTime>
#include <QJsonArray>

namespace kx {

using namespace indicators;

namespace {

// A missing or non-array value gives an empty list, and elements that are not strings are skipped,
// so a damaged preference cannot stop loading.
QStringList textsOf(const QJsonValue& v) {
    QStringList out;
    for (const auto& e : v.toArray())
        if (e.isString()) out.append(e.toString());
    return out;
}

} // namespace

QStringList applyMainOrderToListOrder(const QStringList& listOrder, const QStringList& mainOrder) {
    const QStringList main = getOrderedMainIndicatorTypes(mainOrder);
    QStringList out = getOrderedSettingsIndicatorTypes(listOrder);
    qsizetype next = 0;
    // Refills the places held by main types in the new main order and leaves the rest alone. If A
    // and C are main types, list A, X, C with main order C, A becomes C, X, A. The list must hold
    // each main type at most once, or next would run past the end.
    for (auto& t : out)
        if (main.contains(t)) t = main.at(next++);
    return out;
}

IndicatorListPrefs::IndicatorListPrefs(WindowContext& window)
    : m_window(window)
    , m_prefs(uiPreferences(window)) {}

QJsonObject IndicatorListPrefs::section() const {
    return m_prefs.get().value(QStringLiteral("indicator")).toObject();
}

void IndicatorListPrefs::patchSection(const QJsonObject& members) {
    // Savers pass only the members they change, so the store's patch has to merge within the
    // section.
    m_prefs.patch(QJsonObject{{QStringLiteral("indicator"), members}});
}

QStringList IndicatorListPrefs::loadIndicatorListOrder() const {
    return getOrderedSettingsIndicatorTypes(textsOf(section().value(QStringLiteral("listOrder"))));
}

void IndicatorListPrefs::saveIndicatorListOrder(const QStringList& order) {
    patchSection(
        {{QStringLiteral("listOrder"), QJsonArray::fromStringList(getOrderedSettingsIndicatorTypes(order))}});
}

QStringList IndicatorListPrefs::mainTabOrder() const {
    return getOrderedMainIndicatorTypes(textsOf(section().value(QStringLiteral("mainTabOrder"))));
}

void IndicatorListPrefs::saveMainTabOrder(const QStringList& order) {
    const QStringList main = getOrderedMainIndicatorTypes(order);
    // Both orders go out in one patch, so the list never shows the main types in a different order
    // from the tab.
    patchSection({{QStringLiteral("mainTabOrder"), QJsonArray::fromStringList(main)},
                  {QStringLiteral("listOrder"),
                   QJsonArray::fromStringList(applyMainOrderToListOrder(loadIndicatorListOrder(), main))}});
}

QList<IndicatorCustomTab> IndicatorListPrefs::loadCustomTabs() const {
    return customTabsFromJson(section().value(QStringLiteral("customTabs")).toArray());
}

void IndicatorListPrefs::saveTabs(const QList<IndicatorCustomTab>& tabs) {
    patchSection({{QStringLiteral("customTabs"), customTabsToJson(tabs)}});
    // Published after the patch, so that a listener which reloads the tabs gets the new ones.
    m_window.events().publish(QString(events::INDICATOR_CUSTOM_TABS_CHANGED));
}

std::optional<IndicatorCustomTab> IndicatorListPrefs::createCustomTab(const QString& name,
                                                                      const QStringList& types) {
    IndicatorCustomTab tab{newCustomTabId(QDateTime::currentMSecsSinceEpoch()), name.trimmed(),
                           cleanTabTypes(types)};
    // Tested after trimming and cleaning: a name of spaces, or types that are all dropped, creates
    // nothing and sends no event.
    if (tab.name.isEmpty() || tab.indicatorTypes.isEmpty()) return std::nullopt;
    QList<IndicatorCustomTab> tabs = loadCustomTabs();
    tabs.append(tab);
    saveTabs(tabs);
    return tab;
}

bool IndicatorListPrefs::updateCustomTab(const QString& id, const QString& name, const QStringList& types) {
    const QString trimmed = name.trimmed();
    const QStringList clean = cleanTabTypes(types);
    if (trimmed.isEmpty() || clean.isEmpty()) return false;
    QList<IndicatorCustomTab> tabs = loadCustomTabs();
    for (auto& t : tabs)
        if (t.id == id) {
            // The reference changes the loaded copy in place; saveTabs then writes the whole list
            // back. An unknown id leaves the loop without a save.
            t.name = trimmed;
            t.indicatorTypes = clean;
            saveTabs(tabs);
            return true;
        }
    return false;
}

bool IndicatorListPrefs::deleteCustomTab(const QString& id) {
    QList<IndicatorCustomTab> tabs = loadCustomTabs();
    const auto removed = tabs.removeIf([&](const IndicatorCustomTab& t) { return t.id == id; });
    // With nothing removed, neither a write nor an event follows.
    if (removed == 0) return false;
    saveTabs(tabs);
    return true;
}

} // namespace kx
