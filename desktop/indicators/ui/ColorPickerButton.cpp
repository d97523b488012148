/*
 * Draws a colour swatch button and the popup it opens for picking a preset colour and an opacity.
 * The popup keeps the colour as a hex text plus a slider position and joins the two again in
 * color(). A swatch click or a slider move runs emitColor(), whose signal reaches the button's
 * setColor(), which stores, repaints and reports the change. On reopening, the button pushes its
 * own colour into the popup first, without a signal coming back.
 */
#include "desktop/indicators/ui/ColorPickerButton.h"

#include "core/indicators/IndicatorRegistry.h"
#include "core/indicators/PlotColors.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

namespace kx::ui {

using namespace kx::indicators;

namespace {

// An unreadable colour becomes fully transparent, so only the checkerboard of paintEvent() shows.
// Alpha arrives as a fraction: 0.5 * 255 = 127.5 rounds to 128.
QColor qColorOf(const QString& color) {
    const auto rgba = parseColor(color);
    if (!rgba) return QColor(Qt::transparent);
    return QColor(rgba->r, rgba->g, rgba->b, int(std::lround(rgba->a * 255)));
}

} // namespace

ColorPalettePopup::ColorPalettePopup(const QString& color, QWidget* parent)
    : QFrame(parent, Qt::Popup) {
    setObjectName(QStringLiteral("colorPalettePopup"));
    setFrameShape(QFrame::StyledPanel);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    auto* grid = new QGridLayout;
    grid->setSpacing(3);
    const auto& palette = COLOR_PALETTE();
    // Ten columns of hues, seven rows from light to dark.
    for (int row = 0; row < palette.size(); ++row)
        for (int col = 0; col < palette[row].size(); ++col) {
            const QString hex = palette[row][col];
            auto* swatch = new QToolButton(this);
            swatch->setFixedSize(18, 18);
            swatch->setToolTip(hex);
            swatch->setStyleSheet(
                QStringLiteral("QToolButton{background:%1;border:1px solid #00000040;border-radius:2px}"
                               "QToolButton:hover{border:1px solid #ffffff}")
                    .arg(hex));
            // left(7) keeps "#" and six digits, so a preset changes the hue only and the opacity
            // stays where the slider stands.
            connect(swatch, &QToolButton::clicked, this, [this, hex] {
                m_hex6 = hex.left(7);
                emitColor();
            });
            // The outer palette index becomes the grid column and the inner one the grid row.
            grid->addWidget(swatch, col, row);
        }
    layout->addLayout(grid);
    auto* opacityRow = new QHBoxLayout;
    opacityRow->addWidget(new QLabel(QStringLiteral("불투명도"), this));
    m_opacity = new QSlider(Qt::Horizontal, this);
    // The slider counts steps of 5 %: 0 to 20 stands for 0 to 100 %, so readers multiply its value
    // by 5.
    m_opacity->setRange(0, 100 / 5);
    m_opacity->setPageStep(2);
    opacityRow->addWidget(m_opacity, 1);
    m_opacityLabel = new QLabel(this);
    m_opacityLabel->setMinimumWidth(36);
    opacityRow->addWidget(m_opacityLabel);
    layout->addLayout(opacityRow);
    setColor(color);
    connect(m_opacity, &QSlider::valueChanged, this, [this](int) { emitColor(); });
}

QString ColorPalettePopup::color() const {
    return formatPlotColor(m_hex6, m_opacity->value() * 5);
}

// Snaps the opacity to the slider's steps: 33 % gives 6.6, rounds to 7 and reads back as 35 %. The
// slider's signal is blocked so that setting a colour is not reported as a pick, which is why the
// label is updated by hand.
void ColorPalettePopup::setColor(const QString& color) {
    const ParsedPlotColor parsed = parsePlotColor(color);
    m_hex6 = parsed.hex6;
    const QSignalBlocker block(m_opacity);
    m_opacity->setValue(int(std::lround(parsed.alphaPercent / 5.0)));
    m_opacityLabel->setText(QStringLiteral("%1%").arg(m_opacity->value() * 5));
}

void ColorPalettePopup::emitColor() {
    m_opacityLabel->setText(QStringLiteral("%1%").arg(m_opacity->value() * 5));
    emit colorPicked(color());
}

ColorPickerButton::ColorPickerButton(const QString& color, QWidget* parent)
    : QPushButton(parent)
    , m_color(color) {
    setFixedSize(40, 22);
    setCursor(Qt::PointingHandCursor);
    setToolTip(color);
    connect(this, &QPushButton::clicked, this, &ColorPickerButton::openPopup);
}

// The equality check keeps an unchanged colour from emitting again. Calls from code emit
// colorChanged just as picks do.
void ColorPickerButton::setColor(const QString& color) {
    if (color == m_color) return;
    m_color = color;
    setToolTip(color);
    update();
    emit colorChanged(color);
}

void ColorPickerButton::openPopup() {
    if (!m_popup) {
        m_popup = new ColorPalettePopup(m_color, this);
        connect(m_popup, &ColorPalettePopup::colorPicked, this, &ColorPickerButton::setColor);
    } else {
        // The popup is reused, and the button's colour may have changed since it was last open.
        m_popup->setColor(m_color);
    }
    m_popup->adjustSize();
    m_popup->move(mapToGlobal(QPoint(0, height() + 2)));
    m_popup->show();
}

void ColorPickerButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    // A checkerboard under the swatch shows the opacity.
    p.save();
    p.setClipRect(r);
    // Tiles alternate by the parity of (x + y) / 5: (0,0) is light, (5,0) dark, (5,5) light again.
    for (int y = 0; y < height(); y += 5)
        for (int x = 0; x < width(); x += 5)
            p.fillRect(x, y, 5, 5, ((x + y) / 5) % 2 ? QColor(0x99, 0x99, 0x99) : QColor(0xdd, 0xdd, 0xdd));
    p.restore();
    p.setBrush(qColorOf(m_color));
    p.setPen(QPen(hasFocus() || underMouse() ? QColor(0xff, 0xff, 0xff, 180) : QColor(0x80, 0x80, 0x80), 1));
    p.drawRoundedRect(r, 3, 3);
}

} // namespace kx::ui
