#include "server/realtime/CandleWatch.h"

#include "core/market/CandleTypes.h"
#include "core/market/MarketCodes.h"
#include "core/util/Log.h"

#include <algorithm>

namespace kx::server {

CandleWatch::CandleWatch(LiveCandleBuilder& builder, ExchangeTradeStream& stream, StompBroker& broker,
                         const Clock& clock, CandleWatchOptions options, QObject* parent)
    : QObject(parent)
    , m_builder(builder)
    , m_stream(stream)
    , m_clock(clock)
    , m_options(options) {
    connect(&broker, &StompBroker::destinationActive, this, [this](const QString& destination) {
        if (const auto key = chartTopic(destination)) {
            m_topics.insert(*key);
            recompute();
        }
    });
    connect(&broker, &StompBroker::destinationIdle, this, [this](const QString& destination) {
        if (const auto key = chartTopic(destination); key && m_topics.remove(*key)) recompute();
    });
    m_expiry.setInterval(std::clamp<qint64>(m_options.leaseMs / 10, 200, 30000));
    connect(&m_expiry, &QTimer::timeout, this, &CandleWatch::expire);
    m_expiry.start();
}

std::optional<SeriesKey> CandleWatch::chartTopic(const QString& destination) {
    static const QString prefix = QStringLiteral("/sub/charts/");
    if (!destination.startsWith(prefix)) return std::nullopt;
    const QStringList parts = destination.mid(prefix.size()).split(u'/');
    if (parts.size() != 2) return std::nullopt;
    // Topics name markets exactly as the exchange does; anything else gets no candles.
    if (parts[0] != parts[0].toUpper()) return std::nullopt;
    auto key = parseRequest(parts[0], parts[1]);
    if (!key) return std::nullopt;
    return *key;
}

Result<SeriesKey> CandleWatch::parseRequest(const QString& market, const QString& type) {
    const QString code = market.trimmed().toUpper();
    if (code.size() > 24 || !isUpbitMarket(code))
        return Error{400, QStringLiteral("시장 코드가 올바르지 않습니다.")};
    if (!candleTypes().contains(type.trimmed()))
        return Error{400, QStringLiteral("캔들 종류가 올바르지 않습니다.")};
    return SeriesKey{code, type.trimmed()};
}

Status CandleWatch::watch(const SeriesKey& key) {
    if (!m_known.isEmpty() && !m_known.contains(key.market))
        return Error{400, QStringLiteral("거래소에 없는 시장입니다.")};
    if (!m_leases.contains(key) && !m_topics.contains(key)) {
        QSet<SeriesKey> next = wanted();
        next.insert(key);
        if (marketCount(next) > m_options.maxMarkets)
            return Error{
                503, QStringLiteral("실시간 캔들을 만드는 시장이 너무 많습니다. 잠시 후 다시 시도하세요.")};
    }
    const bool isNew = !m_leases.contains(key);
    m_leases.insert(key, m_clock.nowMs() + m_options.leaseMs);
    if (isNew) recompute();
    return {};
}

void CandleWatch::setKnownMarkets(QSet<QString> markets) {
    if (markets.isEmpty() || markets == m_known) return;
    m_known = std::move(markets);
    for (auto it = m_leases.begin(); it != m_leases.end();)
        it = m_known.contains(it.key().market) ? std::next(it) : m_leases.erase(it);
    recompute();
}

QSet<SeriesKey> CandleWatch::wanted() const {
    QSet<SeriesKey> out;
    for (const SeriesKey& k : m_topics)
        if (m_known.isEmpty() || m_known.contains(k.market)) out.insert(k);
    for (auto it = m_leases.cbegin(); it != m_leases.cend(); ++it)
        out.insert(it.key());
    return out;
}

int CandleWatch::marketCount(const QSet<SeriesKey>& keys) const {
    QSet<QString> markets;
    for (const SeriesKey& k : keys)
        markets.insert(k.market);
    return int(markets.size());
}

void CandleWatch::expire() {
    const qint64 now = m_clock.nowMs();
    bool changed = false;
    for (auto it = m_leases.begin(); it != m_leases.end();) {
        if (it.value() <= now) {
            it = m_leases.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) recompute();
}

void CandleWatch::recompute() {
    QSet<SeriesKey> all = wanted();
    if (marketCount(all) > m_options.maxMarkets) {
        // Markets being built keep their place; newcomers fill what is left, in code order.
        const QStringList current = m_builder.markets();
        QStringList markets;
        for (const SeriesKey& k : std::as_const(all))
            if (!markets.contains(k.market)) markets.append(k.market);
        std::sort(markets.begin(), markets.end(), [&current](const QString& a, const QString& b) {
            const bool ca = current.contains(a), cb = current.contains(b);
            return ca != cb ? ca : a < b;
        });
        const QStringList kept = markets.mid(0, m_options.maxMarkets);
        for (auto it = all.begin(); it != all.end();)
            it = kept.contains(it->market) ? std::next(it) : all.erase(it);
        logWarn("candles", QStringLiteral("live candles limited to %1 markets").arg(m_options.maxMarkets));
    }
    m_builder.setSeries(all);
    m_stream.setMarkets(m_builder.markets());
}

} // namespace kx::server
