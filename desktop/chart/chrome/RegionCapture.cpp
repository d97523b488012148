#include "desktop/chart/chrome/RegionCapture.h"

#include "core/util/Log.h"

#include <QDateTime>
#include <QDir>
#include <QKeyEvent>
#include <QPainter>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>

namespace kx::chrome {

namespace {
RegionCaptureError tooSmall() {
    return {QString::fromLatin1(kRegionTooSmallCode), QString::fromUtf8(kRegionTooSmallMessage)};
}
RegionCaptureError captureFailed() {
    return {QString::fromLatin1(kCaptureFailedCode), QString::fromUtf8(kCaptureFailedMessage)};
}
} // namespace

ImageRegion windowRegionToImage(const QRectF& windowRect, const QSizeF& windowSize, const QSize& imageSize) {
    if (!(windowSize.width() > 0) || !(windowSize.height() > 0) || imageSize.isEmpty())
        return {std::nullopt, captureFailed()};
    const double sx = imageSize.width() / windowSize.width();
    const double sy = imageSize.height() / windowSize.height();
    const QRectF r = windowRect.normalized();
    const double x0 = std::clamp(std::floor(r.left() * sx), 0.0, double(imageSize.width()));
    const double y0 = std::clamp(std::floor(r.top() * sy), 0.0, double(imageSize.height()));
    const double x1 = std::clamp(std::ceil(r.right() * sx), 0.0, double(imageSize.width()));
    const double y1 = std::clamp(std::ceil(r.bottom() * sy), 0.0, double(imageSize.height()));
    if (!std::isfinite(x0 + y0 + x1 + y1)) return {std::nullopt, captureFailed()};
    const QRect out(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
    if (out.width() < 2 || out.height() < 2) return {std::nullopt, tooSmall()};
    return {out, std::nullopt};
}

SavedRegion saveRegionPng(const QImage& frame, const QRect& imageRect, const QString& folder, qint64 ms) {
    const QRect r = imageRect.intersected(frame.rect());
    if (frame.isNull() || r.width() < 2 || r.height() < 2) return {{}, captureFailed()};
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        logWarn("RegionCapture", QStringLiteral("capture folder not writable"));
        return {{}, captureFailed()};
    }
    QImage crop = frame.copy(r);
    crop.setDevicePixelRatio(1);
    const QString path = QDir(folder).filePath(QStringLiteral("screen-capture-%1.png").arg(ms));
    if (!crop.save(path, "PNG")) {
        logWarn("RegionCapture", QStringLiteral("PNG could not be written"));
        return {{}, captureFailed()};
    }
    return {path, std::nullopt};
}

QString defaultCaptureFolder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (dir.isEmpty()) dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return dir;
}

RegionCapture* RegionCapture::start(QWidget* window, const QString& folder) {
    if (!window) return nullptr;
    window = window->window();
    // The frozen frame: our own window's pixels, at the screen's pixel ratio.
    QImage frame = window->grab().toImage();
    auto* overlay =
        new RegionCapture(window, std::move(frame), folder.isEmpty() ? defaultCaptureFolder() : folder);
    overlay->show();
    overlay->raise();
    overlay->setFocus(Qt::OtherFocusReason);
    overlay->grabKeyboard();
    return overlay;
}

RegionCapture::RegionCapture(QWidget* window, QImage frame, QString folder)
    : QWidget(window)
    , frame_(std::move(frame))
    , folder_(std::move(folder)) {
    setGeometry(window->rect());
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_DeleteOnClose);
}

void RegionCapture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(rect(), frame_);
    p.fillRect(rect(), QColor(0, 0, 0, 110));
    if (!selecting_) {
        p.setPen(Qt::white);
        p.drawText(rect().adjusted(0, 16, 0, 0), Qt::AlignHCenter | Qt::AlignTop,
                   QStringLiteral("캡처할 영역을 드래그하세요 (Esc: 취소)"));
        return;
    }
    const QRect sel = QRect(from_, to_).normalized();
    // The selection shows the frozen pixels undimmed.
    if (!frame_.isNull() && width() > 0 && height() > 0) {
        const double sx = frame_.width() / double(width());
        const double sy = frame_.height() / double(height());
        p.drawImage(sel, frame_, QRectF(sel.x() * sx, sel.y() * sy, sel.width() * sx, sel.height() * sy));
    }
    p.setPen(QPen(QColor(0x5e, 0xb5, 0xff), 1, Qt::DashLine));
    p.drawRect(sel.adjusted(0, 0, -1, -1));
}

void RegionCapture::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::RightButton) {
        done_ = true;
        releaseKeyboard();
        emit cancelled();
        close();
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    selecting_ = true;
    from_ = to_ = e->position().toPoint();
    update();
}

void RegionCapture::mouseMoveEvent(QMouseEvent* e) {
    if (!selecting_) return;
    to_ = e->position().toPoint();
    update();
}

void RegionCapture::mouseReleaseEvent(QMouseEvent* e) {
    if (!selecting_ || e->button() != Qt::LeftButton) return;
    selecting_ = false;
    to_ = e->position().toPoint();
    finish(QRectF(QPointF(from_), QPointF(to_)));
}

void RegionCapture::keyPressEvent(QKeyEvent* e) {
    if (e->key() != Qt::Key_Escape) return QWidget::keyPressEvent(e);
    if (done_) return;
    done_ = true;
    releaseKeyboard();
    emit cancelled();
    close();
}

void RegionCapture::finish(const QRectF& selection) {
    if (done_) return;
    const ImageRegion region = windowRegionToImage(selection, size(), frame_.size());
    if (region.error && region.error->code == QLatin1String(kRegionTooSmallCode)) {
        // The user may simply drag again.
        emit failed(region.error->code, region.error->message);
        update();
        return;
    }
    done_ = true;
    if (region.error) {
        emit failed(region.error->code, region.error->message);
    } else {
        const SavedRegion saved =
            saveRegionPng(frame_, *region.rect, folder_, QDateTime::currentMSecsSinceEpoch());
        if (saved.error)
            emit failed(saved.error->code, saved.error->message);
        else
            emit captured(saved.path);
    }
    releaseKeyboard();
    close();
}

} // namespace kx::chrome
