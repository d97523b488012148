#pragma once
// The persisted indicator lists of a window's preferences document (section `indicator`):
// `listOrder` (the settings list, also the order of chart panes), `mainTabOrder` and the
// user's tabs `customTabs`. Every change of the tabs raises
// events::INDICATOR_CUSTOM_TABS_CHANGED on the window's bus. GUI thread only.

#include "desktop/indicators/IndicatorLists.h"

#include <QObject>

namespace kx {

class WindowContext;
class UiPreferencesStore;

class IndicatorListPrefs {
public:
    explicit IndicatorListPrefs(WindowContext& window);

    QStringList loadIndicatorListOrder() const; // merged with the canonical list
    void saveIndicatorListOrder(const QStringList& order);
    QStringList mainTabOrder() const; // merged with the Main types
    // Stores the Main order and moves the Main types of the list order into that sequence.
    void saveMainTabOrder(const QStringList& order);

    QList<indicators::IndicatorCustomTab> loadCustomTabs() const;
    // Nothing when the name is empty after trimming or no catalogue type remains.
    std::optional<indicators::IndicatorCustomTab> createCustomTab(const QString& name,
                                                                  const QStringList& types);
    bool updateCustomTab(const QString& id, const QString& name, const QStringList& types);
    bool deleteCustomTab(const QString& id);

private:
    QJsonObject section() const;
    void patchSection(const QJsonObject& members);
    void saveTabs(const QList<indicators::IndicatorCustomTab>& tabs);

    WindowContext& m_window;
    UiPreferencesStore& m_prefs;
};

// The Main types of `listOrder` put into the sequence of `mainOrder`, other types in place.
QStringList applyMainOrderToListOrder(const QStringList& listOrder, const QStringList& mainOrder);

} // namespace kx
