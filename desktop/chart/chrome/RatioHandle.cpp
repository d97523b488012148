#include "desktop/chart/chrome/RatioHandle.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace kx::chrome {

std::optional<std::pair<double, double>> ratioForDrag(double pointerY, double areaTop, double areaBottom) {
    const double total = areaBottom - areaTop;
    if (!(total >= kMinCandleAreaPx + kMinIndicatorAreaPx)) return std::nullopt;
    const double candle = std::clamp(pointerY - areaTop, kMinCandleAreaPx, total - kMinIndicatorAreaPx);
    return std::make_pair(candle / total, (total - candle) / total);
}

RatioHandle::RatioHandle(QWidget* parent)
    : QWidget(parent) {
    setCursor(Qt::SizeVerCursor);
    setAttribute(Qt::WA_NoSystemBackground);
    setToolTip(QStringLiteral("캔들·보조지표 영역 비율 조절"));
}

void RatioHandle::setColor(const QColor& c) {
    color_ = c;
    update();
}

void RatioHandle::paintEvent(QPaintEvent*) {
    if (!hover_ && !dragging_) return;
    QPainter p(this);
    QColor c = color_.isValid() ? color_ : QColor(122, 162, 247);
    c.setAlpha(dragging_ ? 200 : 120);
    p.fillRect(QRectF(0, height() / 2.0 - 1, width(), 2), c);
}

void RatioHandle::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    dragging_ = true;
    last_.reset();
    update();
    e->accept();
}

void RatioHandle::mouseMoveEvent(QMouseEvent* e) {
    if (!dragging_) return;
    const double y = mapToParent(e->position().toPoint()).y();
    const auto r = ratioForDrag(y, areaTop_, areaBottom_);
    if (!r || r == last_) return;
    last_ = r;
    emit dragged(r->first, r->second);
}

void RatioHandle::mouseReleaseEvent(QMouseEvent* e) {
    if (!dragging_) return;
    dragging_ = false;
    update();
    if (last_) emit dragFinished(last_->first, last_->second);
    e->accept();
}

void RatioHandle::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}

void RatioHandle::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

} // namespace kx::chrome
