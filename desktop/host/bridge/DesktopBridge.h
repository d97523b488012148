#pragma once
// The one seam between the screens and the desktop host. The host installs a bridge on a
// window's context before the window's page starts (installDesktopBridge); screens reach
// desktop services only through the page-side functions below and behave as if absent
// when there is no bridge (a window without a host: tests, other platforms).
//
// Operations complete asynchronously; callbacks run on the GUI thread while their context
// object lives.

#include "core/util/Result.h"
#include "desktop/app/WindowContext.h"
#include "desktop/host/bridge/FloatingWidgetInstance.h"
#include "desktop/host/update/UpdateCheckResult.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <optional>

namespace kx {

class DesktopBridge : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(Status)>;

    using QObject::QObject;

    // Focuses the widget's window when it exists, otherwise creates it.
    virtual void openWidgetWindow(const FloatingWidgetInstance& instance, QObject* context, Done done) = 0;
    // Completes also when there was no such window.
    virtual void closeWidgetWindow(const QString& id, QObject* context, Done done) = 0;
    virtual void focusWidgetWindow(const QString& id, QObject* context, Done done) = 0;
    // Shows nothing (and succeeds) when notification permission is not granted.
    virtual void showNativeNotification(const QString& title, const QString& body, QObject* context,
                                        Done done) = 0;
    virtual void checkForUpdates(QObject* context, std::function<void(UpdateCheckResult)> done) = 0;
    virtual void getAppVersion(QObject* context, std::function<void(Result<QString>)> done) = 0;
};

// Where a window keeps its bridge (ctx.service<kx::DesktopBridgeSlot>()).
class DesktopBridgeSlot {
public:
    explicit DesktopBridgeSlot(WindowContext&) {}
    void install(DesktopBridge* bridge) { m_bridge = bridge; }
    DesktopBridge* bridge() const { return m_bridge.data(); }

private:
    QPointer<DesktopBridge> m_bridge;
};

// Installs `bridge` (not owned) on the window; the window then counts as a desktop window.
void installDesktopBridge(WindowContext& ctx, DesktopBridge* bridge);

// --- page-side functions ------------------------------------------------------------------

// The window runs inside the desktop host (a bridge was installed).
bool isDesktop(WindowContext& ctx);
// "desktop" with a host, "web" otherwise (there is no mobile runtime here).
QString runtimePlatform(WindowContext& ctx);
DesktopBridge* getDesktopBridge(WindowContext& ctx);
// Calls the bridge when there is one; every failure is swallowed.
void showDesktopNativeNotification(WindowContext& ctx, const QString& title, const QString& body);
// Without a bridge: {false, "데스크톱 앱에서만 사용 가능합니다."}; else the bridge's answer.
void checkDesktopUpdates(WindowContext& ctx, QObject* context, std::function<void(UpdateCheckResult)> done);
// The version, or nothing without a bridge or on failure.
void getDesktopAppVersion(WindowContext& ctx, QObject* context,
                          std::function<void(std::optional<QString>)> done);

} // namespace kx
