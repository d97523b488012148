#pragma once
// Capture of a rectangle of our own window: the window's pixels are frozen, the user drags
// a rectangle over them, and the rectangle is cropped from the frozen frame (at the
// screen's pixel ratio) and saved as "screen-capture-{ms}.png". Only our window is ever
// read, never the rest of the desktop.

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <optional>

namespace kx::chrome {

inline constexpr auto kRegionTooSmallCode = "REGION_TOO_SMALL";
inline constexpr auto kRegionTooSmallMessage = "선택 영역이 너무 작습니다. 다시 드래그해 주세요.";
inline constexpr auto kCaptureFailedCode = "CAPTURE_FAILED";
inline constexpr auto kCaptureFailedMessage = "화면 캡처에 실패했습니다.";

struct RegionCaptureError {
    QString code;
    QString message;
};

// The image pixels of a rectangle given in window coordinates: scaled by image ÷ window
// size (the pixel ratio), normalised and clamped to the image. Width or height below 2
// after clamping fails with REGION_TOO_SMALL.
struct ImageRegion {
    std::optional<QRect> rect;
    std::optional<RegionCaptureError> error;
};
ImageRegion windowRegionToImage(const QRectF& windowRect, const QSizeF& windowSize, const QSize& imageSize);

// Crops `frame` and saves the PNG in `folder` (created when missing) as
// "screen-capture-" + `ms` + ".png". Returns the file path, or CAPTURE_FAILED.
struct SavedRegion {
    QString path;
    std::optional<RegionCaptureError> error;
};
SavedRegion saveRegionPng(const QImage& frame, const QRect& imageRect, const QString& folder, qint64 ms);

// The folder used when the caller gives none: the user's pictures location.
QString defaultCaptureFolder();

// The drag-a-rectangle overlay. It covers `window`, shows the frozen frame, and deletes
// itself after reporting one of captured, failed or cancelled (Escape or a right click).
// A rectangle that is too small reports failed(REGION_TOO_SMALL) and the overlay stays for
// another drag.
class RegionCapture : public QWidget {
    Q_OBJECT
public:
    static RegionCapture* start(QWidget* window, const QString& folder = {});
    const QImage& frozenFrame() const { return frame_; }

signals:
    void captured(const QString& path);
    void failed(const QString& code, const QString& message);
    void cancelled();

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    RegionCapture(QWidget* window, QImage frame, QString folder);
    void finish(const QRectF& selection);

    QImage frame_;
    QString folder_;
    QPoint from_, to_;
    bool selecting_ = false;
    bool done_ = false;
};

} // namespace kx::chrome
