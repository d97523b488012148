/*
 * Gives each connection status its lower-case text; a value outside the enum falls past the switch
 * and yields a null string.
 */
#include "desktop/market/realtime/ChartFeed.h"

namespace kx {

QString wsStatusName(WsStatus status) {
    switch (status) {
    case WsStatus::Connecting:
        return QStringLiteral("connecting");
    case WsStatus::Connected:
        return QStringLiteral("connected");
    case WsStatus::Disconnected:
        return QStringLiteral("disconnected");
    case WsStatus::Error:
        return QStringLiteral("error");
    }
    return {};
}

} // namespace kx
