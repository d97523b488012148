#pragma once
// The shell's small line icons, drawn rather than taken from a font so that they look the
// same on every desktop (colour emoji fonts are often missing on Linux).

#include <QColor>
#include <QIcon>

namespace kx {

enum class ShellIcon { Moon, Wave, Sun, Phone, Expand, Collapse, Widgets };

QIcon shellIcon(ShellIcon kind, const QColor& color);
// The theme button's icon: moon for "dark", wave for "blue", sun for "light".
QIcon themeIcon(const QString& theme, const QColor& color);
// The brand mark (the application icon).
QPixmap brandMark(int size);

} // namespace kx
