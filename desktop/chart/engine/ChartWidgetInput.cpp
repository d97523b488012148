// ChartWidget: pointer, wheel and gesture input.
#include "desktop/chart/engine/ChartWidget.h"

#include <QGestureEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QWheelEvent>
#include <cmath>

namespace kx::chart {

namespace {
constexpr double kClickSlop = 3; // px a press may move and still be a click
constexpr double kWheelPriceK = 0.0012;

int axisPaneAt(const ChartModel& m, QPointF pos) {
    const int pane = m.paneAtY(pos.y());
    const auto* g = m.paneGeometry(pane);
    return (g && pos.x() >= g->axis.left()) ? pane : -1;
}
} // namespace

void ChartWidget::updatePointer(QPointF pos) {
    model_.setCrosshairPoint(pos);
    emit crosshairMoved(model_.pointerEventAt(pos));
}

void ChartWidget::mouseMoveEvent(QMouseEvent* e) {
    const QPointF pos = e->position();
    const QPointF delta = pos - lastPos_;
    lastPos_ = pos;
    if (drag_ != Drag::None && (pos - pressPos_).manhattanLength() > kClickSlop) moved_ = true;
    switch (drag_) {
    case Drag::PriceAxis:
        if (auto* sc = model_.axisScale(dragPane_); sc && moved_) {
            // Dragging down widens the range, up narrows it, around the middle of the pane.
            sc->zoomAround(sc->height() / 2, std::exp(delta.y() * 0.005));
            model_.priceScaleChanged(dragPane_);
            emit priceScaleUserChanged(dragPane_);
        }
        return;
    case Drag::TimeAxis:
        if (moved_) model_.zoomTimeAt(model_.timeScale().width(), std::exp(-delta.x() * 0.005));
        return;
    case Drag::Scroll:
        if (moved_) model_.scrollTimeBars(delta.x() / model_.timeScale().barSpacing());
        break;
    case Drag::None:
        break;
    }
    const int axisPane = axisPaneAt(model_, pos);
    if (axisPane >= 0 && options().axisDragScale)
        setCursor(Qt::SizeVerCursor);
    else if (model_.timeAxisRect().contains(pos) && options().axisDragScale)
        setCursor(Qt::SizeHorCursor);
    else
        unsetCursor();
    updatePointer(pos);
}

void ChartWidget::mousePressEvent(QMouseEvent* e) {
    pressPos_ = lastPos_ = e->position();
    moved_ = false;
    drag_ = Drag::None;
    if (e->button() != Qt::LeftButton) return;
    const int axisPane = axisPaneAt(model_, pressPos_);
    if (options().axisDragScale && axisPane >= 0 && model_.axisScale(axisPane)) {
        drag_ = Drag::PriceAxis;
        dragPane_ = axisPane;
    } else if (options().axisDragScale && model_.timeAxisRect().contains(pressPos_)) {
        drag_ = Drag::TimeAxis;
    } else if (options().dragScroll) {
        drag_ = Drag::Scroll;
    }
}

void ChartWidget::mouseReleaseEvent(QMouseEvent* e) {
    const bool wasClick = !moved_ && e->button() == Qt::LeftButton;
    drag_ = Drag::None;
    if (wasClick) emit clicked(model_.pointerEventAt(e->position()));
}

void ChartWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    const QPointF pos = e->position();
    if (e->button() != Qt::LeftButton) return;
    const int axisPane = axisPaneAt(model_, pos);
    if (options().axisDoubleClickReset && axisPane >= 0) {
        if (auto* sc = model_.axisScale(axisPane)) {
            model_.setPriceScaleAutoScale(axisPane, sc->id(), true);
            emit priceScaleUserChanged(axisPane);
        }
        return;
    }
    if (options().axisDoubleClickReset && model_.timeAxisRect().contains(pos)) {
        model_.resetTimeScale();
        return;
    }
    auto ev = model_.pointerEventAt(pos);
    ev.modifiers = e->modifiers();
    emit doubleClicked(ev);
}

void ChartWidget::wheelEvent(QWheelEvent* e) {
    const QPointF pos = e->position();
    // Trackpads report pixels; wheels report eighths of a degree (120 per notch).
    const QPoint px = e->pixelDelta();
    const double dx = px.isNull() ? e->angleDelta().x() : px.x() * 1.5;
    double dy = px.isNull() ? e->angleDelta().y() : px.y() * 1.5;
    const bool shift = e->modifiers().testFlag(Qt::ShiftModifier);
    const int axisPane = axisPaneAt(model_, pos);
    if (axisPane >= 0 && dy != 0) {
        const auto* g = model_.paneGeometry(axisPane);
        // Web-style delta: positive scrolls down; about 100 per notch.
        const double webDelta = -dy * 100.0 / 120.0;
        const double paneY = pos.y() - g->rect.top();
        if (priceWheel_ && priceWheel_(axisPane, webDelta, paneY)) {
            e->accept();
            return;
        }
        if (auto* sc = model_.axisScale(axisPane)) {
            sc->zoomAround(paneY, std::exp(webDelta * kWheelPriceK));
            model_.priceScaleChanged(axisPane);
            emit priceScaleUserChanged(axisPane);
        }
        e->accept();
        return;
    }
    double hx = dx;
    if (shift && hx == 0) {
        hx = dy;
        dy = 0;
    }
    bool used = false;
    if (options().wheelScroll && hx != 0) {
        // One notch moves by about ten bars' worth of pixels.
        model_.scrollTimeBars(hx / 120.0 * 60.0 / model_.timeScale().barSpacing());
        used = true;
    }
    if (options().wheelZoom && dy != 0) {
        model_.zoomTimeAt(pos.x(), std::pow(1.0015, dy));
        used = true;
    }
    if (used) {
        updatePointer(pos);
        e->accept();
    } else {
        e->ignore();
    }
}

void ChartWidget::leaveEvent(QEvent* e) {
    model_.clearCrosshair();
    emit crosshairMoved(ChartPointerEvent{});
    QWidget::leaveEvent(e);
}

bool ChartWidget::event(QEvent* e) {
    if (e->type() == QEvent::NativeGesture && options().pinchZoom) {
        auto* g = static_cast<QNativeGestureEvent*>(e);
        if (g->gestureType() == Qt::ZoomNativeGesture) {
            model_.zoomTimeAt(mapFromGlobal(g->globalPosition()).x(), 1.0 + g->value());
            return true;
        }
    }
    if (e->type() == QEvent::Gesture && options().pinchZoom) {
        auto* ge = static_cast<QGestureEvent*>(e);
        if (auto* pinch = static_cast<QPinchGesture*>(ge->gesture(Qt::PinchGesture))) {
            if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
                model_.zoomTimeAt(mapFromGlobal(pinch->centerPoint()).x(), pinch->scaleFactor());
            ge->accept(pinch);
            return true;
        }
    }
    return QWidget::event(e);
}

} // namespace kx::chart
