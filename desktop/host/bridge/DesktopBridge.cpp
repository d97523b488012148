#include "desktop/host/bridge/DesktopBridge.h"

namespace kx {

using namespace Qt::StringLiterals;

void installDesktopBridge(WindowContext& ctx, DesktopBridge* bridge) {
    ctx.service<DesktopBridgeSlot>().install(bridge);
}

DesktopBridge* getDesktopBridge(WindowContext& ctx) {
    const DesktopBridgeSlot* slot = ctx.findService<DesktopBridgeSlot>();
    return slot ? slot->bridge() : nullptr;
}

bool isDesktop(WindowContext& ctx) {
    return getDesktopBridge(ctx) != nullptr;
}

QString runtimePlatform(WindowContext& ctx) {
    return isDesktop(ctx) ? u"desktop"_s : u"web"_s;
}

void showDesktopNativeNotification(WindowContext& ctx, const QString& title, const QString& body) {
    if (DesktopBridge* bridge = getDesktopBridge(ctx)) bridge->showNativeNotification(title, body, bridge, {});
}

void checkDesktopUpdates(WindowContext& ctx, QObject* context, std::function<void(UpdateCheckResult)> done) {
    DesktopBridge* bridge = getDesktopBridge(ctx);
    if (!bridge) {
        QMetaObject::invokeMethod(
            context,
            [done = std::move(done)] { done({false, QString(), u"데스크톱 앱에서만 사용 가능합니다."_s}); },
            Qt::QueuedConnection);
        return;
    }
    bridge->checkForUpdates(context, std::move(done));
}

void getDesktopAppVersion(WindowContext& ctx, QObject* context,
                          std::function<void(std::optional<QString>)> done) {
    DesktopBridge* bridge = getDesktopBridge(ctx);
    if (!bridge) {
        QMetaObject::invokeMethod(context, [done = std::move(done)] { done(std::nullopt); }, Qt::QueuedConnection);
        return;
    }
    bridge->getAppVersion(context, [done = std::move(done)](Result<QString> version) {
        done(version ? std::optional<QString>(*version) : std::nullopt);
    });
}

} // namespace kx
