#pragma once
// A colour field of the indicator editors: a swatch button that opens our palette popup
// (the 7 × 10 preset colours of the catalogue plus an opacity slider in steps of 5 %).
// Colours are "#RRGGBBAA" texts (alpha written as the catalogue's colour helpers do).

#include <QFrame>
#include <QPushButton>

class QSlider;
class QLabel;

namespace kx::ui {

class ColorPalettePopup : public QFrame {
    Q_OBJECT
public:
    explicit ColorPalettePopup(const QString& color, QWidget* parent = nullptr);
    QString color() const;
    void setColor(const QString& color);

signals:
    void colorPicked(const QString& color);

private:
    void emitColor();

    QString m_hex6;
    QSlider* m_opacity;
    QLabel* m_opacityLabel;
};

class ColorPickerButton : public QPushButton {
    Q_OBJECT
public:
    explicit ColorPickerButton(const QString& color, QWidget* parent = nullptr);
    QString color() const { return m_color; }
    void setColor(const QString& color);
    // The popup, created when the button is clicked (for tests and screenshots).
    ColorPalettePopup* popup() const { return m_popup; }
    void openPopup();

signals:
    void colorChanged(const QString& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_color;
    ColorPalettePopup* m_popup = nullptr;
};

} // namespace kx::ui
