#pragma once
// Colour texts of indicator looks: "#RRGGBB", "#RRGGBBAA", "rgb(r,g,b)" and
// "rgba(r,g,b,a)". Core has no QtGui, so colours stay texts here; Rgba is the parsed form
// the drawing code turns into its own colour type.

#include "core/indicators/IndicatorTypes.h"

#include <QList>
#include <QString>
#include <optional>

namespace kx::indicators {

inline constexpr auto DEFAULT_PLOT_COLOR = "#2962FF";

struct Rgba {
    int r = 0;
    int g = 0;
    int b = 0;
    double a = 1; // 0…1
    friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Any of the four colour forms, or nothing when the text is none of them.
std::optional<Rgba> parseColor(const QString& color);

// A colour split into "#RRGGBB" and an opacity percent (0–100).
struct ParsedPlotColor {
    QString hex6;
    int alphaPercent = 100;
    friend bool operator==(const ParsedPlotColor&, const ParsedPlotColor&) = default;
};

// "#RRGGBBAA" → alpha round(AA / 255 × 100); "#RRGGBB" → 100; rgb()/rgba() are read as
// well, so a colour that was once written in CSS form keeps its hue and opacity. Anything
// else → "#2962FF" at 100.
ParsedPlotColor parsePlotColor(const QString& color);

// The first seven characters of `hex6` followed by two lower-case hex digits of
// round(alpha / 100 × 255), alpha clamped to 0–100; a malformed base becomes "#2962FF".
QString formatPlotColor(const QString& hex6, double alphaPercent);

// The drawing colour of a plot line: the saved colour (or `fallback` when none is saved);
// an opacity below 10 % counts as a damaged value and the fallback's "#RRGGBB" is used.
// Fully opaque colours come back as "#RRGGBB", others as "rgba(r,g,b,a)" (two decimals).
QString resolvePlotLineColor(const QString& color, const QString& fallback);

// Like resolvePlotLineColor but keeps the stored hex form ("#RRGGBB" or "#RRGGBBAA"), for
// writing a repaired colour back into a saved look.
QString repairPlotColor(const QString& color, const QString& fallback);

// CSS form of a stored colour: "#RRGGBB" and rgb()/rgba() unchanged, "#RRGGBBAA" as
// "rgba(r,g,b,a)"; anything else "#2962FF".
QString plotColorCss(const QString& color);

// "#RRGGBB" / "#RRGGBBAA" → "rgba(r, g, b, a)" (a = AA / 255, or 1 without AA);
// rgb()/rgba() are kept. With `alpha` given, that opacity replaces the colour's own.
// Unreadable colours come back unchanged.
QString colorToRgbaString(const QString& color, std::optional<double> alpha = std::nullopt);

// Opacity in percent (0–100) of a cloud colour as the cloud-colour editor shows it.
int cloudColorOpacityPercent(const QString& color);

// A six-digit colour gets the alpha "88"; eight-digit and rgb()/rgba() colours are kept.
QString withHistogramAlpha(const QString& color);

// Bar colour of a histogram plot. With both up and down colours set (the MACD histogram)
// the sign decides; otherwise a bar is "down" when below 0 or below the previous bar.
QString histogramBarColor(double value, std::optional<double> previous, const PlotDef& plot);

// Every point coloured by histogramBarColor, replacing any colour from the computation.
PlotData mapHistogramSeriesData(const PlotData& points, const PlotDef& plot);

} // namespace kx::indicators
