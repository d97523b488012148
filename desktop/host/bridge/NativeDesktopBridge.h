#pragma once
// The desktop host's bridge: widget windows through the host's windows (labels unique,
// "widget-{id}"), notifications through DesktopNotifier, updates through the Updater and
// the application version of the build.
//
// openWidgetWindow(instance):
//   1. label "widget-" + id; a window known to the registry, or found by label, is focused
//      and remembered, and nothing else changes (no new address, no resize);
//   2. otherwise a window is created with the address of encodeWidgetWindowAddress(), title
//      "Kestrix Widget", inner size width × height, minimum 320 × 240, decorations,
//      resizable, not centred, at the instance's position;
//   3. it is remembered at once (before creation completes) and forgotten when the window
//      is destroyed. The host refuses a second window under a taken label, so two quick
//      opens leave one window.
// showNativeNotification: permission asked, then requested; not granted → nothing shown.
// checkForUpdates: the Updater's answer; getAppVersion: the build's version.

#include "desktop/host/bridge/DesktopBridge.h"

#include <QHash>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QWidget>

namespace kx {

class DesktopNotifier;
class Updater;

struct WindowCreateRequest {
    QString label;
    QString address; // the page: "widget.html?..."
    QString title;
    QSize innerSize;
    QSize minimumSize;
    QPoint position;
    bool decorations = true;
    bool resizable = true;
    bool centered = false;
};

// What the bridge needs from the host's windows.
class DesktopWindowHost {
public:
    virtual ~DesktopWindowHost() = default;
    virtual QWidget* findWindow(const QString& label) const = 0;
    // The new window (shown), or an error when the label is taken or creation failed.
    virtual Result<QWidget*> createWindow(const WindowCreateRequest& request) = 0;
};

class NativeDesktopBridge : public DesktopBridge {
    Q_OBJECT
public:
    // `updater` may be null (updates then answer "업데이트 확인 실패").
    NativeDesktopBridge(DesktopWindowHost& host, DesktopNotifier& notifier, Updater* updater, QString version,
                        QObject* parent = nullptr);

    void openWidgetWindow(const FloatingWidgetInstance& instance, QObject* context, Done done) override;
    void closeWidgetWindow(const QString& id, QObject* context, Done done) override;
    void focusWidgetWindow(const QString& id, QObject* context, Done done) override;
    void showNativeNotification(const QString& title, const QString& body, QObject* context,
                                Done done) override;
    void checkForUpdates(QObject* context, std::function<void(UpdateCheckResult)> done) override;
    void getAppVersion(QObject* context, std::function<void(Result<QString>)> done) override;

    // The windows this bridge opened and that still exist, by widget id.
    QStringList registeredWidgetIds() const;

    static QString labelFor(const QString& id) { return QStringLiteral("widget-") + id; }

private:
    QWidget* find(const QString& id) const;
    static void focus(QWidget* window);
    static void complete(QObject* context, Done done, Status status);

    DesktopWindowHost& m_host;
    DesktopNotifier& m_notifier;
    QPointer<Updater> m_updater;
    QString m_version;
    QHash<QString, QPointer<QWidget>> m_registry;
};

} // namespace kx
