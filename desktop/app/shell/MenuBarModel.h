#pragma once
// What other modules tell the menu bar (ctx.service<kx::MenuBarModel>()): the unread
// signal count of the notifications button, the number of open floating widgets, and the
// action of the "플로팅 위젯 추가" button (the floating-widget layer sets it; the button
// shows only when one is set and the user may open the widget page).

#include "desktop/app/WindowContext.h"

#include <QObject>
#include <functional>

namespace kx {

class MenuBarModel : public QObject {
    Q_OBJECT
public:
    explicit MenuBarModel(WindowContext& ctx)
        : QObject(&ctx) {}

    int unreadSignals() const { return m_unread; }
    void setUnreadSignals(int count) {
        if (count == m_unread) return;
        m_unread = count;
        emit changed();
    }
    int floatingWidgets() const { return m_floating; }
    void setFloatingWidgetCount(int count) {
        if (count == m_floating) return;
        m_floating = count;
        emit changed();
    }
    bool hasFloatingWidgetAction() const { return bool(m_floatingAction); }
    void setFloatingWidgetAction(std::function<void()> action) {
        m_floatingAction = std::move(action);
        emit changed();
    }
    void openFloatingWidgetPicker() {
        if (m_floatingAction) m_floatingAction();
    }

signals:
    void changed();

private:
    int m_unread = 0;
    int m_floating = 0;
    std::function<void()> m_floatingAction;
};

} // namespace kx
