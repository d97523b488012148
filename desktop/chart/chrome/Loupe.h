#pragma once
// The loupe ("확대경"): a small floating window over the chart that shows the chart under
// its own centre magnified by the X·Y factor and stretched vertically by the Y factor, with
// a lamp that blinks when the middle column of the chart changed since the previous frame.
// It floats inside the host's window (a frameless child, moved by its header and resized
// from its edges and corners) and grabs the chart widget's pixels at most about 30 times a
// second, only while shown.

#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QComboBox;
class QLabel;
class QToolButton;

namespace kx::chrome {

inline const QList<double> kLoupeXYSteps{1.5, 2, 2.5, 3, 4, 5, 6, 8};
inline const QList<double> kLoupeYSteps{1, 1.5, 2, 3, 5, 8, 12};
inline constexpr int kLoupeHeaderHeight = 30;
inline constexpr QSize kLoupeInitialSize{320, 270};
inline constexpr QSize kLoupeMinimumSize{180, 150};

// The chart rectangle (source coordinates) that a content area of `size` centred at
// `centre` shows: width ÷ xy, height ÷ (xy × y).
QRectF loupeSourceRect(QPointF centre, QSizeF size, double xy, double y);

class Loupe : public QWidget {
    Q_OBJECT
public:
    // `source` is the widget magnified; the loupe is placed in `parent` (normally the window).
    Loupe(QWidget* source, QWidget* parent);
    ~Loupe() override;

    void setSource(QWidget* source) { source_ = source; }
    double xyFactor() const { return xy_; }
    double yFactor() const { return y_; }
    void setXYFactor(double f);
    void setYFactor(double f);
    bool lampLit() const { return lampLit_; }
    // Grabs one frame now (the timer does this while shown).
    void captureFrame();
    const QImage& frame() const { return frame_; }
    int framesCaptured() const { return frames_; }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    enum Edge { None = 0, Left = 1, Right = 2, Top = 4, Bottom = 8, Move = 16 };
    int hitEdges(QPoint p) const;
    void updateCursor(int edges);
    QRect contentRect() const;

    QPointer<QWidget> source_;
    QComboBox* xyBox_;
    QComboBox* yBox_;
    QLabel* lamp_;
    QToolButton* close_;
    QTimer timer_;
    QTimer lampOff_;
    QImage frame_;
    QByteArray lastMiddle_;
    double xy_ = 2.5;
    double y_ = 1;
    bool lampLit_ = false;
    int frames_ = 0;
    int dragEdges_ = None;
    QPoint pressGlobal_;
    QRect pressGeometry_;
};

} // namespace kx::chrome
