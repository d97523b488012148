#pragma once
// Themes, main chart types and candle colours of the product's charts.

#include "desktop/chart/engine/ChartOptions.h"

#include <QColor>
#include <QString>

namespace kx {

enum class ChartType { Candlestick, Bar, Line, Area, Baseline };
// "candlestick" "bar" "line" "area" "baseline"; anything else is a candlestick chart.
ChartType chartTypeFromString(const QString& s);
QString chartTypeName(ChartType t);

struct ChartTheme {
    QString name; // "dark", "light" or "blue"
    QColor background, text, grid, border, crosshair, up, down;
};
// Unknown names give the dark theme.
ChartTheme chartTheme(const QString& name);

// The six candle colours a user may choose.
struct MainChartStyle {
    QColor upColor, downColor;             // bodies
    QColor borderUpColor, borderDownColor; // body outlines
    QColor wickUpColor, wickDownColor;
    static MainChartStyle fromTheme(const ChartTheme& t);
    friend bool operator==(const MainChartStyle&, const MainChartStyle&) = default;
};

// Engine options (colours, font, crosshair label) for a theme.
chart::ChartOptions chartOptionsFor(const ChartTheme& t, chart::ChartOptions base = {});

// Signal colours shared by every chart.
inline const QColor kBuyColor{0xef, 0x53, 0x50};
inline const QColor kSellColor{0x4d, 0xab, 0xf7};
inline const QColor kPartialSellColor{0xFF, 0x98, 0x00};

} // namespace kx
