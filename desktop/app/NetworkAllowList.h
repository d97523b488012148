#pragma once
// The one place that decides whether the desktop client may open a connection. Every HTTP
// request and every socket (REST, WebSocket, STOMP, probes) asks allows() first and treats a
// refusal as a network failure.
//
// Admitted: the back-end host, the exchange REST and WebSocket hosts and the update host of
// the configuration, each on its own port, plus origins added at run time (the embedded
// simulator's ephemeral port). Secure schemes (https, wss) are admitted for those hosts;
// plain http and ws only when the host is loopback (127.0.0.0/8, localhost, ::1).
// GUI thread only.

#include "desktop/app/AppConfig.h"

#include <QList>
#include <QString>
#include <QUrl>

namespace kx {

class NetworkAllowList {
public:
    NetworkAllowList() = default;
    explicit NetworkAllowList(const AppConfig& config) { setConfig(config); }

    // Replaces the configured origins (keeps those added with allowOrigin()).
    void setConfig(const AppConfig& config);
    // Admits the host and port of `url` (any path).
    void allowOrigin(const QUrl& url);

    bool allows(const QUrl& url) const;
    // allows(), and one log line "[network] blocked <scheme>://<host>:<port>" when refused.
    // The path and query are never logged.
    bool check(const QUrl& url) const;

    static bool isLoopbackHost(const QString& host);

private:
    struct Origin {
        QString host;  // lower case
        int port = -1; // effective port
        bool operator==(const Origin&) const = default;
    };
    static std::optional<Origin> originOf(const QUrl& url);

    QList<Origin> m_configured;
    QList<Origin> m_added;
};

} // namespace kx
