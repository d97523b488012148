/*
 * Converts a floating widget to the address of its window and back. Encoding writes the fields as
 * form-encoded pairs; decoding splits the pairs, keeps them by key and passes each through a
 * reader that limits it or falls back to a default. Only a missing or empty id makes decoding
 * fail. Position and stacking order are not part of the address, so a round trip resets them.
 */
#include "desktop/host/bridge/WidgetWindowQuery.h"

#include <QJsonDocument>
#include <QLocale>
#include <QUrl>
#include <cmath>

namespace kx {

using namespace Qt::StringLiterals;

namespace {

// The shortest text that reads back as the same double: 1.0 gives "1" and 0.1 gives "0.1".
QString number(double v) {
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QString joinFractions(const QList<double>& fr) {
    QStringList parts;
    for (double v : fr)
        parts << number(v);
    return parts.join(u',');
}

std::optional<double> readNumber(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    bool ok = false;
    const double v = text->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

int clampTracks(const std::optional<QString>& text) {
    const auto v = readNumber(text);
    if (!v) return 1;
    // "2.9" gives 2, "7" gives 3 and "0" gives 1. Clamping comes before the cast, so a huge number
    // cannot overflow int.
    return int(std::clamp(std::trunc(*v), 1.0, 3.0));
}

int clampSize(const std::optional<QString>& text, int fallback, int minimum, int maximum) {
    const auto v = readNumber(text);
    // The limit of 1e9 keeps the rounded value within int before the cast.
    const int value = v ? int(std::clamp(std::round(*v), -1e9, 1e9)) : fallback;
    // std::clamp needs its lower bound not to exceed the upper one, so on a screen smaller than
    // the minimum the minimum wins. On a screen 1920 wide, "5000" becomes 1920. The fallback is
    // limited in the same way.
    return std::clamp(value, minimum, std::max(minimum, maximum));
}

// All or nothing: for two tracks "1,2.5" is taken, but "1", "1,2,3" and "2,0" each give 1,1. The
// result has exactly one positive entry per track.
QList<double> readFractions(const std::optional<QString>& text, int tracks) {
    const QList<double> ones(tracks, 1.0);
    if (!text || text->isEmpty()) return ones;
    const QStringList parts = text->split(u',');
    if (parts.size() != tracks) return ones;
    QList<double> out;
    for (const QString& p : parts) {
        bool ok = false;
        const double v = p.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(v) || v <= 0) return ones;
        out << v;
    }
    return out;
}

} // namespace

QString formEncode(const QString& value) {
    // Spaces and "*" stay as they are and "~" is escaped. A literal plus sign becomes %2B here,
    // before spaces turn into "+", so "a b+c" gives "a+b%2Bc" and stays unambiguous.
    QByteArray encoded = QUrl::toPercentEncoding(value, "* ", "~");
    encoded.replace(' ', '+');
    return QString::fromLatin1(encoded);
}

QString formDecode(const QString& value) {
    QByteArray bytes = value.toUtf8();
    // Must come before percent decoding, or a plus sign restored from %2B would turn into a space.
    bytes.replace('+', ' ');
    return QUrl::fromPercentEncoding(bytes);
}

QString encodeWidgetWindowAddress(const FloatingWidgetInstance& w) {
    QList<std::pair<QString, QString>> pairs{
        {u"id"_s, w.id},
        {u"rows"_s, QString::number(w.rows)},
        {u"cols"_s, QString::number(w.cols)},
        {u"width"_s, QString::number(w.width)},
        {u"height"_s, QString::number(w.height)},
    };
    // Empty lists are left out; the decoder then fills in equal tracks.
    if (!w.rowFr.isEmpty()) pairs.append({u"rowFr"_s, joinFractions(w.rowFr)});
    if (!w.colFr.isEmpty()) pairs.append({u"colFr"_s, joinFractions(w.colFr)});
    pairs.append({u"slots"_s, QString::fromUtf8(QJsonDocument(w.widgetSlots).toJson(QJsonDocument::Compact))});
    QStringList parts;
    for (const auto& [key, value] : pairs)
        parts << key + u'=' + formEncode(value);
    return u"widget.html?"_s + parts.join(u'&');
}

std::optional<FloatingWidgetInstance> decodeWidgetWindowQuery(const QString& address, const QSize& screen) {
    const qsizetype mark = address.indexOf(u'?');
    // Text without "?" is taken as the bare query.
    const QString query = mark >= 0 ? address.mid(mark + 1) : address;
    QHash<QString, QString> values;
    for (const QString& part : query.split(u'&', Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(u'=');
        const QString key = formDecode(eq >= 0 ? part.left(eq) : part);
        // The first occurrence counts, as a page reading its query would see it.
        if (!values.contains(key)) values.insert(key, eq >= 0 ? formDecode(part.mid(eq + 1)) : QString());
    }
    const auto get = [&](const char16_t* key) -> std::optional<QString> {
        const auto it = values.constFind(QString::fromUtf16(key));
        return it == values.cend() ? std::nullopt : std::optional<QString>(*it);
    };

    const std::optional<QString> id = get(u"id");
    if (!id || id->isEmpty()) return std::nullopt;
    FloatingWidgetInstance w;
    w.id = *id;
    w.rows = clampTracks(get(u"rows"));
    w.cols = clampTracks(get(u"cols"));
    w.width = clampSize(get(u"width"), 640, kWidgetWindowMinimumSize.width(), screen.width());
    w.height = clampSize(get(u"height"), 480, kWidgetWindowMinimumSize.height(), screen.height());
    w.rowFr = readFractions(get(u"rowFr"), w.rows);
    w.colFr = readFractions(get(u"colFr"), w.cols);
    if (const auto cells = get(u"slots")) {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(cells->toUtf8(), &err);
        // Unreadable slots leave the array empty and the widget still opens. The number of entries
        // is not compared with rows × cols, so users of the array must not assume it.
        if (err.error == QJsonParseError::NoError && doc.isArray()) w.widgetSlots = doc.array();
    }
    w.position = QPoint(0, 0);
    w.zIndex = 1;
    return w;
}

} // namespace kx
