#pragma once
// Pane separator lines: the settings value `chartPaneSeparator`, the lines a pane layout
// needs, and the painted layer that draws them over the chart.

#include "desktop/chart/ChartManager.h"

#include <QJsonValue>
#include <QWidget>
#include <vector>

namespace kx::chrome {

// Theme default colour: dark rgba(122,162,247,0.15), light rgba(0,0,0,0.08), blue
// rgba(94,181,255,0.15); unknown themes take dark.
QColor defaultPaneSeparatorColor(const QString& theme);
PaneSeparatorOptions defaultPaneSeparatorOptions(const QString& theme);

// Reads a stored `chartPaneSeparator` value. The older single-style form (`visible`
// without `mainToIndicator`) applies to both boundaries; missing or unreadable fields take
// the defaults; widths are clamped to 1–4; line styles are "solid", "dashed", "dotted".
PaneSeparatorOptions parsePaneSeparatorOptions(const QJsonValue& stored, const QString& theme);

struct SeparatorLine {
    double y = 0; // centre of the line, chart widget coordinates
    PaneSeparatorStyle style;
};
// One line per boundary between neighbouring panes taller than 8 px: candle or volume pane
// above an indicator pane → mainToIndicator, two indicator panes → indicatorToIndicator,
// anything else none. The line starts at the upper pane's bottom edge.
std::vector<SeparatorLine> paneSeparatorLines(const std::vector<PaneLayout>& panes, int firstIndicatorPane,
                                              const PaneSeparatorOptions& options);

// Dash pattern of a style in line widths (QPen units): dashed 6/4, dotted 2/3 pixels.
QList<qreal> separatorDashPattern(chart::LineStyle style, int width);

// Paints the lines across its whole width; lets the mouse through.
class PaneSeparatorLayer : public QWidget {
    Q_OBJECT
public:
    explicit PaneSeparatorLayer(QWidget* parent);
    void setLines(std::vector<SeparatorLine> lines);
    const std::vector<SeparatorLine>& lines() const { return lines_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::vector<SeparatorLine> lines_;
};

} // namespace kx::chrome
