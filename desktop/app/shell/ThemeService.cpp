/*
 * Holds the current theme and its stored copy, and reports real changes through apply(). User
 * choices and first-time server defaults pass through setTheme(), which stores before it signals.
 */
#include "desktop/app/shell/ThemeService.h"

#include "desktop/app/StorageKeys.h"

namespace kx {

using namespace Qt::StringLiterals;

ThemeService::ThemeService(WindowContext& ctx)
    : QObject(&ctx)
    , m_ctx(ctx) {
    const QString stored = ctx.localStore().get(keys::LOCAL_THEME, QString());
    // The fallback is not stored, so adoptServerDefault() can still tell that this device has made
    // no choice.
    m_theme = isValid(stored) ? stored : u"dark"_s;
}

bool ThemeService::isValid(const QString& theme) {
    return theme == u"dark" || theme == u"blue" || theme == u"light";
}

QString ThemeService::next(const QString& theme) {
    if (theme == u"dark") return u"blue"_s;
    if (theme == u"blue") return u"light"_s;
    return u"dark"_s;
}

QString ThemeService::label(const QString& theme) {
    if (theme == u"blue") return u"블루"_s;
    if (theme == u"light") return u"라이트"_s;
    return u"다크"_s;
}

QString ThemeService::toolTip(const QString& theme) {
    return u"테마 전환 (현재: "_s + label(theme) + u") → "_s + label(next(theme));
}

void ThemeService::cycle() {
    setTheme(next(m_theme));
}

void ThemeService::setTheme(const QString& theme) {
    if (!isValid(theme)) return;
    // Stored even when the theme is already showing: on a new device a server default of "dark" is
    // recorded here, while apply() sends no signal.
    m_ctx.localStore().set(keys::LOCAL_THEME, theme);
    apply(theme);
}

void ThemeService::adoptServerDefault(const QString& defaultTheme) {
    const QString stored = m_ctx.localStore().get(keys::LOCAL_THEME, QString());
    if (isValid(stored)) {
        apply(stored);
        return;
    }
    setTheme(isValid(defaultTheme) ? defaultTheme : u"dark"_s);
}

void ThemeService::apply(const QString& theme) {
    if (theme == m_theme) return;
    m_theme = theme;
    emit themeChanged(theme);
}

} // namespace kx
