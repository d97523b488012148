#include "desktop/chart/engine/ChartWidget.h"

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <cmath>

namespace kx::chart {

ChartWidget::ChartWidget(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    setFocusPolicy(Qt::WheelFocus);
    grabGesture(Qt::PinchGesture);
    installMeasurer();
    model_.setInvalidateHandler([this](const InvalidationMask& m) { onInvalidate(m); });
    model_.setVisibleRangeListener([this] { emit visibleRangeChanged(); });
    model_.setSize(size());
}

ChartWidget::~ChartWidget() {
    model_.setInvalidateHandler({});
    model_.setVisibleRangeListener({});
}

void ChartWidget::installMeasurer() {
    const QFont f = chartFont(model_.options());
    auto fm = std::make_shared<QFontMetricsF>(f);
    model_.setTextMeasurer([fm](const QString& s) { return fm->horizontalAdvance(s); }, fm->height());
}

void ChartWidget::changeEvent(QEvent* e) {
    if (e->type() == QEvent::FontChange) installMeasurer();
    QWidget::changeEvent(e);
}

void ChartWidget::onInvalidate(const InvalidationMask& m) {
    if (m.global >= Invalidation::Light) {
        for (auto& c : panes_)
            c.dirty = true;
        timeDirty_ = true;
    }
    for (std::size_t i = 0; i < m.panes.size() && i < panes_.size(); ++i)
        if (m.panes[i] >= Invalidation::Light) panes_[i].dirty = true;
    if (m.timeAxis) timeDirty_ = true;
    if (inPaint_) return; // the running paint picks the change up
    const bool onlyCursor =
        m.global <= Invalidation::Cursor && !m.timeAxis &&
        std::all_of(m.panes.begin(), m.panes.end(), [](Invalidation l) { return l <= Invalidation::Cursor; });
    if (onlyCursor) {
        // Old and new crosshair strips only.
        buildCrosshairView(model_, cross_);
        update(crossRegion_ + cross_.region());
    } else {
        update();
    }
}

void ChartWidget::resizeEvent(QResizeEvent* e) {
    model_.setSize(size());
    QWidget::resizeEvent(e);
}

void ChartWidget::syncCaches() {
    model_.ensureLayout();
    const int n = model_.paneCount();
    bool layoutMoved = int(panes_.size()) != n || axisWidth_ != model_.priceAxisWidth();
    panes_.resize(std::size_t(n));
    const qreal dpr = devicePixelRatioF();
    for (int i = 0; i < n; ++i) {
        auto& c = panes_[std::size_t(i)];
        const QRectF r = model_.paneGeometry(i)->rect;
        if (r != c.rect || c.image.devicePixelRatio() != dpr) {
            layoutMoved = layoutMoved || r != c.rect;
            c.rect = r;
            const QSize px(std::max(1, int(std::ceil(r.width() * dpr))),
                           std::max(1, int(std::ceil(r.height() * dpr))));
            if (c.image.size() != px) c.image = QImage(px, QImage::Format_RGB32);
            c.image.setDevicePixelRatio(dpr);
            c.dirty = true;
        }
    }
    const QRectF tr = model_.timeAxisRect();
    if (tr != timeRect_ || timeImage_.devicePixelRatio() != dpr) {
        layoutMoved = layoutMoved || tr != timeRect_;
        timeRect_ = tr;
        const QSize px(std::max(1, int(std::ceil(tr.width() * dpr))),
                       std::max(1, int(std::ceil(tr.height() * dpr))));
        timeImage_ = QImage(px, QImage::Format_RGB32);
        timeImage_.setDevicePixelRatio(dpr);
        timeDirty_ = true;
    }
    axisWidth_ = model_.priceAxisWidth();
    if (layoutMoved) emit layoutChanged();
}

void ChartWidget::renderPane(int i) {
    auto& c = panes_[std::size_t(i)];
    buildPaneView(model_, i, c.view);
    QPainter p(&c.image);
    const QRectF plot(0, 0, c.view.plotWidth, c.view.size.height());
    drawPane(p, c.view, [&](QPainter& painter) {
        const qreal dpr = c.image.devicePixelRatio();
        for (SeriesId id : model_.paneSeries(i)) {
            const Series* s = model_.series(id);
            if (!s || s->primitives.empty()) continue;
            const PrimitiveContext ctx{model_, id, i, plot, dpr, model_.visibleLogicalRange()};
            for (const auto& prim : s->primitives) {
                if (!s->opts.visible && !prim->drawnWhileSeriesHidden()) continue;
                painter.save();
                prim->drawBackground(painter, ctx);
                painter.restore();
            }
        }
    });
    c.dirty = false;
}

void ChartWidget::renderTimeAxis() {
    buildTimeAxisView(model_, timeView_);
    QPainter p(&timeImage_);
    drawTimeAxis(p, timeView_);
    timeDirty_ = false;
}

void ChartWidget::paintTo(QPainter& p, const QRegion& region) {
    inPaint_ = true;
    syncCaches();
    for (int i = 0; i < int(panes_.size()); ++i)
        if (panes_[std::size_t(i)].dirty && !panes_[std::size_t(i)].rect.isEmpty()) renderPane(i);
    if (timeDirty_ && !timeRect_.isEmpty()) renderTimeAxis();
    inPaint_ = false;

    const QColor bg = model_.options().background;
    const qreal dpr = devicePixelRatioF();
    for (const QRect& r : region) {
        QRegion rest(r);
        for (const auto& c : panes_) {
            const QRect pr = c.rect.toAlignedRect().intersected(r);
            if (pr.isEmpty() || c.rect.isEmpty()) continue;
            const QRectF src((pr.x() - c.rect.x()) * dpr, (pr.y() - c.rect.y()) * dpr, pr.width() * dpr,
                             pr.height() * dpr);
            p.drawImage(QRectF(pr), c.image, src);
            rest -= pr;
        }
        const QRect tr = timeRect_.toAlignedRect().intersected(r);
        if (!tr.isEmpty()) {
            const QRectF src((tr.x() - timeRect_.x()) * dpr, (tr.y() - timeRect_.y()) * dpr, tr.width() * dpr,
                             tr.height() * dpr);
            p.drawImage(QRectF(tr), timeImage_, src);
            rest -= tr;
        }
        for (const QRect& gap : rest)
            p.fillRect(gap, bg); // separators and the corner under the price axis
    }
    buildCrosshairView(model_, cross_);
    drawCrosshair(p, cross_);
    crossRegion_ = cross_.region();
}

void ChartWidget::paintEvent(QPaintEvent* e) {
    QPainter p(this); // Qt clips it to the event's region
    paintTo(p, e->region());
}

void ChartWidget::flushPaint() {
    repaint();
}

QImage ChartWidget::screenshot() {
    const qreal dpr = devicePixelRatioF();
    QImage img(QSize(std::max(1, int(width() * dpr)), std::max(1, int(height() * dpr))),
               QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(dpr);
    QPainter p(&img);
    paintTo(p, QRegion(rect()));
    p.end();
    return img;
}

} // namespace kx::chart
