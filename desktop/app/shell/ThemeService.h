#pragma once
// The window's colour theme: "dark", "blue" or "light" (ctx.service<kx::ThemeService>()).
//
// Start value: kx_local_theme when it holds one of the three, else "dark". cycle() goes
// dark → blue → light → dark and stores the new value at once. The theme is a per-device
// choice: a server default (the settings' `defaultTheme`) is taken only on a device that
// has no valid stored theme (adoptServerDefault), and nothing is ever written back to the
// server. The window applies the look (ui::themeStyleSheet) on themeChanged(). GUI thread only.

#include "desktop/app/WindowContext.h"

#include <QObject>
#include <QString>

namespace kx {

class ThemeService : public QObject {
    Q_OBJECT
public:
    explicit ThemeService(WindowContext& ctx);

    QString theme() const { return m_theme; }
    void cycle();
    // Uses and stores `theme` (ignored unless it is one of the three).
    void setTheme(const QString& theme);
    // After the application settings loaded: keeps a valid stored theme; otherwise stores
    // `defaultTheme` (or "dark" when that is not a valid theme) and uses it.
    void adoptServerDefault(const QString& defaultTheme);

    static bool isValid(const QString& theme);
    static QString next(const QString& theme);
    // "다크", "블루", "라이트".
    static QString label(const QString& theme);
    // "테마 전환 (현재: 다크) → 블루".
    static QString toolTip(const QString& theme);

signals:
    void themeChanged(const QString& theme);

private:
    void apply(const QString& theme);

    WindowContext& m_ctx;
    QString m_theme;
};

} // namespace kx
