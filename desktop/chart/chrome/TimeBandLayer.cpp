#include "desktop/chart/chrome/TimeBandLayer.h"

#include <QPainter>

namespace kx::chrome {

TimeBandLayer::TimeBandLayer(QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void TimeBandLayer::setBand(std::optional<ChartManager::Band> band, std::vector<TimeBandLabel> labels,
                            const QColor& text, const QColor& background) {
    band_ = band;
    labels_ = band ? std::move(labels) : std::vector<TimeBandLabel>{};
    text_ = text;
    background_ = background;
    update();
}

void TimeBandLayer::paintEvent(QPaintEvent*) {
    if (!band_ || labels_.empty()) return;
    QPainter p(this);
    QFont f = font();
    f.setPixelSize(11);
    p.setFont(f);
    const QFontMetricsF fm(f);
    QColor bg = background_;
    bg.setAlpha(200);
    // Labels arrive left to right; one that would run into the last drawn label is left out.
    double lastRight = -1e9;
    for (const auto& l : labels_) {
        const double w = fm.horizontalAdvance(l.text) + 8;
        const QRectF r(l.x - w / 2, band_->top + (band_->height - 16) / 2, w, 16);
        if (r.left() < lastRight + 4) continue;
        lastRight = r.right();
        p.fillRect(r, bg);
        QColor c = text_;
        if (!l.isDate) c.setAlpha(190);
        p.setPen(c);
        p.drawText(r, Qt::AlignCenter, l.text);
    }
}

} // namespace kx::chrome
