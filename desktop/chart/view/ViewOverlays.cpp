/*
 * Builds three independent child widgets that a chart view lays over its chart. The cover is shown
 * opaque over an area and later faded out, with a flag telling a running fade from a cancelled
 * one. The order menu watches the whole application for events while it is open, so that opening
 * and closing must install and remove its event filter in pairs. The menu and the switches only
 * report the user's choice through signals; acting on it is left to whoever is connected.
 */
#include "desktop/chart/view/ViewOverlays.h"

#include <QApplication>
#include <QCheckBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace kx {

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------- cover

IndicatorCover::IndicatorCover(QWidget* parent)
    : QWidget(parent) {
    // A plain QWidget subclass does not paint a style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    setObjectName(u"indicatorCover"_s);
    auto* lay = new QVBoxLayout(this);
    label_ = new QLabel(u"지표 로딩 중"_s, this);
    label_->setTextFormat(Qt::PlainText);
    label_->setAlignment(Qt::AlignCenter);
    lay->addWidget(label_);
    effect_ = new QGraphicsOpacityEffect(this);
    effect_->setOpacity(1);
    setGraphicsEffect(effect_);
    fade_ = new QPropertyAnimation(effect_, "opacity", this);
    fade_->setDuration(250);
    fade_->setStartValue(1.0);
    fade_->setEndValue(0.0);
    connect(fade_, &QPropertyAnimation::finished, this, [this] {
        // Only a fade that is still wanted may hide the cover; showOver() clears the flag when it
        // cancels one.
        if (!fading_) return;
        fading_ = false;
        hide();
    });
    hide();
}

void IndicatorCover::setColors(const QColor& background, const QColor& text) {
    setStyleSheet(QStringLiteral("#indicatorCover { background: %1; } QLabel { color: %2; }")
                      .arg(background.name(QColor::HexRgb), text.name(QColor::HexRgb)));
}

// May be called during a fade. Stopping the animation leaves the opacity wherever it was, so it is
// set back to 1 here.
void IndicatorCover::showOver(const QRect& area) {
    fade_->stop();
    fading_ = false;
    effect_->setOpacity(1);
    setGeometry(area);
    show();
    raise();
}

void IndicatorCover::fadeOut() {
    // A second call during a fade does not start it over, and a cover that is not visible needs
    // none.
    if (!isVisible() || fading_) return;
    fading_ = true;
    fade_->start();
}

// ---------------------------------------------------------------- order menu

OrderMenu::OrderMenu(QWidget* window)
    : QFrame(window) {
    setObjectName(u"chartOrderMenu"_s);
    setFixedSize(kWidth, kHeight);
    setFrameShape(QFrame::StyledPanel);
    setFocusPolicy(Qt::StrongFocus);
    setStyleSheet(u"#chartOrderMenu { background: #1f2335; border: 1px solid #3b4261; border-radius: 6px; }"
                  "QLabel { color: #c0caf5; }"
                  "QPushButton { color: white; border: none; border-radius: 4px; padding: 4px; }"
                  "QPushButton#buy { background: #ef5350; } QPushButton#sell { background: #4dabf7; }"_s);
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(8, 6, 8, 6);
    lay->setSpacing(4);
    auto* head = new QHBoxLayout;
    name_ = new QLabel(this);
    price_ = new QLabel(this);
    name_->setTextFormat(Qt::PlainText);
    price_->setTextFormat(Qt::PlainText);
    price_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    head->addWidget(name_, 1);
    head->addWidget(price_);
    lay->addLayout(head);
    auto* buy = new QPushButton(u"매수"_s, this);
    auto* sell = new QPushButton(u"매도"_s, this);
    buy->setObjectName(u"buy"_s);
    sell->setObjectName(u"sell"_s);
    lay->addWidget(buy);
    lay->addWidget(sell);
    connect(buy, &QPushButton::clicked, this, [this] {
        // Closed before the signal goes out, so a slot that opens a dialog does not find the menu
        // on screen or its filter still active.
        close();
        emit chosen(u"buy"_s);
    });
    connect(sell, &QPushButton::clicked, this, [this] {
        close();
        emit chosen(u"sell"_s);
    });
    hide();
}

