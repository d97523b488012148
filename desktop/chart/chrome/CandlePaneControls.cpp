/*
 * Draws and wires a small row of two icon buttons laid over a chart. The constructor builds the
 * row once and passes clicks on as signals; setState then derives icon, texts and visibility from
 * three flags. It stores none of them, so the caller hands over the full state each time. A click
 * alone changes nothing here: the owner reacts and calls setState again.
 */
#include "desktop/chart/chrome/CandlePaneControls.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QToolButton>

namespace kx::chrome {

namespace {
QString text(const char* s) {
    return QString::fromUtf8(s);
}

// Corner brackets pointing out (enter the full candle view) or in (restore).
QIcon cornersIcon(bool outwards, const QColor& color) {
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 2.6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    const double a = 6, b = 13, c = 19, d = 26;
    // Bit 0 of the counter picks right, bit 1 bottom; (x, y) is the outer corner and (ix, iy) the
    // inner one. Corner 3 runs (19,26), (26,26), (26,19) outwards and (26,19), (19,19), (19,26)
    // inwards.
    for (int corner = 0; corner < 4; ++corner) {
        const bool right = corner & 1, bottom = corner & 2;
        const double x = right ? d : a, y = bottom ? d : a;
        const double ix = right ? c : b, iy = bottom ? c : b;
        QPolygonF line = outwards ? QPolygonF{{ix, y}, {x, y}, {x, iy}}
                                  : QPolygonF{{x == a ? a : d, iy}, {ix, iy}, {ix, y == a ? a : d}};
        p.drawPolyline(line);
    }
    return QIcon(pm);
}
} // namespace

CandlePaneControls::CandlePaneControls(QWidget* parent)
    : QWidget(parent)
    , toggle_(new QToolButton(this))
    , focus_(new QToolButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(focus_);
    row->addWidget(toggle_);
    for (auto* b : {toggle_, focus_}) {
        b->setAutoRaise(true);
        b->setIconSize(QSize(16, 16));
        b->setFixedSize(24, 24);
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::PointingHandCursor);
    }
    focus_->setIcon(cornersIcon(false, QColor(0x9a, 0xa5, 0xce)));
    focus_->setToolTip(text(kFocusLeaveText));
    focus_->setAccessibleName(text(kFocusLeaveText));
    setStyleSheet(QStringLiteral("QToolButton{background:transparent;border:none;border-radius:3px;}"
                                 "QToolButton:hover{background:rgba(128,128,128,70);}"));
    connect(toggle_, &QToolButton::clicked, this, &CandlePaneControls::toggleClicked);
    connect(focus_, &QToolButton::clicked, this, &CandlePaneControls::focusExitClicked);
    // Both buttons and the widget itself start hidden, until the first real state arrives.
    setState(false, false, false);
}

void CandlePaneControls::setState(bool toggleShown, bool candleOnly, bool focusMode) {
    // Icon buttons: the texts say what they do as tool tips and accessible names.
    toggle_->setIcon(cornersIcon(!candleOnly, QColor(0x9a, 0xa5, 0xce)));
    toggle_->setToolTip(candleOnly ? text(kCandleOnlyLeaveText) : text(kCandleOnlyEnterText));
    toggle_->setAccessibleName(toggle_->toolTip());
    toggle_->setVisible(toggleShown);
    focus_->setVisible(focusMode);
    // Follows the visibility changes so the row shrinks to the buttons in use: 24 px for one, 52
    // for two with the gap. Callers align the row by this width.
    adjustSize();
    setVisible(toggleShown || focusMode);
}

} // namespace kx::chrome
