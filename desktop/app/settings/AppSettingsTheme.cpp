#include "desktop/app/settings/AppSettingsTheme.h"

#include "desktop/app/LocalStore.h"
#include "desktop/app/StorageKeys.h"
#include "desktop/app/settings/AppSettingsDto.h"

namespace kx {

bool isValidTheme(const QString& theme) {
    return theme == u"dark" || theme == u"light" || theme == u"blue";
}

QString readLocalTheme(const LocalStoreView& store) {
    const QString stored = store.get(keys::LOCAL_THEME).value_or(QString());
    return isValidTheme(stored) ? stored : QStringLiteral("dark");
}

AdoptedTheme adoptDefaultTheme(LocalStoreView& store, const AppSettingsDto& settings) {
    const QString stored = store.get(keys::LOCAL_THEME).value_or(QString());
    if (isValidTheme(stored)) return {stored, false};
    const QString fromServer = settings.defaultTheme().value_or(QString());
    const QString theme = isValidTheme(fromServer) ? fromServer : QStringLiteral("dark");
    store.set(keys::LOCAL_THEME, theme);
    return {theme, true};
}

} // namespace kx
