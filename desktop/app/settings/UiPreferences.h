#pragma once
// The user-interface preferences document (`UiPreferences`): editor layouts, palettes,
// panel sizes, list orders, notification read marks and similar choices that follow a
// logged-in user from device to device. It lives inside the application settings record
// (member `uiPreferences`); UiPreferencesStore patches and saves it. These are the plain
// document rules, usable anywhere.
//
// Sections (all optional): strategyEditor, indicator, chart, panels, virtual,
// tradeNotifications, widgetDashboard; `v` is always UI_PREFERENCES_VERSION.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <functional>

namespace kx {

inline constexpr int UI_PREFERENCES_VERSION = 1;

// Deep merge used by every document patch: for each member of `patch`, two objects are
// merged recursively, anything else (null, arrays, scalars) replaces the current value.
// Members absent from the patch are left alone; null is a value, not an absence.
QJsonObject deepMergeJson(QJsonObject base, const QJsonObject& patch);

// The sections of the document, in a stable order.
const QStringList& uiPreferenceSections();

// Resolves a stored value: a missing or non-object value gives {v: 1}; otherwise every
// section that is not an object is dropped (its empty default applies), `v` is forced to 1
// and `widgetDashboard` passes through the normaliser registered for it (if any).
QJsonObject resolveUiPreferences(const QJsonValue& stored);

// The widget page registers its layout normaliser here once at start (GUI thread).
void setWidgetDashboardNormalizer(std::function<QJsonValue(const QJsonValue&)> normalizer);

// Panel values in the `panels` section. A size is a number or a text that parses as a
// finite number; a switch is true/"1"/"true" (on) or false/"0"/"false" (off); anything
// else gives the caller's default.
double readPanelSize(const QJsonObject& doc, const QString& key, double fallback);
bool readPanelSwitch(const QJsonObject& doc, const QString& key, bool fallback);

} // namespace kx
