/*
 * Turns one market's history and its live one-minute candles into chart state. configure() drops
 * the previous run, requests history, asks the back end to build the needed series and subscribes
 * to the minute topic. Each payload then goes through applyPayload() into the assembler, which
 * decides whether the last bar is updated or a new one starts. History and topic run side by side
 * and either may arrive first; m_generation ties the history answer to the configuration that
 * asked for it, and m_unsub marks the feed as live.
 */
#include "desktop/market/realtime/StompChartFeed.h"

#include "core/market/CandleTypes.h"
#include "core/market/PriceFormat.h"
#include "core/util/Log.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/market/MarketHttp.h"
#include "desktop/market/realtime/BackendCandleHistory.h"

namespace kx {

QString chartCandleDestination(const QString& market, const QString& candleType) {
    return QStringLiteral("/sub/charts/%1/%2").arg(market, candleType);
}

std::optional<OHLCVBar> chartCandleFromJson(const QJsonObject& o) {
    // Signals ride on other topics, but one read as a candle would corrupt the live bar.
    if (o.contains(QLatin1String("signal"))) return std::nullopt;
    // The time must be a JSON number. Unlike the prices it is not coerced, so a time sent as a
    // string makes the payload no candle.
    const QJsonValue t = o.value(QLatin1String("time"));
    if (!t.isDouble()) return std::nullopt;
    auto n = [&o](const char* key) { return coerceFiniteNumber(o.value(QLatin1String(key))); };
    // A bar needs four finite prices, because a zero put in for a missing one would pull the low
    // down to 0. A missing volume simply counts as 0.
    const auto open = n("open"), high = n("high"), low = n("low"), close = n("close");
    if (!open || !high || !low || !close) return std::nullopt;
    return OHLCVBar{std::int64_t(t.toDouble()), *open, *high, *low, *close, n("volume").value_or(0)};
}

StompChartFeed::StompChartFeed(StompTopicBroker& broker, BackendClient& backend,
                               StompChartFeedOptions options, QObject* parent)
    : ChartFeed(parent)
    , m_broker(broker)
    , m_backend(backend)
    , m_options(options) {
    m_fallback.setSingleShot(true);
    connect(&m_fallback, &QTimer::timeout, this, [this] { setStatus(WsStatus::Connected); });
}

StompChartFeed::~StompChartFeed() {
    // The member is emptied before the function runs, so nothing reached from that call can run it
    // a second time.
    if (m_unsub) std::exchange(m_unsub, {})();
}

void StompChartFeed::setStatus(WsStatus status) {
    if (m_state.wsStatus == status) return;
    m_state.wsStatus = status;
    emit stateChanged();
}

void StompChartFeed::stop() {
    m_fallback.stop();
    if (m_unsub) std::exchange(m_unsub, {})();
}

void StompChartFeed::configure(const ChartFeedParams& params) {
    // m_configured lets the first call through even when its params equal the default ones.
    if (m_configured && params == m_params) return;
    // Read before stop(), which empties m_unsub; afterwards a live feed could not be told from an
    // idle one.
    const bool wasLive = bool(m_unsub);
    m_configured = true;
    m_params = params;
    // A history answer still on its way carries the older number and is dropped when it arrives.
    ++m_generation;
    stop();
    m_state = {};
    m_assembler = LiveCandleAssembler(params.timeframe);
    if (!params.enabled || params.market.isEmpty()) {
        // An idle feed that stays off changes its state silently; listeners hear of it just when a
        // live one went off.
        m_state.wsStatus = WsStatus::Disconnected;
        if (wasLive) emit stateChanged();
        return;
    }
    m_state.isLoading = true;
    m_state.wsStatus = WsStatus::Connecting;
    emit stateChanged();

    const QString market = params.market;
    const QString type = timeframeToCandleType(params.timeframe);
    const int count = params.deepObvHistory ? OBV_DEEP_HISTORY : DISPLAY_COUNT + WARMUP_COUNT;
    const quint64 gen = m_generation;
    // Paged (200 a page); a failed load counts as an empty history, which starts bootstrap
    // mode below.
    fetchBacktestHistoryCandles(m_backend, market, params.timeframe, count, std::nullopt, this,
                                [this, gen, market](Result<BarList> r) {
                                    // Without this check, a slow answer for the previous market
                                    // would overwrite the bars of the present one.
                                    if (gen != m_generation) return;
                                    if (!r)
                                        logWarn("stompChartFeed",
                                                QStringLiteral("%1 %2").arg(r.error().message, market));
                                    BarList bars = r ? std::move(*r) : BarList{};
                                    m_assembler.setHistory(bars);
                                    m_state.isLoading = false;
                                    // In bootstrap mode there is no history to show, so bars and
                                    // latestBar stay unset until minute candles arrive. Taking
                                    // back() below relies on this check, since the list is then
                                    // not empty.
                                    if (!m_assembler.bootstrapping()) {
                                        m_state.bars = std::move(bars);
                                        m_state.barsMarket = market;
                                        m_state.latestBar = m_state.bars.back();
                                    }
                                    emit stateChanged();
                                });

    auto watch = [this, &market](const QString& t) {
        BackendRequest post;
        post.method = "POST";
        m_backend.request(QStringLiteral("/candles/watch?market=%1&type=%2")
                              .arg(encodeQueryValue(market), encodeQueryValue(t)),
                          post, this);
    };
    // The minute series is needed for any timeframe, as the topic below is the 1m one even on a
    // coarser chart. A 1m chart sends one request, others send two.
    watch(QStringLiteral("1m"));
    if (type != u"1m") watch(type);

    m_unsub = m_broker.subscribeStompTopic(chartCandleDestination(market, QStringLiteral("1m")), this,
                                           [this](const stomp::Frame& f) {
                                               const auto json = parseStompJson(stompMessageBody(f));
                                               if (!json || !json->isObject()) return;
                                               applyPayload(json->toObject());
                                           });
    // On a quiet market no candle may come for a while; the timer then ends the Connecting state
    // without one.
    m_fallback.start(m_options.connectedFallbackMs);
}

void StompChartFeed::applyPayload(const QJsonObject& payload) {
    // Payloads that come before configure() has subscribed, or after stop(), change nothing.
    if (!m_unsub) return;
    // This comes before the parsing, so any JSON object on the topic, even a signal, counts as
    // proof of the connection.
    if (m_state.wsStatus != WsStatus::Connected) {
        m_fallback.stop();
        setStatus(WsStatus::Connected);
    }
    const auto minute = chartCandleFromJson(payload);
    if (!minute) return;
    const LiveCandleAssembler::Outcome out = m_assembler.apply(*minute);
    if (out.kind == LiveCandleAssembler::Push::None) return;
    m_state.latestBar = out.bar;
    // The whole list is copied just when the assembler published it. For other pushes latestBar
    // alone moves, and listeners learn of it through the signal below. stateChanged() goes first,
    // so a newCandle() slot already finds the new list.
    if (out.published) {
        m_state.bars = m_assembler.bars();
        m_state.barsMarket = m_params.market;
        emit stateChanged();
    }
    if (out.kind == LiveCandleAssembler::Push::New)
        emit newCandle(out.bar);
    else
        emit tickUpdate(out.bar);
}

} // namespace kx
