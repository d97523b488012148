#include "core/indicators/PlotColors.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace kx::indicators {

namespace {

using namespace Qt::StringLiterals;

bool isHexDigits(QStringView s) {
    for (QChar c : s)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    return true;
}

bool isHex6(const QString& c) {
    return c.size() == 7 && c.startsWith(u'#') && isHexDigits(QStringView(c).mid(1));
}
bool isHex8(const QString& c) {
    return c.size() == 9 && c.startsWith(u'#') && isHexDigits(QStringView(c).mid(1));
}
// "#RRGGBB" at the start of a text (the rest is ignored), as formatPlotColor reads its base.
bool startsWithHex6(const QString& c) {
    return c.size() >= 7 && c.startsWith(u'#') && isHexDigits(QStringView(c).mid(1, 6));
}

int hexByte(const QString& c, int pos) {
    return QStringView(c).mid(pos, 2).toInt(nullptr, 16);
}

bool isCssRgb(const QString& c) {
    const auto t = c.trimmed();
    return t.startsWith("rgb("_L1, Qt::CaseInsensitive) || t.startsWith("rgba("_L1, Qt::CaseInsensitive);
}

QString hex2(int v) {
    return QStringLiteral("%1").arg(std::clamp(v, 0, 255), 2, 16, QLatin1Char('0'));
}

QString hex6Of(const Rgba& c) {
    return (u'#' + hex2(c.r) + hex2(c.g) + hex2(c.b)).toUpper();
}

// Shortest decimal text of an opacity, at most three decimals ("0.2", "0.502", "1").
QString alphaText(double a) {
    const double r = std::round(std::clamp(a, 0.0, 1.0) * 1000.0) / 1000.0;
    return QString::number(r, 'g', 4);
}

QString rgbaCompact(const Rgba& c, int alphaPercent) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(c.r)
        .arg(c.g)
        .arg(c.b)
        .arg(QString::number(alphaPercent / 100.0, 'f', 2));
}

} // namespace

std::optional<Rgba> parseColor(const QString& color) {
    const QString c = color.trimmed();
    if (isHex6(c)) return Rgba{hexByte(c, 1), hexByte(c, 3), hexByte(c, 5), 1.0};
    if (isHex8(c)) return Rgba{hexByte(c, 1), hexByte(c, 3), hexByte(c, 5), hexByte(c, 7) / 255.0};
    thread_local const QRegularExpression css(
        uR"(^rgba?\(\s*([0-9.]+)\s*,\s*([0-9.]+)\s*,\s*([0-9.]+)\s*(?:,\s*([0-9.]+)\s*)?\)$)"_s,
        QRegularExpression::CaseInsensitiveOption);
    const auto m = css.match(c);
    if (!m.hasMatch()) return std::nullopt;
    auto channel = [&](int i) { return std::clamp(int(std::lround(m.captured(i).toDouble())), 0, 255); };
    Rgba out{channel(1), channel(2), channel(3), 1.0};
    if (m.lastCapturedIndex() >= 4 && !m.captured(4).isEmpty())
        out.a = std::clamp(m.captured(4).toDouble(), 0.0, 1.0);
    return out;
}

ParsedPlotColor parsePlotColor(const QString& color) {
    const QString c = color.trimmed();
    if (isHex8(c)) return {c.left(7), int(std::lround(hexByte(c, 7) / 255.0 * 100.0))};
    if (isHex6(c)) return {c, 100};
    if (isCssRgb(c)) {
        if (const auto rgba = parseColor(c)) return {hex6Of(*rgba), int(std::lround(rgba->a * 100.0))};
    }
    return {QString::fromLatin1(DEFAULT_PLOT_COLOR), 100};
}

