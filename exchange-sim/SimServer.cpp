#include "exchange-sim/SimServer.h"

#include "core/util/Log.h"
#include "exchange-sim/api/Messages.h"
#include "exchange-sim/net/HttpServer.h"
#include "exchange-sim/net/WsHub.h"

#include <QDateTime>
#include <QWebSocketServer>

namespace kx::sim {

namespace {
constexpr int kRestPerSecond = 10; // per client address and group, as on the exchange
constexpr int kWsConnectPerSecond = 5;
const QString kWsPath = QStringLiteral("/websocket/v1");
} // namespace

SimServer::SimServer(const SimOptions& options, QObject* parent)
    : QObject(parent)
    , m_options(options)
    , m_rateLimit(options.rateLimit) {
    const std::int64_t start = options.startMs != 0 ? options.startMs : QDateTime::currentMSecsSinceEpoch();
    if (options.virtualClock) {
        auto v = std::make_unique<VirtualClock>(start);
        m_virtual = v.get();
        m_clock = std::move(v);
    } else {
        m_clock = std::make_unique<SystemClock>();
    }
    ExchangeOptions eo;
    eo.seed = options.seed;
    eo.defaultRate = options.tradeRate;
    eo.rates = options.marketRates;
    eo.syntheticMarkets = options.syntheticMarkets;
    eo.startMs = start;
    m_exchange = std::make_unique<Exchange>(eo, *m_clock);
    m_rest = std::make_unique<RestApi>(*m_exchange);
    m_wsServer =
        std::make_unique<QWebSocketServer>(QStringLiteral("exchange-sim"), QWebSocketServer::NonSecureMode);
    WsOptions wo;
    wo.pingIntervalMs = options.wsPingIntervalMs;
    wo.idleTimeoutMs = options.wsIdleTimeoutMs;
    wo.limitRequests = options.rateLimit;
    m_hub = std::make_unique<WsHub>(*m_exchange, *m_wsServer, wo);
    m_http = std::make_unique<HttpServer>([this](const HttpRequest& r) { return dispatch(r); },
                                          [this](const HttpRequest& r) { return checkUpgrade(r); },
                                          m_wsServer.get());
    m_steady.start();
    m_stream.setSingleShot(true);
    m_stream.setTimerType(Qt::PreciseTimer);
    connect(&m_stream, &QTimer::timeout, this, [this] {
        m_exchange->catchUp();
        scheduleStream();
    });
}

SimServer::~SimServer() = default;

bool SimServer::start(QString* error) {
    for (const auto& [code, rate] : m_options.marketRates) {
        bool known = false;
        for (int i = 0; i < m_exchange->marketCount(); ++i)
            known = known || m_exchange->spec(i).code == code;
        if (!known) {
            *error = QStringLiteral("--trade-rate names an unknown market: %1").arg(code);
            return false;
        }
    }
    if (!m_http->listen(m_options.host, m_options.port)) {
        *error = m_http->errorString();
        return false;
    }
    if (m_options.control && !m_options.host.isLoopback())
        logWarn("exchange-sim", QStringLiteral("the control API under /_sim/ is reachable from the network; "
                                               "start with --control off to close it"));
    m_exchange->catchUp(false);
    if (!m_virtual) scheduleStream();
    return true;
}

quint16 SimServer::port() const {
    return m_http->port();
}

void SimServer::scheduleStream() {
    // Wake up for the next trade of any market, so streamed trades leave on time.
    const std::int64_t now = m_exchange->nowMs();
    const std::int64_t next = m_exchange->nextTradeMs(1000);
    m_stream.start(int(std::clamp<std::int64_t>(next - now, 1, 1000)));
}

std::optional<HttpResponse> SimServer::checkUpgrade(const HttpRequest& r) {
    if (r.path != kWsPath && r.path != kWsPath + u'/')
        return HttpResponse::json(404, errorBody(404, QStringLiteral("Not Found")));
    if (const auto fault = m_faults.take(r.path, m_exchange->nowMs())) {
        if (fault->drop) {
            HttpResponse d;
            d.dropConnection = true;
            return d;
        }
        if (fault->status != 0)
            return HttpResponse::json(
                fault->status, errorBody(fault->status, QString::fromLatin1(reasonPhrase(fault->status))));
    }
    if (m_rateLimit &&
        !m_limiter.take(r.peer.toString() + u"|ws", kWsConnectPerSecond, 1000, m_steady.elapsed()).allowed) {
        return HttpResponse::json(
            429, errorBody(QStringLiteral("too_many_requests"), QStringLiteral("Too many requests")));
    }
    return std::nullopt;
}

HttpResponse SimServer::dispatch(const HttpRequest& r) {
    if (r.path.startsWith(u"/_sim/")) {
        if (!m_options.control) return HttpResponse::json(404, errorBody(404, QStringLiteral("Not Found")));
        return control(r);
    }
    if (!r.path.startsWith(u"/v1/"))
        return HttpResponse::json(404, errorBody(404, QStringLiteral("Not Found")));

    const QByteArray group = RestApi::groupOf(r.path);
    int delay = 0;
    if (const auto fault = m_faults.take(r.path, m_exchange->nowMs())) {
        if (fault->drop) {
            HttpResponse d;
            d.dropConnection = true;
            return d;
        }
        if (fault->status != 0) {
            HttpResponse f =
                fault->status == 429
                    ? HttpResponse::json(429, errorBody(QStringLiteral("too_many_requests"),
                                                        QStringLiteral("Too many requests")))
                    : HttpResponse::json(
                          fault->status,
                          errorBody(fault->status, QString::fromLatin1(reasonPhrase(fault->status))));
            if (!group.isEmpty() && fault->status == 429)
                f.addHeader("Remaining-Req", "group=" + group + "; min=600; sec=0");
            f.delayMs = fault->delayMs;
            return f;
        }
        delay = fault->delayMs;
    }

    int remaining = kRestPerSecond - 1;
    if (!group.isEmpty() && m_rateLimit) {
        const auto v = m_limiter.take(r.peer.toString() + u'|' + QString::fromLatin1(group), kRestPerSecond,
                                      1000, m_steady.elapsed());
        if (!v.allowed) {
            HttpResponse limited = HttpResponse::json(
                429, errorBody(QStringLiteral("too_many_requests"), QStringLiteral("Too many requests")));
            limited.addHeader("Remaining-Req", "group=" + group + "; min=600; sec=0");
            return limited;
        }
        remaining = v.remaining;
    }
    HttpResponse resp = m_rest->handle(r);
    if (!group.isEmpty())
        resp.addHeader("Remaining-Req", "group=" + group + "; min=600; sec=" + QByteArray::number(remaining));
    resp.delayMs = delay;
    return resp;
}

} // namespace kx::sim
