#pragma once
// Native desktop notifications through the desktop's notification service on D-Bus
// (org.freedesktop.Notifications), with the permission steps of a notification facility:
//
//   isPermissionGranted: the service is present on the session bus;
//   requestPermission:   asks the bus to start the service; "granted" when it runs after
//                        that, otherwise "denied";
//   show:                Notify(app "Kestrix", summary = title, body). The body is sent as
//                        plain text (escaped when the service reads markup). When the call
//                        fails, the tray icon's message balloon is used instead.
// Without a session bus at all the tray balloon is the only way: permission is granted
// exactly when a visible tray icon can show messages. Nothing here ever shows an error.
// GUI thread only.

#include "core/util/Result.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <functional>

namespace kx {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.Notifications";

    // `bus`: normally QDBusConnection::sessionBus(). `tray` may be null.
    explicit DesktopNotifier(QDBusConnection bus, QSystemTrayIcon* tray = nullptr, QObject* parent = nullptr);

    void setTray(QSystemTrayIcon* tray) { m_tray = tray; }

    void isPermissionGranted(QObject* context, std::function<void(bool)> done);
    // Answers "granted" or "denied".
    void requestPermission(QObject* context, std::function<void(QString)> done);
    void show(const QString& title, const QString& body, QObject* context, std::function<void(Status)> done);

signals:
    // A notification went out: "dbus" or "tray".
    void shown(const QString& via, const QString& title, const QString& body);

private:
    bool trayUsable() const;
    void showInTray(const QString& title, const QString& body);
    void notify(const QString& title, const QString& body, bool markup, QObject* context,
                std::function<void(Status)> done);

    QDBusConnection m_bus;
    QPointer<QSystemTrayIcon> m_tray;
};

} // namespace kx
