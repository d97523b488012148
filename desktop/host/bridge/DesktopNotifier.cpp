#include "desktop/host/bridge/DesktopNotifier.h"

#include "core/util/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QSystemTrayIcon>
#include <QVariantMap>

namespace kx {

using namespace Qt::StringLiterals;

namespace {

const QString kPath = u"/org/freedesktop/Notifications"_s;

QDBusMessage busCall(const QString& method) {
    return QDBusMessage::createMethodCall(u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s,
                                          u"org.freedesktop.DBus"_s, method);
}

// Runs `fn` with the finished call while `context` lives.
void whenFinished(const QDBusPendingCall& call, QObject* context,
                  std::function<void(QDBusPendingCallWatcher&)> fn) {
    auto* watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, fn = std::move(fn)] {
                         fn(*watcher);
                         watcher->deleteLater();
                     });
}

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QSystemTrayIcon* tray, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_tray(tray) {}

bool DesktopNotifier::trayUsable() const {
    return m_tray && m_tray->isVisible() && QSystemTrayIcon::supportsMessages();
}

void DesktopNotifier::showInTray(const QString& title, const QString& body) {
    m_tray->showMessage(title, body, QSystemTrayIcon::Information, 6000);
    emit shown(u"tray"_s, title, body);
}

void DesktopNotifier::isPermissionGranted(QObject* context, std::function<void(bool)> done) {
    QObject* ctx = context ? context : this;
    if (!m_bus.isConnected()) {
        const bool granted = trayUsable();
        QMetaObject::invokeMethod(ctx, [done, granted] { done(granted); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage msg = busCall(u"NameHasOwner"_s);
    msg << QString::fromLatin1(kService);
    whenFinished(m_bus.asyncCall(msg), ctx, [done](QDBusPendingCallWatcher& w) {
        const QDBusPendingReply<bool> reply = w;
        done(!reply.isError() && reply.value());
    });
}

void DesktopNotifier::requestPermission(QObject* context, std::function<void(QString)> done) {
    QObject* ctx = context ? context : this;
    if (!m_bus.isConnected()) {
        const QString answer = trayUsable() ? u"granted"_s : u"denied"_s;
        QMetaObject::invokeMethod(ctx, [done, answer] { done(answer); }, Qt::QueuedConnection);
        return;
    }
    QDBusMessage msg = busCall(u"StartServiceByName"_s);
    msg << QString::fromLatin1(kService) << 0u;
    whenFinished(m_bus.asyncCall(msg), ctx, [done](QDBusPendingCallWatcher& w) {
        // 1: started now, 2: was running already; an error means nothing can serve it.
        const QDBusPendingReply<uint> reply = w;
        done(!reply.isError() && (reply.value() == 1 || reply.value() == 2) ? u"granted"_s : u"denied"_s);
    });
}

void DesktopNotifier::show(const QString& title, const QString& body, QObject* context,
                           std::function<void(Status)> done) {
    QObject* ctx = context ? context : this;
    if (!done) done = [](Status) {};
    if (!m_bus.isConnected()) {
        if (trayUsable()) showInTray(title, body);
        QMetaObject::invokeMethod(ctx, [done] { done(Status::success()); }, Qt::QueuedConnection);
        return;
    }
    const QDBusMessage caps = QDBusMessage::createMethodCall(QString::fromLatin1(kService), kPath,
                                                             QString::fromLatin1(kService), u"GetCapabilities"_s);
    QPointer<DesktopNotifier> self(this);
    whenFinished(m_bus.asyncCall(caps), ctx, [self, title, body, ctx, done](QDBusPendingCallWatcher& w) {
        if (!self) return;
        const QDBusPendingReply<QStringList> reply = w;
        const bool markup = !reply.isError() && reply.value().contains(u"body-markup"_s);
        self->notify(title, body, markup, ctx, done);
    });
}

void DesktopNotifier::notify(const QString& title, const QString& body, bool markup, QObject* context,
                             std::function<void(Status)> done) {
    QDBusMessage msg = QDBusMessage::createMethodCall(QString::fromLatin1(kService), kPath,
                                                      QString::fromLatin1(kService), u"Notify"_s);
    msg << u"Kestrix"_s << 0u << u"kestrix"_s << title << (markup ? body.toHtmlEscaped() : body)
        << QStringList() << QVariantMap() << -1;
    QPointer<DesktopNotifier> self(this);
    whenFinished(m_bus.asyncCall(msg), context, [self, title, body, done](QDBusPendingCallWatcher& w) {
        if (!self) return;
        const QDBusPendingReply<uint> reply = w;
        if (!reply.isError()) {
            emit self->shown(u"dbus"_s, title, body);
            return done(Status::success());
        }
        logWarn("notify", u"the notification service refused a notification: "_s + reply.error().name());
        if (self->trayUsable()) self->showInTray(title, body);
        done(Status::success());
    });
}

} // namespace kx
