#pragma once
// The simulator process: the exchange, its clock, the REST and WebSocket interfaces on
// one port, request-rate limits, scripted failures and the control API under /_sim/.

#include "core/util/Clock.h"
#include "exchange-sim/SimOptions.h"
#include "exchange-sim/api/Guards.h"
#include "exchange-sim/api/RestApi.h"
#include "exchange-sim/model/Exchange.h"
#include "exchange-sim/net/Http.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <memory>
#include <optional>

class QWebSocketServer;

namespace kx::sim {

class HttpServer;
class WsHub;

class SimServer : public QObject {
public:
    explicit SimServer(const SimOptions& options, QObject* parent = nullptr);
    ~SimServer() override;

    // Listens and starts the live stream; false with a reason when the port is taken.
    bool start(QString* error);
    quint16 port() const;
    Exchange& exchange() { return *m_exchange; }

private:
    HttpResponse dispatch(const HttpRequest& r);
    std::optional<HttpResponse> checkUpgrade(const HttpRequest& r);
    HttpResponse control(const HttpRequest& r);
    HttpResponse controlTrades(const HttpRequest& r, bool single);
    HttpResponse controlFaults(const HttpRequest& r);
    void scheduleStream();

    SimOptions m_options;
    std::unique_ptr<Clock> m_clock;
    VirtualClock* m_virtual = nullptr;
    std::unique_ptr<Exchange> m_exchange;
    std::unique_ptr<RestApi> m_rest;
    std::unique_ptr<QWebSocketServer> m_wsServer;
    std::unique_ptr<WsHub> m_hub;
    std::unique_ptr<HttpServer> m_http;
    RateLimiter m_limiter;
    FaultInjector m_faults;
    bool m_rateLimit;
    QElapsedTimer m_steady;
    QTimer m_stream;
};

} // namespace kx::sim