OrderMenu::~OrderMenu() {
    if (filtering_) qApp->removeEventFilter(this);
}

// Calling it again while the menu is open just updates the texts and moves it; filtering_ keeps
// the filter from being installed twice.
void OrderMenu::open(const QString& marketName, const QString& priceText, QPoint globalPos) {
    name_->setText(marketName);
    price_->setText(priceText);
    QWidget* w = parentWidget();
    QPoint p = w ? w->mapFromGlobal(globalPos) : globalPos;
    if (w) {
        // In a window 1000 px wide the largest x is 1000 - 168 - 8 = 824, so a pointer at 950
        // gives 824. The inner std::max keeps the upper bound from falling below the lower one in
        // a tiny window, which std::clamp does not allow.
        p.setX(std::clamp(p.x(), kMargin, std::max(kMargin, w->width() - kWidth - kMargin)));
        p.setY(std::clamp(p.y(), kMargin, std::max(kMargin, w->height() - kHeight - kMargin)));
    }
    move(p);
    show();
    raise();
    setFocus(Qt::PopupFocusReason);
    if (!filtering_) {
        qApp->installEventFilter(this);
        filtering_ = true;
    }
}

// Hides the menu for reuse instead of destroying it. Calling it when already closed has no further
// effect.
void OrderMenu::close() {
    if (filtering_) {
        qApp->removeEventFilter(this);
        filtering_ = false;
    }
    hide();
}

QString OrderMenu::marketText() const {
    return name_->text();
}

QString OrderMenu::priceText() const {
    return price_->text();
}

bool OrderMenu::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && isVisible()) {
        auto* me = static_cast<QMouseEvent*>(event);
        // The event may belong to any widget, so its local position means nothing here and the
        // global one is converted.
        const QPoint local = mapFromGlobal(me->globalPosition().toPoint());
        // The press is not consumed: it closes the menu and still reaches the widget under the
        // pointer.
        if (!rect().contains(local)) close();
    } else if (event->type() == QEvent::KeyPress && isVisible() &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        close();
        // Consumed so that the same Escape does not also act on something behind the menu.
        return true;
    }
    return QFrame::eventFilter(watched, event);
}

void OrderMenu::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(e);
}

// ---------------------------------------------------------------- session switches

SessionOverlaySwitches::SessionOverlaySwitches(QWidget* parent)
    : QWidget(parent) {
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(6, 2, 6, 2);
    lay->setSpacing(8);
    const std::pair<QString, QString> groups[] = {
        {u"ma"_s, u"이동평균선"_s}, {u"ichimoku"_s, u"일목균형표"_s}, {u"bollinger"_s, u"볼린저 밴드"_s}};
    for (const auto& [key, label] : groups) {
        auto* box = new QCheckBox(label, this);
        // Set before the connection is made, so building the switches emits no toggled().
        box->setChecked(true);
        boxes_.insert(key, box);
        lay->addWidget(box);
        // The key is copied into the lambda because the groups array is gone once the constructor
        // returns.
        connect(box, &QCheckBox::toggled, this, [this, k = key](bool on) { emit toggled(k, on); });
    }
    adjustSize();
}

// Signals are blocked so that a change made by code is not reported as a click by the user. An
// unknown key is ignored.
void SessionOverlaySwitches::setChecked(const QString& key, bool on) {
    if (auto* box = boxes_.value(key)) {
        const QSignalBlocker block(box);
        box->setChecked(on);
    }
}

void SessionOverlaySwitches::setTextColor(const QColor& c) {
    setStyleSheet(QStringLiteral("QCheckBox { color: %1; }").arg(c.name()));
}

} // namespace kx
