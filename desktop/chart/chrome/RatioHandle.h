#pragma once
// The boundary handle between the candle area (candles and volume) and the indicator
// area: dragging it sets the area ratio of the chart.

#include <QWidget>
#include <optional>
#include <utility>

namespace kx::chrome {

inline constexpr double kMinCandleAreaPx = 100;
inline constexpr double kMinIndicatorAreaPx = 60;

// Candle and indicator weights (fractions of the pane area) for a drag to `pointerY`,
// with the candle area kept at least 100 px and the indicator area at least 60 px.
// Nothing when the area cannot hold both minimums.
std::optional<std::pair<double, double>> ratioForDrag(double pointerY, double areaTop, double areaBottom);

class RatioHandle : public QWidget {
    Q_OBJECT
public:
    explicit RatioHandle(QWidget* parent);
    // The pane area in parent coordinates (from the candle pane top to the last pane's bottom).
    void setArea(double top, double bottom) {
        areaTop_ = top;
        areaBottom_ = bottom;
    }
    void setColor(const QColor& c);

signals:
    void dragged(double candleWeight, double auxWeight);
    void dragFinished(double candleWeight, double auxWeight);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    double areaTop_ = 0, areaBottom_ = 0;
    QColor color_;
    bool hover_ = false;
    bool dragging_ = false;
    std::optional<std::pair<double, double>> last_;
};

} // namespace kx::chrome