QString formatPlotColor(const QString& hex6, double alphaPercent) {
    const QString base = startsWithHex6(hex6) ? hex6.left(7) : QString::fromLatin1(DEFAULT_PLOT_COLOR);
    const double a = std::isfinite(alphaPercent) ? std::clamp(alphaPercent, 0.0, 100.0) : 100.0;
    return base + hex2(int(std::lround(a / 100.0 * 255.0)));
}

namespace {
QString fallbackHex6(const QString& fallback) {
    return startsWithHex6(fallback) ? fallback.left(7) : QString::fromLatin1(DEFAULT_PLOT_COLOR);
}
} // namespace

QString resolvePlotLineColor(const QString& color, const QString& fallback) {
    const QString source = color.trimmed().isEmpty() ? fallback : color;
    const ParsedPlotColor parsed = parsePlotColor(source);
    if (parsed.alphaPercent < 10) return fallbackHex6(fallback);
    if (parsed.alphaPercent >= 100) return parsed.hex6;
    const auto rgba = parseColor(parsed.hex6);
    return rgbaCompact(*rgba, parsed.alphaPercent);
}

QString repairPlotColor(const QString& color, const QString& fallback) {
    const QString source = color.trimmed().isEmpty() ? fallback : color.trimmed();
    const auto rgba = parseColor(source);
    if (!rgba) return parseColor(fallback) ? fallback : QString::fromLatin1(DEFAULT_PLOT_COLOR);
    const ParsedPlotColor parsed = parsePlotColor(source);
    if (parsed.alphaPercent < 10) return fallbackHex6(fallback);
    if (source.startsWith(u'#')) return source;
    return parsed.alphaPercent >= 100 ? parsed.hex6 : formatPlotColor(parsed.hex6, parsed.alphaPercent);
}

QString plotColorCss(const QString& color) {
    const QString c = color.trimmed();
    if (isHex6(c)) return c;
    if (isHex8(c)) {
        const ParsedPlotColor parsed = parsePlotColor(c);
        return rgbaCompact(*parseColor(c), parsed.alphaPercent);
    }
    if (isCssRgb(c) && parseColor(c)) return c;
    return QString::fromLatin1(DEFAULT_PLOT_COLOR);
}

QString colorToRgbaString(const QString& color, std::optional<double> alpha) {
    const QString c = color.trimmed();
    const auto rgba = parseColor(c);
    if (!rgba) return color;
    if (isCssRgb(c) && !alpha) return c;
    const double a = alpha ? *alpha : rgba->a;
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(rgba->r).arg(rgba->g).arg(rgba->b).arg(alphaText(a));
}

int cloudColorOpacityPercent(const QString& color) {
    if (const auto rgba = parseColor(color)) return int(std::lround(rgba->a * 100.0));
    return 100;
}

QString withHistogramAlpha(const QString& color) {
    const QString c = color.trimmed();
    if (isHex6(c)) return c + "88"_L1;
    return color;
}

QString histogramBarColor(double value, std::optional<double> previous, const PlotDef& plot) {
    const QString up = !plot.histogramUpColor.isEmpty() ? plot.histogramUpColor
                       : !plot.color.isEmpty()          ? plot.color
                                                        : QStringLiteral("#26A69A");
    const QString down =
        !plot.histogramDownColor.isEmpty() ? plot.histogramDownColor : QStringLiteral("#EF5350");
    bool isDown = false;
    if (!plot.histogramUpColor.isEmpty() && !plot.histogramDownColor.isEmpty())
        isDown = value < 0;
    else
        isDown = value < 0 || (previous && value < *previous);
    return withHistogramAlpha(isDown ? down : up);
}

PlotData mapHistogramSeriesData(const PlotData& points, const PlotDef& plot) {
    PlotData out;
    out.reserve(points.size());
    std::optional<double> previous;
    for (const auto& p : points) {
        PlotPoint q = p;
        q.color = histogramBarColor(p.value, previous, plot);
        previous = p.value;
        out.push_back(std::move(q));
    }
    return out;
}

} // namespace kx::indicators
