#pragma once
// The chart widget: owns a ChartModel, paints it through cached pane images and handles
// pointer input. Pane contents are re-rendered only when the model invalidates them; a
// crosshair move repaints only the strips the crosshair covers.
//
// Coordinates in signals are widget coordinates. GUI thread only.

#include "desktop/chart/engine/ChartModel.h"
#include "desktop/chart/engine/Renderers.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <vector>

namespace kx::chart {

class ChartWidget : public QWidget {
    Q_OBJECT
public:
    explicit ChartWidget(QWidget* parent = nullptr);
    ~ChartWidget() override;

    ChartModel& model() { return model_; }
    const ChartModel& model() const { return model_; }

    // The whole chart (crosshair included when shown) as an image at the screen's pixel ratio.
    QImage screenshot();

    // Wheel over a pane's price axis. Return true when handled; by default the axis scale
    // zooms around the pointer.
    using PriceAxisWheelHandler = std::function<bool(int pane, double deltaY, double paneY)>;
    void setPriceAxisWheelHandler(PriceAxisWheelHandler h) { priceWheel_ = std::move(h); }

    // Repaints now what is pending (tests and benchmarks that need a finished frame).
    void flushPaint();

signals:
    void crosshairMoved(const kx::chart::ChartPointerEvent& e);
    void clicked(const kx::chart::ChartPointerEvent& e);
    void doubleClicked(const kx::chart::ChartPointerEvent& e);
    void visibleRangeChanged();
    // Pane rectangles or the axis width changed.
    void layoutChanged();
    // The price range of a scale changed through user input on its axis.
    void priceScaleUserChanged(int pane);

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void leaveEvent(QEvent* e) override;
    bool event(QEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    struct PaneCache {
        QImage image;
        PaneView view;
        QRectF rect;
        bool dirty = true;
    };
    void onInvalidate(const InvalidationMask& m);
    void syncCaches();
    void renderPane(int i);
    void renderTimeAxis();
    void paintTo(QPainter& p, const QRegion& region);
    void installMeasurer();
    void updatePointer(QPointF pos);
    const ChartOptions& options() const { return model_.options(); }

    ChartModel model_;
    std::vector<PaneCache> panes_;
    QImage timeImage_;
    TimeAxisView timeView_;
    bool timeDirty_ = true;
    QRectF timeRect_;
    double axisWidth_ = -1;
    CrosshairView cross_;
    QRegion crossRegion_;
    bool inPaint_ = false;
    PriceAxisWheelHandler priceWheel_;

    enum class Drag { None, PriceAxis, TimeAxis, Scroll };
    Drag drag_ = Drag::None;
    int dragPane_ = -1;
    QPointF pressPos_;
    QPointF lastPos_;
    bool moved_ = false;
};

} // namespace kx::chart
