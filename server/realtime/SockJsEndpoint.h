#pragma once
// The SockJS endpoint /api/ws/trading in front of the STOMP broker:
//   GET  /api/ws/trading                          greeting ("Welcome to SockJS!")
//   GET  /api/ws/trading/info                     {"websocket": true, "cookie_needed": false,
//                                                  "origins": ["*:*"], "entropy": n}
//   OPTIONS /api/ws/trading/info                  204 (pre-flight)
//   websocket /api/ws/trading/{server}/{session}/websocket   SockJS framing
//   websocket /api/ws/trading/websocket           plain STOMP frames (for tools)
// Only the websocket transport is offered, and /info says so; the streaming and polling
// transports answer 404. Any other upgrade below the prefix is closed at once.
//
// Server thread only.

#include "server/http/HttpServer.h"
#include "server/http/Router.h"
#include "server/realtime/StompBroker.h"

namespace kx::server {

class SockJsEndpoint {
public:
    static constexpr const char* kPath = "/ws/trading"; // below the /api scope

    SockJsEndpoint(HttpServer& http, StompBroker& broker);
    // Adds the HTTP routes to the /api scope.
    void registerRoutes(RouteScope& api);

private:
    void accept(std::unique_ptr<QWebSocket> socket);

    StompBroker& m_broker;
};

} // namespace kx::server
