#include "desktop/chart/chrome/CandlePaneControls.h"

#include <QHBoxLayout>
#include <QToolButton>

namespace kx::chrome {

namespace {
QString text(const char* s) {
    return QString::fromUtf8(s);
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
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::PointingHandCursor);
    }
    focus_->setText(text(kCandleOnlyLeaveText));
    focus_->setToolTip(text(kFocusLeaveText));
    focus_->setAccessibleName(text(kFocusLeaveText));
    connect(toggle_, &QToolButton::clicked, this, &CandlePaneControls::toggleClicked);
    connect(focus_, &QToolButton::clicked, this, &CandlePaneControls::focusExitClicked);
    setState(false, false, false);
}

void CandlePaneControls::setState(bool toggleShown, bool candleOnly, bool focusMode) {
    // The long texts say what the button does; the short one fits the pane corner.
    toggle_->setText(candleOnly ? text(kCandleOnlyLeaveText) : QStringLiteral("캔들 전체보기"));
    toggle_->setToolTip(candleOnly ? text(kCandleOnlyLeaveText) : text(kCandleOnlyEnterText));
    toggle_->setAccessibleName(toggle_->toolTip());
    toggle_->setVisible(toggleShown);
    focus_->setVisible(focusMode);
    adjustSize();
    setVisible(toggleShown || focusMode);
}

} // namespace kx::chrome
