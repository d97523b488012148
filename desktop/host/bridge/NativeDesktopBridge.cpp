/*
 * Carries out the bridge's requests with the host's windows, the notifier and the updater. Widget
 * windows are tracked by widget id in a registry of guarded pointers, with the host's label lookup
 * as fallback, so open, close and focus all start from find(). Answers that the bridge produces
 * itself are queued to the context's event loop, while notifications and update checks hand the
 * context on to the object that does the work. A null context is replaced by the bridge itself.
 */
#include "desktop/host/bridge/NativeDesktopBridge.h"

#include "desktop/host/bridge/DesktopNotifier.h"
#include "desktop/host/bridge/WidgetWindowQuery.h"
#include "desktop/host/update/Updater.h"

namespace kx {

using namespace Qt::StringLiterals;

NativeDesktopBridge::NativeDesktopBridge(DesktopWindowHost& host, DesktopNotifier& notifier, Updater* updater,
                                         QString version, QObject* parent)
    : DesktopBridge(parent)
    , m_host(host)
    , m_notifier(notifier)
    , m_updater(updater)
    , m_version(std::move(version)) {}

// Queued so that the caller's code finishes before done runs, even when the outcome is known at
// once. If the context is destroyed first, Qt drops the call. An empty done is allowed.
void NativeDesktopBridge::complete(QObject* context, Done done, Status status) {
    if (!done) return;
    QMetaObject::invokeMethod(
        context, [done = std::move(done), status] { done(status); }, Qt::QueuedConnection);
}

QWidget* NativeDesktopBridge::find(const QString& id) const {
    // A destroyed window leaves a null QPointer, which counts as unknown here, so the host is
    // asked by label.
    if (QWidget* known = m_registry.value(id).data()) return known;
    return m_host.findWindow(labelFor(id));
}

void NativeDesktopBridge::focus(QWidget* window) {
    window->show();
    // Clears only the minimised bit, so a maximised window comes back maximised.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
}

void NativeDesktopBridge::openWidgetWindow(const FloatingWidgetInstance& instance, QObject* context, Done done) {
    QObject* ctx = context ? context : this;
    if (QWidget* existing = find(instance.id)) {
        focus(existing);
        // The window may have been found by label alone; storing it makes registeredWidgetIds()
        // list it.
        m_registry.insert(instance.id, existing);
        return complete(ctx, std::move(done), Status::success());
    }
    WindowCreateRequest req;
    req.label = labelFor(instance.id);
    req.address = encodeWidgetWindowAddress(instance);
    req.title = u"Kestrix Widget"_s;
    req.innerSize = QSize(instance.width, instance.height);
    req.minimumSize = kWidgetWindowMinimumSize;
    req.position = instance.position;
    const Result<QWidget*> created = m_host.createWindow(req);
    if (!created) return complete(ctx, std::move(done), Status::failure(created.error().code, created.error().message));
    QWidget* window = *created;
    m_registry.insert(instance.id, window);
    const QString id = instance.id;
    connect(window, &QObject::destroyed, this, [this, id, window] {
        // Only when the entry still names this window (a later open may have replaced it).
        const auto it = m_registry.constFind(id);
        // The guarded pointer is normally null by the time destroyed() is emitted, so a null entry
        // is treated as belonging to this window. The captured raw pointer is only compared and
        // must not be dereferenced here.
        if (it != m_registry.cend() && (it->isNull() || it->data() == window)) m_registry.remove(id);
    });
    complete(ctx, std::move(done), Status::success());
}

void NativeDesktopBridge::closeWidgetWindow(const QString& id, QObject* context, Done done) {
    if (QWidget* window = find(id)) window->close();
    // The entry goes even if the window refuses to close; find() can then still reach it through
    // the host. An unknown id also ends in success.
    m_registry.remove(id);
    complete(context ? context : this, std::move(done), Status::success());
}

void NativeDesktopBridge::focusWidgetWindow(const QString& id, QObject* context, Done done) {
    if (QWidget* window = find(id)) focus(window);
    complete(context ? context : this, std::move(done), Status::success());
}

void NativeDesktopBridge::showNativeNotification(const QString& title, const QString& body, QObject* context,
                                                 Done done) {
    QObject* ctx = context ? context : this;
    QPointer<NativeDesktopBridge> self(this);
    // The steps run as a chain of callbacks: check, request if needed, then show. The context may
    // outlive the bridge, so each step that touches the bridge tests self first; once the bridge
    // is gone the chain stops and done is not called.
    m_notifier.isPermissionGranted(ctx, [self, title, body, ctx, done](bool granted) {
        if (!self) return;
        const auto showIf = [self, title, body, ctx, done](bool ok) {
            if (!self) return;
            if (!ok) {
                // A refused permission is reported as success, because showing nothing is an
                // accepted outcome and not an error.
                if (done) done(Status::success());
                return;
            }
            self->m_notifier.show(title, body, ctx, [done](Status s) {
                if (done) done(s);
            });
        };
        if (granted) return showIf(true);
        self->m_notifier.requestPermission(ctx, [showIf](const QString& answer) { showIf(answer == u"granted"); });
    });
}

void NativeDesktopBridge::checkForUpdates(QObject* context, std::function<void(UpdateCheckResult)> done) {
    QObject* ctx = context ? context : this;
    // The pointer is guarded, so this also covers an updater destroyed after construction. The
    // message is filled in because DesktopSettingsPanel::statusFor() would otherwise report the
    // latest version.
    if (!m_updater) {
        QMetaObject::invokeMethod(
            ctx, [done] { done({false, QString(), u"업데이트 확인 실패"_s}); }, Qt::QueuedConnection);
        return;
    }
    m_updater->check(ctx, std::move(done));
}

void NativeDesktopBridge::getAppVersion(QObject* context, std::function<void(Result<QString>)> done) {
    // The lambda holds its own copy, so it does not need the bridge when it runs.
    const QString version = m_version;
    QMetaObject::invokeMethod(
        context ? context : this, [done, version] { done(version); }, Qt::QueuedConnection);
}

QStringList NativeDesktopBridge::registeredWidgetIds() const {
    QStringList ids;
    for (auto it = m_registry.cbegin(); it != m_registry.cend(); ++it)
        if (*it) ids << it.key();
    // QHash has no stable order, so sorting makes the result repeatable.
    ids.sort();
    return ids;
}

} // namespace kx
