#pragma once
// Time labels at the bottom of the candle pane, shown when other panes lie below it (the
// chart's own time axis is then far away at the bottom of the last pane).

#include "desktop/chart/ChartManager.h"

#include <QWidget>

namespace kx::chrome {

class TimeBandLayer : public QWidget {
    Q_OBJECT
public:
    explicit TimeBandLayer(QWidget* parent);
    // Band and labels in chart widget coordinates (the layer covers the chart widget).
    void setBand(std::optional<ChartManager::Band> band, std::vector<TimeBandLabel> labels,
                 const QColor& text, const QColor& background);
    const std::vector<TimeBandLabel>& labels() const { return labels_; }
    std::optional<ChartManager::Band> band() const { return band_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::optional<ChartManager::Band> band_;
    std::vector<TimeBandLabel> labels_;
    QColor text_, background_;
};

} // namespace kx::chrome
