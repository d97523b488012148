#pragma once
// A widget window, labelled "widget-{id}": a top-level window with its own WindowContext
// (its own session store, storage adapter, event bus and back-end client), "Kestrix
// Widget", at least 320 x 240. Closing it destroys it and its context; it never ends the
// process. Its content is set by whoever opens it.

#include <QWidget>
#include <memory>

namespace kx {

class AppRuntime;
class WindowContext;
class WindowVisibility;

class WidgetWindow : public QWidget {
    Q_OBJECT
public:
    WidgetWindow(AppRuntime& runtime, const QString& widgetId, QWidget* parent = nullptr);
    ~WidgetWindow() override;

    QString widgetId() const { return m_id; }
    QString label() const { return QStringLiteral("widget-") + m_id; }
    WindowContext& context() const { return *m_ctx; }

    // Replaces the window's content (the window takes ownership).
    void setContent(QWidget* content);

private:
    QString m_id;
    std::unique_ptr<WindowContext> m_ctx;
    QWidget* m_content = nullptr;
    std::unique_ptr<WindowVisibility> m_visibility; // after m_ctx: destroyed before it
};

} // namespace kx
