#pragma once
// QR codes for addresses (libqrencode): black-on-white modules with a quiet margin,
// scaled to a square image.

#include <QColor>
#include <QImage>
#include <QString>

namespace kx {

struct QrStyle {
    int size = 220; // pixels of the square image
    int margin = 2; // quiet zone, in modules
    QColor dark{0x11, 0x18, 0x27};
    QColor light{Qt::white};
};

// A null image when the text cannot be encoded (too long).
QImage makeQrCode(const QString& text, const QrStyle& style = {});
// The module matrix alone (true = dark), row by row; empty when it cannot be encoded.
QList<QList<bool>> qrModules(const QString& text);

} // namespace kx
