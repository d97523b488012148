/*
 * Paints the shell's icons with QPainter, so their colour is fixed at the moment they are made and
 * a caller must ask for a new icon when its colour changes. shellIcon() renders one drawing at two
 * resolutions, and themeIcon() only chooses which drawing to use. brandMark() is the exception: it
 * scales a bitmap from the theme resources.
 */
#include "desktop/app/shell/ShellIcons.h"

#include "desktop/ui/ThemeStyle.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kx {

namespace {

// Side of the square that every coordinate in draw() is laid out on.
constexpr int kSize = 18;

void draw(QPainter& p, ShellIcon kind, const QColor& color) {
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (kind) {
    case ShellIcon::Moon: {
        QPainterPath outer;
        outer.addEllipse(QPointF(9, 9), 6.5, 6.5);
        QPainterPath bite;
        bite.addEllipse(QPointF(12.6, 6.2), 5.4, 5.4);
        p.setBrush(color);
        p.setPen(Qt::NoPen);
        // The second circle, shifted up and to the right, is cut out of the first and leaves a
        // crescent open on that side.
        p.drawPath(outer.subtracted(bite));
        break;
    }
    case ShellIcon::Wave:
        for (int row = 0; row < 3; ++row) {
            const double y = 5.5 + row * 4.0;
            QPainterPath wave(QPointF(2, y));
            // The control points on either side of (9, y) mirror each other, so crest and trough
            // join without a kink.
            wave.cubicTo(QPointF(4.5, y - 2.6), QPointF(6.5, y - 2.6), QPointF(9, y));
            wave.cubicTo(QPointF(11.5, y + 2.6), QPointF(13.5, y + 2.6), QPointF(16, y));
            p.drawPath(wave);
        }
        break;
    case ShellIcon::Sun:
        p.setBrush(color);
        p.drawEllipse(QPointF(9, 9), 3.4, 3.4);
        for (int i = 0; i < 8; ++i) {
            // Each ray starts from the unrotated state; without save and restore the 45 degree
            // steps would add up.
            p.save();
            p.translate(9, 9);
            p.rotate(i * 45.0);
            p.drawLine(QPointF(0, -5.6), QPointF(0, -7.6));
            p.restore();
        }
        break;
    case ShellIcon::Phone:
        p.drawRoundedRect(QRectF(5, 2, 8, 14), 1.8, 1.8);
        p.drawLine(QPointF(8, 13.5), QPointF(10, 13.5));
        break;
    case ShellIcon::Expand:
        p.drawPolyline(QPolygonF({QPointF(3, 7), QPointF(3, 3), QPointF(7, 3)}));
        p.drawPolyline(QPolygonF({QPointF(11, 3), QPointF(15, 3), QPointF(15, 7)}));
        p.drawPolyline(QPolygonF({QPointF(15, 11), QPointF(15, 15), QPointF(11, 15)}));
        p.drawPolyline(QPolygonF({QPointF(7, 15), QPointF(3, 15), QPointF(3, 11)}));
        break;
    case ShellIcon::Collapse:
        p.drawPolyline(QPolygonF({QPointF(3, 7), QPointF(7, 7), QPointF(7, 3)}));
        p.drawPolyline(QPolygonF({QPointF(11, 3), QPointF(11, 7), QPointF(15, 7)}));
        p.drawPolyline(QPolygonF({QPointF(15, 11), QPointF(11, 11), QPointF(11, 15)}));
        p.drawPolyline(QPolygonF({QPointF(7, 15), QPointF(7, 11), QPointF(3, 11)}));
        break;
    case ShellIcon::Widgets:
        p.drawRoundedRect(QRectF(2.5, 2.5, 5.5, 5.5), 1.2, 1.2);
        p.drawRoundedRect(QRectF(10, 2.5, 5.5, 5.5), 1.2, 1.2);
        p.drawRoundedRect(QRectF(2.5, 10, 5.5, 5.5), 1.2, 1.2);
        p.drawLine(QPointF(12.75, 10.2), QPointF(12.75, 15.3));
        p.drawLine(QPointF(10.2, 12.75), QPointF(15.3, 12.75));
        break;
    }
}

} // namespace

QIcon shellIcon(ShellIcon kind, const QColor& color) {
    QIcon icon;
    for (const int scale : {1, 2}) {
        QPixmap pm(kSize * scale, kSize * scale);
        // A new pixmap has undefined content, so it is cleared before drawing.
        pm.fill(Qt::transparent);
        {
            // The inner scope ends the painter before the pixmap is changed and copied into the
            // icon.
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            draw(p, kind, color);
        }
        // Marks the 36 pixel pixmap as 18 logical pixels at ratio 2, so high-density screens get
        // sharp lines at the same size.
        pm.setDevicePixelRatio(scale);
        icon.addPixmap(pm);
    }
    return icon;
}

QIcon themeIcon(const QString& theme, const QColor& color) {
    if (theme == u"blue") return shellIcon(ShellIcon::Wave, color);
    if (theme == u"light") return shellIcon(ShellIcon::Sun, color);
    return shellIcon(ShellIcon::Moon, color);
}

QPixmap brandMark(int size) {
    // The logo is a Qt resource, so the resources have to be registered before the path is opened.
    ui::ensureThemeResources();
    const QPixmap source(QStringLiteral(":/themes/logo.png"));
    if (source.isNull()) return QPixmap();
    // The longer side becomes `size`: a 200 x 100 source at 26 gives 26 x 13.
    return source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

} // namespace kx
