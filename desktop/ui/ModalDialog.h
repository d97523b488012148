#pragma once
// The frame of our dialogs: a header with the title and a small badge chip, then the
// body. The width is fixed; the height follows the content.

#include <QDialog>

class QLabel;
class QVBoxLayout;

namespace kx::ui {

class ModalDialog : public QDialog {
    Q_OBJECT
public:
    ModalDialog(const QString& title, const QString& badge, int width, QWidget* parent = nullptr);

    // Where the dialog's content goes.
    QVBoxLayout* body() const { return m_body; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* badgeLabel() const { return m_badge; }

private:
    QLabel* m_title;
    QLabel* m_badge;
    QVBoxLayout* m_body;
};

} // namespace kx::ui
