/*
 * Grabs the part of a source widget that lies under the loupe, composes it into an image and
 * paints that image enlarged with a dashed cross over it. A repeating timer, started on show and
 * stopped on hide, drives the captures; each one also compares the frame's middle pixel column
 * with the previous one and lights the lamp on a difference. The two combo boxes and the public
 * setters lead to the same factors, which size the grabbed rectangle. Mouse handling turns a press
 * into an edge mask and computes later geometry from the state saved at that press.
 */
#include "desktop/chart/chrome/Loupe.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>
#include <algorithm>

namespace kx::chrome {

namespace {
constexpr int kEdge = 6;     // width of the resize zones
constexpr int kFrameMs = 33; // about 30 frames a second
constexpr int kLampMs = 250;

QString stepText(double v) {
    return QString::number(v, 'g', 3) + QStringLiteral("×");
}
} // namespace

// Dividing by the factors makes a larger zoom cover less of the chart. A 318 × 239 content area at
// xy 2.5 and y 1 covers 127.2 × 95.6 source units; y 2 halves the height to 47.8. The floor of
// 0.01 keeps a zero or negative factor from dividing by zero or flipping the rectangle.
QRectF loupeSourceRect(QPointF centre, QSizeF size, double xy, double y) {
    const double w = size.width() / std::max(0.01, xy);
    const double h = size.height() / std::max(0.01, xy * y);
    return QRectF(centre.x() - w / 2, centre.y() - h / 2, w, h);
}

Loupe::Loupe(QWidget* source, QWidget* parent)
    : QWidget(parent)
    , source_(source)
    , xyBox_(new QComboBox(this))
    , yBox_(new QComboBox(this))
    , lamp_(new QLabel(this))
    , close_(new QToolButton(this)) {
    // A QWidget subclass does not draw its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // Move events must arrive without a pressed button, since the hover cursor is chosen in
    // mouseMoveEvent.
    setMouseTracking(true);
    setMinimumSize(kLoupeMinimumSize);
    resize(kLoupeInitialSize);

    auto* title = new QLabel(QStringLiteral("확대경"), this);
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (double v : kLoupeXYSteps)
        xyBox_->addItem(stepText(v), v);
    for (double v : kLoupeYSteps)
        yBox_->addItem(stepText(v), v);
    xyBox_->setToolTip(QStringLiteral("X·Y 동시 확대"));
    yBox_->setToolTip(QStringLiteral("Y축 전용 확대 (미세 변화 감지용)"));
    // These start entries match the initial xy_ and y_ and are chosen before the signals are
    // connected, so no setter runs during construction.
    xyBox_->setCurrentIndex(int(kLoupeXYSteps.indexOf(2.5)));
    yBox_->setCurrentIndex(0);
    lamp_->setFixedSize(10, 10);
    lamp_->setToolTip(QStringLiteral("캔버스 실시간 갱신 감지"));
    close_->setText(QStringLiteral("닫기"));
    close_->setAutoRaise(true);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 0, 4, 0);
    header->setSpacing(4);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(xyBox_);
    header->addWidget(yBox_);
    header->addWidget(lamp_);
    header->addWidget(close_);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* headerBox = new QWidget(this);
    headerBox->setFixedHeight(kLoupeHeaderHeight);
    headerBox->setLayout(header);
    outer->addWidget(headerBox);
    outer->addStretch(1);
    // Presses on the header's empty space reach the loupe (the box ignores them), which
    // moves itself.

    connect(xyBox_, &QComboBox::currentIndexChanged, this,
            [this](int i) { setXYFactor(xyBox_->itemData(i).toDouble()); });
    connect(yBox_, &QComboBox::currentIndexChanged, this,
            [this](int i) { setYFactor(yBox_->itemData(i).toDouble()); });
    // Hiding comes first, so hideEvent has already stopped the capture timer when listeners
    // receive closed().
    connect(close_, &QToolButton::clicked, this, [this] {
        hide();
        emit closed();
    });

