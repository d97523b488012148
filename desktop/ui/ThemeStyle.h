#pragma once
// The look of the three colour themes ("dark", "blue", "light"): one style sheet template
// (assets/themes/app.qss) filled with the colours of the theme's palette
// (assets/themes/<theme>.json). Windows apply the sheet to their top-level widget, so
// dialogs opened over them follow; widgets that paint themselves read the palette.
// An unknown theme name gets the dark theme. GUI thread only (results are cached).

#include <QColor>
#include <QHash>
#include <QString>

namespace kx::ui {

class ThemePalette {
public:
    // The named colour ("bg", "surface", "text", "accent", ...); black when unknown.
    QColor color(const QString& name) const { return m_colors.value(name, QColor(Qt::black)); }
    bool contains(const QString& name) const { return m_colors.contains(name); }
    const QHash<QString, QColor>& colors() const { return m_colors; }

private:
    friend const ThemePalette& themePalette(const QString& theme);
// Registers the theme resources (":/themes/..."); the functions here do it themselves.
void ensureThemeResources();
    QHash<QString, QColor> m_colors;
};

const ThemePalette& themePalette(const QString& theme);
// Registers the theme resources (":/themes/..."); the functions here do it themselves.
void ensureThemeResources();
const QString& themeStyleSheet(const QString& theme);

} // namespace kx::ui
