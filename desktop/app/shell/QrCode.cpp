/*
 * Turns text into a QR image in two steps: qrModules() has libqrencode build the matrix and copies
 * it into Qt lists, then makeQrCode() paints the dark modules over a light square. An encoding
 * failure travels through as an empty matrix and ends as a null image.
 */
#include "desktop/app/shell/QrCode.h"

#include <QPainter>
#include <qrencode.h>

namespace kx {

QList<QList<bool>> qrModules(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    // Version 0 lets the library pick the smallest symbol that fits the text at level M.
    QRcode* code = QRcode_encodeString(utf8.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) return {};
    QList<QList<bool>> rows;
    rows.reserve(code->width);
    for (int y = 0; y < code->width; ++y) {
        QList<bool> row;
        row.reserve(code->width);
        // One byte per module; only the lowest bit means dark, the others describe the module's
        // role.
        for (int x = 0; x < code->width; ++x)
            row << bool(code->data[y * code->width + x] & 1);
        rows << row;
    }
    QRcode_free(code);
    return rows;
}

QImage makeQrCode(const QString& text, const QrStyle& style) {
    const QList<QList<bool>> modules = qrModules(text);
    if (modules.isEmpty()) return {};
    const int count = int(modules.size()) + 2 * style.margin;
    QImage image(style.size, style.size, QImage::Format_RGB32);
    image.fill(style.light);
    QPainter p(&image);
    p.setPen(Qt::NoPen);
    p.setBrush(style.dark);
    // With 25 modules and margin 2, count is 29 and a cell is 7.59 pixels of 220: the first module
    // spans 15 to 23, the next 23 to 30.
    const double cell = double(style.size) / count;
    for (int y = 0; y < modules.size(); ++y)
        for (int x = 0; x < modules[y].size(); ++x)
            if (modules[y][x]) {
                // Edges snapped to whole pixels so neighbouring modules leave no seams.
                const int left = int(std::round((x + style.margin) * cell));
                const int top = int(std::round((y + style.margin) * cell));
                const int right = int(std::round((x + style.margin + 1) * cell));
                const int bottom = int(std::round((y + style.margin + 1) * cell));
                p.drawRect(left, top, right - left, bottom - top);
            }
    return image;
}

} // namespace kx
