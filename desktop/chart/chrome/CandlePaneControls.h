#pragma once
// Buttons at the top right of the candle pane: the candle-only toggle and, in focus mode,
// the button that ends focus mode.

#include <QWidget>

class QToolButton;

namespace kx::chrome {

inline constexpr auto kCandleOnlyEnterText =
    "캔들 전체보기 (캔들 영역 오버레이 지표 유지, 하단 보조지표 숨김)";
inline constexpr auto kCandleOnlyLeaveText = "기본 보기로 복원";
inline constexpr auto kFocusLeaveText = "기본 보기로 복원 (모든 보조지표 표시)";

class CandlePaneControls : public QWidget {
    Q_OBJECT
public:
    explicit CandlePaneControls(QWidget* parent);
    // What is offered: the toggle (with its state) and the focus-mode exit.
    void setState(bool toggleShown, bool candleOnly, bool focusMode);
    QToolButton* toggleButton() const { return toggle_; }
    QToolButton* focusButton() const { return focus_; }

signals:
    void toggleClicked();
    void focusExitClicked();

private:
    QToolButton* toggle_;
    QToolButton* focus_;
};

} // namespace kx::chrome
