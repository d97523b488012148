#pragma once
// Tells a window's live feeds whether anybody can see the window: a hidden or minimised
// window keeps its pages but opens no exchange socket (the broker reconnects when the
// window shows again). Each top-level window of the host owns one and destroys it before
// its context.

#include <QObject>

class QWidget;

namespace kx {

class WindowContext;

class WindowVisibility : public QObject {
    Q_OBJECT
public:
    WindowVisibility(WindowContext& ctx, QWidget* window);

    static bool seen(const QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void report();

    WindowContext& m_ctx;
    QWidget* m_window;
};

} // namespace kx
