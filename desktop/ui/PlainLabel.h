#pragma once
// Every text from the server or the user is shown as plain text, never as rich text; these
// helpers make that the default for the labels of our screens.

#include <QLabel>
#include <QString>
#include <QVariant>

namespace kx::ui {

inline QLabel* plainLabel(const QString& text, QWidget* parent, const char* role = nullptr) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (role) label->setProperty("kxRole", QString::fromLatin1(role));
    return label;
}

// Sets a style property and re-applies the style sheet so the new value takes effect.
void setStyleRole(QWidget* widget, const char* property, const QVariant& value);

} // namespace kx::ui
