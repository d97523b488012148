#include "desktop/ui/CountBadge.h"

#include "desktop/ui/PlainLabel.h"

#include <QStyle>

namespace kx::ui {

void setStyleRole(QWidget* widget, const char* property, const QVariant& value) {
    if (widget->property(property) == value) return;
    widget->setProperty(property, value);
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

QString formatBadgeCount(int count, int cap) {
    if (count <= 0) return QString();
    if (count > cap) return QString::number(cap) + QLatin1Char('+');
    return QString::number(count);
}

CountBadge::CountBadge(int cap, QWidget* parent)
    : QLabel(parent)
    , m_cap(cap) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setProperty("kxRole", QStringLiteral("badge"));
    hide();
}

void CountBadge::setCount(int count) {
    m_count = count;
    const QString text = formatBadgeCount(count, m_cap);
    setText(text);
    setVisible(!text.isEmpty());
}

} // namespace kx::ui
