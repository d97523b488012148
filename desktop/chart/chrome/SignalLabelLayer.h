#pragma once
// Texts of the chart's trade-signal arrows (back-test, live, price extremes): sells stacked
// from the top of the candle pane downwards, buys from above the time band upwards, each
// joined to its arrow by a dashed line.

#include "desktop/chart/ChartManager.h"

#include <QWidget>
#include <functional>

namespace kx::chrome {

struct StackedLabelInput {
    double x = 0;
    chart::UnixTime time = 0;
    double price = 0;
    QString text;
    int index = 0; // position in the caller's list
};
struct StackedLabelPlace {
    int index = 0;
    double x = 0; // text centre
    double y = 0; // text top (sells) or bottom (buys)
    int lane = 0;
};
// Groups by bar time, clusters groups whose x lie within 12 px, sorts a cluster by time,
// price and text, and gives each label the first lane whose 15 px row, widened by a 4 px
// margin left and right, overlaps nothing placed yet (at most 24 extra lanes). Lanes go down from
// `anchor` (sells) or up (buys).
std::vector<StackedLabelPlace>
layoutStackedSignalLabels(std::vector<StackedLabelInput> labels, double anchor, bool downwards,
                          const std::function<double(const QString&)>& textWidth);

class SignalLabelLayer : public QWidget {
    Q_OBJECT
public:
    explicit SignalLabelLayer(QWidget* parent);
    // Re-reads the labels and positions from the chart.
    void refresh(const ChartManager& chart);
    struct Drawn {
        QString text;
        QColor color;
        QPointF arrow; // end of the connector at the arrow
        QPointF textAnchor;
        bool isBuy = false;
    };
    const std::vector<Drawn>& drawn() const { return drawn_; }

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    std::vector<Drawn> drawn_;
    double plotRight_ = 0; // texts stay off the price axis
};

} // namespace kx::chrome
