#include "desktop/ui/ModalDialog.h"

#include "desktop/ui/PlainLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace kx::ui {

ModalDialog::ModalDialog(const QString& title, const QString& badge, int width, QWidget* parent)
    : QDialog(parent)
    , m_title(plainLabel(title, this, "title"))
    , m_badge(plainLabel(badge, this, "chip"))
    , m_body(new QVBoxLayout) {
    setProperty("kxRole", QStringLiteral("dialog"));
    setWindowTitle(title);
    setModal(true);
    setFixedWidth(width);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("kxDialogHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    auto* head = new QHBoxLayout(header);
    head->setContentsMargins(20, 16, 20, 14);
    head->setSpacing(8);
    head->addWidget(m_title);
    head->addWidget(m_badge);
    head->addStretch(1);
    m_badge->setVisible(!badge.isEmpty());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    m_body->setContentsMargins(20, 16, 20, 20);
    m_body->setSpacing(10);
    column->addLayout(m_body);
}

} // namespace kx::ui
