#include "desktop/host/WindowVisibility.h"

#include "desktop/app/WindowContext.h"
#include "desktop/market/realtime/UpbitWsBroker.h"

#include <QEvent>
#include <QWidget>

namespace kx {

WindowVisibility::WindowVisibility(WindowContext& ctx, QWidget* window)
    : m_ctx(ctx)
    , m_window(window) {
    window->installEventFilter(this);
}

bool WindowVisibility::seen(const QWidget* window) {
    return window->isVisible() && !window->isMinimized();
}

bool WindowVisibility::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::WindowStateChange:
            report();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WindowVisibility::report() {
    // Only a broker that exists is told; one created later starts as visible, which is
    // where pages that need it are created.
    if (auto* broker = m_ctx.findService<UpbitWsBroker>()) broker->setWindowVisible(seen(m_window));
}

} // namespace kx
