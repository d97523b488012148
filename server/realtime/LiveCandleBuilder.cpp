#include "server/realtime/LiveCandleBuilder.h"

#include "core/market/CandleTypes.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace kx::server {

namespace {

// Trades kept while a seed is on its way; a seed that takes longer than this many trades
// is given up (the candle then stays as built from trades).
constexpr size_t kMaxBufferedTrades = 20000;

void appendNumber(QByteArray& out, double v) {
    out.append(QByteArray::number(v, 'g', QLocale::FloatingPointShortest));
}

} // namespace

struct LiveCandleBuilder::Series {
    SeriesKey key;
    Timeframe tf = Timeframe::M1;
    QString destination;
    std::optional<OHLCVBar> bar;
    qint64 lastTradeMs = 0;
    qint64 seededUpToMs = 0; // trades up to this time are inside the seed
    bool seeding = false;
    quint64 seedGeneration = 0;
    std::vector<TradeTick> buffered;
};

LiveCandleBuilder::LiveCandleBuilder(Publish publish, CandleSeedSource seed, QObject* parent)
    : QObject(parent)
    , m_publish(std::move(publish))
    , m_seed(std::move(seed)) {}

LiveCandleBuilder::~LiveCandleBuilder() {
    qDeleteAll(m_series);
}

QString LiveCandleBuilder::destinationOf(const SeriesKey& key) {
    return QStringLiteral("/sub/charts/") + key.market + u'/' + key.type;
}

QByteArray LiveCandleBuilder::payload(const OHLCVBar& bar, qint64 lastTradeMs) {
    QByteArray out;
    out.reserve(160);
    out.append("{\"time\":").append(QByteArray::number(qint64(bar.time)));
    out.append(",\"open\":");
    appendNumber(out, bar.open);
    out.append(",\"high\":");
    appendNumber(out, bar.high);
    out.append(",\"low\":");
    appendNumber(out, bar.low);
    out.append(",\"close\":");
    appendNumber(out, bar.close);
    out.append(",\"volume\":");
    // Sums of exchange quantities (8 decimals) pick up binary noise; the exchange's own
    // precision is what the candle means.
    appendNumber(out, std::round(bar.volume * 1e8) / 1e8);
    out.append(",\"timestamp\":").append(QByteArray::number(lastTradeMs)).append('}');
    return out;
}

void LiveCandleBuilder::setSeries(const QSet<SeriesKey>& keys) {
    for (auto it = m_series.begin(); it != m_series.end();) {
        if (keys.contains(it.key())) {
            ++it;
            continue;
        }
        Series* s = it.value();
        auto& list = m_byMarket[s->key.market];
        list.erase(std::remove(list.begin(), list.end(), s), list.end());
        if (list.empty()) m_byMarket.remove(s->key.market);
        delete s;
        it = m_series.erase(it);
    }
    for (const SeriesKey& key : keys) {
        if (m_series.contains(key)) continue;
        const auto tf = candleTypeToTimeframe(key.type);
        if (!tf) continue;
        auto* s = new Series;
        s->key = key;
        s->tf = *tf;
        s->destination = destinationOf(key);
        m_series.insert(key, s);
        m_byMarket[key.market].push_back(s);
        requestSeed(*s);
    }
}

QSet<SeriesKey> LiveCandleBuilder::series() const {
    QSet<SeriesKey> out;
    for (auto it = m_series.cbegin(); it != m_series.cend(); ++it)
        out.insert(it.key());
    return out;
}

QStringList LiveCandleBuilder::markets() const {
    return m_byMarket.keys();
}

std::optional<OHLCVBar> LiveCandleBuilder::forming(const SeriesKey& key) const {
    const Series* s = m_series.value(key);
    return s ? s->bar : std::nullopt;
}

void LiveCandleBuilder::requestSeed(Series& s) {
    if (!m_seed) return;
    // Trades buffered for an earlier seed still count against the newer one.
    if (!s.seeding) s.buffered.clear();
    s.seeding = true;
    s.seedGeneration = ++m_generation;
    const SeriesKey key = s.key;
    const quint64 generation = s.seedGeneration;
    m_seed(key.market, s.tf, this,
           [this, key, generation](std::optional<SeedCandle> seed) { applySeed(key, generation, seed); });
}

void LiveCandleBuilder::reseedMarkets(const QStringList& markets) {
    for (const QString& m : markets) {
        const auto it = m_byMarket.constFind(m);
        if (it == m_byMarket.constEnd()) continue;
        for (Series* s : it.value())
            requestSeed(*s);
    }
}

void LiveCandleBuilder::applySeed(const SeriesKey& key, quint64 generation, std::optional<SeedCandle> seed) {
    Series* s = m_series.value(key);
    if (!s || !s->seeding || s->seedGeneration != generation) return;
    s->seeding = false;
    std::vector<TradeTick> buffered;
    buffered.swap(s->buffered);
    // A seed from an older bucket than what we already build is of no use.
    if (!seed || (s->bar && seed->bar.time < s->bar->time)) return;
    s->bar = seed->bar;
    s->lastTradeMs = seed->lastTradeMs;
    s->seededUpToMs = seed->lastTradeMs;
    for (const TradeTick& t : buffered)
        apply(*s, t);
    publish(*s);
}

bool LiveCandleBuilder::apply(Series& s, const TradeTick& t) {
    if (t.timestampMs <= s.seededUpToMs) return false;
    const qint64 bucket = getCandleStart(t.timestampMs, s.tf);
    if (s.bar && bucket < s.bar->time) return false;
    if (!s.bar || bucket > s.bar->time) {
        s.bar = OHLCVBar{bucket, t.price, t.price, t.price, t.price, t.volume};
    } else {
        OHLCVBar& b = *s.bar;
        b.high = std::max(b.high, t.price);
        b.low = std::min(b.low, t.price);
        // A trade that arrives out of order adds to the candle but is not its close.
        if (t.timestampMs >= s.lastTradeMs) b.close = t.price;
        b.volume += t.volume;
    }
    s.lastTradeMs = std::max(s.lastTradeMs, t.timestampMs);
    return true;
}

void LiveCandleBuilder::onTrade(const TradeTick& trade) {
    const auto it = m_byMarket.constFind(trade.market);
    if (it == m_byMarket.constEnd()) return;
    if (!std::isfinite(trade.price) || trade.price <= 0 || !std::isfinite(trade.volume) || trade.volume < 0)
        return;
    for (Series* s : it.value()) {
        if (s->seeding) {
            if (s->buffered.size() < kMaxBufferedTrades)
                s->buffered.push_back(trade);
            else {
                s->seeding = false;
                s->buffered.clear();
                s->buffered.shrink_to_fit();
            }
        }
        if (apply(*s, trade)) publish(*s);
    }
}

void LiveCandleBuilder::publish(const Series& s) {
    if (s.bar && m_publish) m_publish(s.destination, payload(*s.bar, s.lastTradeMs));
}

} // namespace kx::server
