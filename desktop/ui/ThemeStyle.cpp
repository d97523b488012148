#include "desktop/ui/ThemeStyle.h"

#include "core/util/Log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

// Resources of a static library are registered by hand, outside any namespace.
static void kxInitThemeResources() {
    Q_INIT_RESOURCE(themes);
}

namespace kx::ui {

namespace {

QString canonicalTheme(const QString& theme) {
    if (theme == u"blue" || theme == u"light") return theme;
    return QStringLiteral("dark");
}

QByteArray readResource(const QString& path) {
    ensureThemeResources();
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        logError("theme", QStringLiteral("missing resource ") + path);
        return {};
    }
    return f.readAll();
}

} // namespace

void ensureThemeResources() {
    static const bool registered = [] {
        kxInitThemeResources();
        return true;
    }();
    Q_UNUSED(registered);
}

const ThemePalette& themePalette(const QString& theme) {
    static QHash<QString, ThemePalette> cache;
    const QString name = canonicalTheme(theme);
    auto it = cache.find(name);
    if (it != cache.end()) return *it;
    ThemePalette palette;
    const QJsonObject o =
        QJsonDocument::fromJson(readResource(QStringLiteral(":/themes/") + name + QStringLiteral(".json")))
            .object();
    for (auto c = o.begin(); c != o.end(); ++c)
        palette.m_colors.insert(c.key(), QColor(c.value().toString()));
    return *cache.insert(name, palette);
}

const QString& themeStyleSheet(const QString& theme) {
    static QHash<QString, QString> cache;
    const QString name = canonicalTheme(theme);
    auto it = cache.find(name);
    if (it != cache.end()) return *it;

    static const QString tmpl = QString::fromUtf8(readResource(QStringLiteral(":/themes/app.qss")));
    const ThemePalette& palette = themePalette(name);
    static const QRegularExpression token(QStringLiteral("@([A-Za-z][A-Za-z0-9]*)"));
    QString out;
    out.reserve(tmpl.size());
    qsizetype last = 0;
    for (auto m = token.globalMatch(tmpl); m.hasNext();) {
        const auto match = m.next();
        out += QStringView(tmpl).mid(last, match.capturedStart() - last);
        const QString key = match.captured(1);
        if (palette.contains(key)) {
            out += palette.color(key).name(QColor::HexRgb);
        } else {
            logWarn("theme", QStringLiteral("unknown colour @") + key);
            out += match.captured(0);
        }
        last = match.capturedEnd();
    }
    out += QStringView(tmpl).mid(last);
    return *cache.insert(name, out);
}

} // namespace kx::ui
