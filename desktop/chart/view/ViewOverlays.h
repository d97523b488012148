#pragma once
// Small widgets the chart view lays over its chart: the indicator cover shown while
// indicators reload, the right-click order menu and the session overlay switches of small
// charts. GUI thread only.

#include <QFrame>
#include <QMap>
#include <QPointer>
#include <QWidget>

class QLabel;
class QCheckBox;
class QPropertyAnimation;
class QGraphicsOpacityEffect;

namespace kx {

// "지표 로딩 중" over the indicator area; hidden by a 0.25 s fade.
class IndicatorCover : public QWidget {
    Q_OBJECT
public:
    explicit IndicatorCover(QWidget* parent);
    void setColors(const QColor& background, const QColor& text);
    void showOver(const QRect& area);
    void fadeOut();
    // Shown and not fading out.
    bool isCovering() const { return isVisible() && !fading_; }

private:
    QLabel* label_ = nullptr;
    QGraphicsOpacityEffect* effect_ = nullptr;
    QPropertyAnimation* fade_ = nullptr;
    bool fading_ = false;
};

// The 168 × 88 px menu of the right-click order: market name and price, "매수" and "매도".
// It is a child of the top-level window, kept 8 px inside it; Escape or a press elsewhere
// closes it.
class OrderMenu : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 168;
    static constexpr int kHeight = 88;
    static constexpr int kMargin = 8;

    explicit OrderMenu(QWidget* window);
    ~OrderMenu() override;
    // `globalPos`: the pointer on screen.
    void open(const QString& marketName, const QString& priceText, QPoint globalPos);
    void close();
    QString marketText() const;
    QString priceText() const;

signals:
    void chosen(const QString& side); // "buy" / "sell"

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    QLabel* name_ = nullptr;
    QLabel* price_ = nullptr;
    bool filtering_ = false;
};

// Three session-only switches: "이동평균선" (ma), "일목균형표" (ichimoku), "볼린저 밴드"
// (bollinger), all on at first.
class SessionOverlaySwitches : public QWidget {
    Q_OBJECT
public:
    explicit SessionOverlaySwitches(QWidget* parent);
    void setChecked(const QString& key, bool on);
    void setTextColor(const QColor& c);

signals:
    void toggled(const QString& key, bool on);

private:
    QMap<QString, QCheckBox*> boxes_;
};

} // namespace kx