    timer_.setInterval(kFrameMs);
    connect(&timer_, &QTimer::timeout, this, &Loupe::captureFrame);
    lampOff_.setSingleShot(true);
    lampOff_.setInterval(kLampMs);
    connect(&lampOff_, &QTimer::timeout, this, [this] {
        lampLit_ = false;
        lamp_->setStyleSheet(QStringLiteral("background:#555a66;border-radius:5px;"));
    });
    lamp_->setStyleSheet(QStringLiteral("background:#555a66;border-radius:5px;"));
    // In a style sheet type selector the "::" of a namespace is written "--", so renaming the
    // namespace or the class means changing this text too.
    setStyleSheet(QStringLiteral("kx--chrome--Loupe{background:#1f2130;border:1px solid #4a5070;}"
                                 "QLabel{color:#e0e4f0;}"));
}

Loupe::~Loupe() = default;

// Ignores a factor that is not one of the listed steps, so the box can always show the current
// one. Changing the index calls this method again through the box's signal; that inner call sets
// the same index, which emits nothing, so the recursion ends there.
void Loupe::setXYFactor(double f) {
    if (!kLoupeXYSteps.contains(f)) return;
    xy_ = f;
    xyBox_->setCurrentIndex(int(kLoupeXYSteps.indexOf(f)));
    update();
}

void Loupe::setYFactor(double f) {
    if (!kLoupeYSteps.contains(f)) return;
    y_ = f;
    yBox_->setCurrentIndex(int(kLoupeYSteps.indexOf(f)));
    update();
}

// Leaves one pixel at the left, right and bottom for the frame line. At the initial 320 × 270 this
// is 318 × 239, starting at (1, 30).
QRect Loupe::contentRect() const {
    return QRect(1, kLoupeHeaderHeight, width() - 2, height() - kLoupeHeaderHeight - 1);
}

