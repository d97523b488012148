#include "desktop/chart/ChartTheme.h"

namespace kx {

ChartType chartTypeFromString(const QString& s) {
    if (s == QLatin1String("bar")) return ChartType::Bar;
    if (s == QLatin1String("line")) return ChartType::Line;
    if (s == QLatin1String("area")) return ChartType::Area;
    if (s == QLatin1String("baseline")) return ChartType::Baseline;
    return ChartType::Candlestick;
}

QString chartTypeName(ChartType t) {
    switch (t) {
    case ChartType::Bar:
        return QStringLiteral("bar");
    case ChartType::Line:
        return QStringLiteral("line");
    case ChartType::Area:
        return QStringLiteral("area");
    case ChartType::Baseline:
        return QStringLiteral("baseline");
    case ChartType::Candlestick:
        break;
    }
    return QStringLiteral("candlestick");
}

ChartTheme chartTheme(const QString& name) {
    if (name == QLatin1String("light"))
        return {QStringLiteral("light"),  QColor(0xff, 0xff, 0xff), QColor(0x21, 0x21, 0x21),
                QColor(0xf0, 0xf0, 0xf0), QColor(0, 0, 0, 20),      QColor(33, 150, 243, 128),
                QColor(0xc6, 0x28, 0x28), QColor(0x15, 0x65, 0xc0)};
    if (name == QLatin1String("blue"))
        return {QStringLiteral("blue"),   QColor(0x0c, 0x19, 0x29), QColor(0xe8, 0xf4, 0xff),
                QColor(94, 181, 255, 26), QColor(94, 181, 255, 38), QColor(94, 181, 255, 153),
                QColor(0xff, 0x55, 0x55), QColor(0x55, 0xaa, 0xff)};
    return {QStringLiteral("dark"),    QColor(0x1a, 0x1b, 0x26),  QColor(0xc0, 0xca, 0xf5),
            QColor(122, 162, 247, 26), QColor(122, 162, 247, 38), QColor(122, 162, 247, 153),
            QColor(0xff, 0x6b, 0x6b),  QColor(0x4d, 0xab, 0xf7)};
}

MainChartStyle MainChartStyle::fromTheme(const ChartTheme& t) {
    return {t.up, t.down, t.up, t.down, t.up, t.down};
}

chart::ChartOptions chartOptionsFor(const ChartTheme& t, chart::ChartOptions o) {
    o.background = t.background;
    o.text = t.text;
    o.grid = t.grid;
    o.border = t.border;
    o.crosshair = t.crosshair;
    o.crosshairLabelBackground = QColor(0x50, 0x53, 0x5E);
    o.fontSize = 12;
    return o;
}

} // namespace kx
