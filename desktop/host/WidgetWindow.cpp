#include "desktop/host/WidgetWindow.h"

#include "desktop/app/WindowContext.h"
#include "desktop/host/WindowVisibility.h"

#include <QVBoxLayout>

namespace kx {

WidgetWindow::WidgetWindow(AppRuntime& runtime, const QString& widgetId, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_id(widgetId)
    , m_ctx(std::make_unique<WindowContext>(runtime, QStringLiteral("widget-") + widgetId))
    , m_visibility(std::make_unique<WindowVisibility>(*m_ctx, this)) {
    setObjectName(label());
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Kestrix Widget"));
    setMinimumSize(320, 240);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

WidgetWindow::~WidgetWindow() {
    // Pages may use the context while they are destroyed, so they go first.
    delete m_content;
}

void WidgetWindow::setContent(QWidget* content) {
    delete m_content;
    m_content = content;
    if (content) layout()->addWidget(content);
}

} // namespace kx