void Loupe::captureFrame() {
    if (!source_ || !isVisible()) return;
    const QRect content = contentRect();
    if (content.width() < 2 || content.height() < 2) return;
    // geometry() is in parent coordinates, so the parent must be an ancestor of the source for
    // mapFrom to work.
    const QPointF centre = source_->mapFrom(parentWidget(), geometry().center());
    const QRect src = loupeSourceRect(centre, content.size(), xy_, y_).toAlignedRect();
    // Only the chart widget is rendered, so the loupe never magnifies itself.
    const QImage img = source_->grab(src.intersected(source_->rect())).toImage();
    // The image is allocated in device pixels but painted in logical ones through its pixel ratio,
    // so high-density screens keep their detail.
    QImage frame(src.size() * img.devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
    frame.setDevicePixelRatio(img.devicePixelRatio());
    // Shows wherever the loupe reaches beyond the chart, as the grab covers just the overlapping
    // part.
    frame.fill(QColor(0x1a, 0x1b, 0x26));
    {
        QPainter p(&frame);
        const QRect clipped = src.intersected(source_->rect());
        // Shifts the grabbed part to its place in the full rectangle: with src starting at x = -20
        // the clipped part starts at 0 and is drawn at 20.
        p.drawImage(clipped.topLeft() - src.topLeft(), img);
    }
    frame_ = frame;
    ++frames_;
    // The middle column tells whether the chart redrew under the loupe.
    QByteArray middle;
    const int mx = frame.width() / 2;
    middle.reserve(frame.height() * 4);
    for (int yy = 0; yy < frame.height(); ++yy) {
        const QRgb px = frame.pixel(mx, yy);
        middle.append(reinterpret_cast<const char*>(&px), sizeof px);
    }
    // An empty column means this is the first frame since showing, which has nothing to be
    // compared with.
    if (!lastMiddle_.isEmpty() && middle != lastMiddle_) {
        lampLit_ = true;
        lamp_->setStyleSheet(QStringLiteral("background:#4cd964;border-radius:5px;"));
        // Restarting the single shot on each change keeps the lamp lit during steady redraws; it
        // goes out 250 ms after the last one.
        lampOff_.start();
    }
    lastMiddle_ = std::move(middle);
    update();
}

void Loupe::paintEvent(QPaintEvent* e) {
    QWidget::paintEvent(e);
    QPainter p(this);
    const QRect content = contentRect();
    if (!frame_.isNull()) {
        // The magnification happens in this scaled draw. Without smoothing, source pixels stay
        // hard-edged blocks, which keeps small changes visible.
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.drawImage(content, frame_);
    }
    QPen cross(QColor(255, 255, 255, 90), 1, Qt::DashLine);
    p.setPen(cross);
    const QPoint c = content.center();
    p.drawLine(c.x(), content.top(), c.x(), content.bottom());
    p.drawLine(content.left(), c.y(), content.right(), c.y());
    p.setPen(QColor(0x4a, 0x50, 0x70));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

// Edges combine as bits, so a point at (3, 3) gives Left | Top. They take precedence over moving:
// the top 6 pixels of the header resize, the rest of it moves, and the content area yields None.
int Loupe::hitEdges(QPoint pt) const {
    int edges = None;
    if (pt.x() < kEdge) edges |= Left;
    if (pt.x() >= width() - kEdge) edges |= Right;
    if (pt.y() < kEdge) edges |= Top;
    if (pt.y() >= height() - kEdge) edges |= Bottom;
    if (edges == None && pt.y() < kLoupeHeaderHeight) edges = Move;
    return edges;
}

void Loupe::updateCursor(int edges) {
    if (edges == Move)
        setCursor(Qt::SizeAllCursor);
    else if (edges == (Left | Top) || edges == (Right | Bottom))
        setCursor(Qt::SizeFDiagCursor);
    else if (edges == (Right | Top) || edges == (Left | Bottom))
        setCursor(Qt::SizeBDiagCursor);
    else if (edges & (Left | Right))
        setCursor(Qt::SizeHorCursor);
    else if (edges & (Top | Bottom))
        setCursor(Qt::SizeVerCursor);
    else
        unsetCursor();
}

void Loupe::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    dragEdges_ = hitEdges(e->position().toPoint());
    // Global coordinates are needed because the loupe moves under the pointer, which would shift
    // local ones during the drag.
    pressGlobal_ = e->globalPosition().toPoint();
    pressGeometry_ = geometry();
    raise();
    e->accept();
}

void Loupe::mouseMoveEvent(QMouseEvent* e) {
    if (dragEdges_ == None) {
        updateCursor(hitEdges(e->position().toPoint()));
        return;
    }
    const QPoint d = e->globalPosition().toPoint() - pressGlobal_;
    // Starting from the pressed geometry each time keeps clamped steps from adding up, so the edge
    // meets the pointer again when it returns.
    QRect g = pressGeometry_;
    if (dragEdges_ == Move) {
        g.translate(d);
    } else {
        const QSize min = minimumSize();
        // QRect's right is left + width - 1, hence the ones. With left 100 and width 320 right is
        // 419, so at a minimum width of 180 left stops at 240.
        if (dragEdges_ & Left) g.setLeft(std::min(g.left() + d.x(), g.right() - min.width() + 1));
        if (dragEdges_ & Right) g.setRight(std::max(g.right() + d.x(), g.left() + min.width() - 1));
        if (dragEdges_ & Top) g.setTop(std::min(g.top() + d.y(), g.bottom() - min.height() + 1));
        if (dragEdges_ & Bottom) g.setBottom(std::max(g.bottom() + d.y(), g.top() + min.height() - 1));
    }
    if (parentWidget()) {
        // Keep the header reachable inside the window.
        const QRect area = parentWidget()->rect();
        if (dragEdges_ == Move)
            g.moveTo(std::clamp(g.x(), area.left() - g.width() + 40, area.right() - 40),
                     std::clamp(g.y(), area.top(), std::max(area.top(), area.bottom() - kLoupeHeaderHeight)));
    }
    setGeometry(g);
    e->accept();
}

void Loupe::mouseReleaseEvent(QMouseEvent* e) {
    dragEdges_ = None;
    updateCursor(hitEdges(e->position().toPoint()));
}

void Loupe::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Drops the column from before hiding so that reappearing does not light the lamp, then
    // captures at once instead of waiting for the first tick.
    lastMiddle_.clear();
    timer_.start();
    captureFrame();
}

void Loupe::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    timer_.stop();
    lampOff_.stop();
}

} // namespace kx::chrome
