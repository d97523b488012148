#pragma once
// The colour theme is a per-device choice kept in the local store (kx_local_theme). The
// settings record may carry a server-side `defaultTheme`; it is taken once, on a device
// that has no valid theme stored yet, and never written back.

#include <QString>

namespace kx {

class AppSettingsDto;
class LocalStoreView;

// "dark", "light" or "blue".
bool isValidTheme(const QString& theme);
// The stored theme when valid, else "dark" (nothing is written).
QString readLocalTheme(const LocalStoreView& store);
// After a settings load: keeps a valid stored theme; otherwise stores the record's
// `defaultTheme` (or "dark" when that is not a valid theme) once. Answers the theme in use
// and whether it was stored just now.
struct AdoptedTheme {
    QString theme;
    bool storedNow = false;
};
AdoptedTheme adoptDefaultTheme(LocalStoreView& store, const AppSettingsDto& settings);

} // namespace kx
