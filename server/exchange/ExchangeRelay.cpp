#include "server/exchange/ExchangeRelay.h"

#include <QMetaObject>
#include <algorithm>

namespace kx::server {

ExchangeRelay::ExchangeRelay(ExchangeRelayOptions options, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_client(new ExchangeClient(std::move(options.client), this))
    , m_maxEntries(std::max(16, options.maxEntries)) {}

ExchangeRelay::~ExchangeRelay() = default;

QString ExchangeRelay::keyOf(const QString& path, const QUrlQuery& query) {
    auto items = query.queryItems(QUrl::FullyDecoded);
    std::sort(items.begin(), items.end());
    QUrlQuery sorted;
    sorted.setQueryItems(items);
    return path + QLatin1Char('?') + sorted.toString(QUrl::FullyEncoded);
}

void ExchangeRelay::deliver(const Waiter& w, const RelayAnswer& answer) {
    if (w.context && w.done) w.done(answer);
}

void ExchangeRelay::fetch(const QString& path, const QUrlQuery& query, RelayPolicy policy, QObject* context,
                          std::function<void(const RelayAnswer&)> done) {
    ++m_stats.requests;
    const QString key = keyOf(path, query);
    Waiter waiter{context, std::move(done)};

    if (auto it = m_store.find(key); it != m_store.end()) {
        it->keepMs = std::max({it->keepMs, policy.freshMs, policy.staleMs});
        if (m_clock.nowMs() - it->storedAtMs < policy.freshMs) {
            ++m_stats.fresh;
            RelayAnswer a{200, it->body, it->json, true, false};
            QMetaObject::invokeMethod(
                this, [waiter = std::move(waiter), a] { deliver(waiter, a); }, Qt::QueuedConnection);
            return;
        }
    }
    if (auto it = m_pending.find(key); it != m_pending.end()) {
        ++m_stats.joined;
        (*it)->waiters.push_back(std::move(waiter));
        (*it)->staleMs = std::max((*it)->staleMs, policy.staleMs);
        return;
    }
    auto pending = std::make_shared<Pending>();
    pending->waiters.push_back(std::move(waiter));
    pending->staleMs = policy.staleMs;
    m_pending.insert(key, pending);
    ++m_stats.upstream;
    m_client->get(path, query, this, [this, key](const ExchangeAnswer& answer) { complete(key, answer); });
}

void ExchangeRelay::complete(const QString& key, const ExchangeAnswer& answer) {
    const auto pending = m_pending.take(key);
    if (!pending) return;
    RelayAnswer out{answer.status, answer.body, {}, false, false};
    if (answer.ok()) {
        QJsonParseError err{};
        out.json = QJsonDocument::fromJson(answer.body, &err);
        if (err.error != QJsonParseError::NoError) out.json = QJsonDocument();
    }
    if (out.ok()) {
        store(key, Stored{answer.body, out.json, m_clock.nowMs(), pending->staleMs});
    } else if (const auto it = m_store.constFind(key);
               it != m_store.cend() && m_clock.nowMs() - it->storedAtMs <= pending->staleMs) {
        out = RelayAnswer{200, it->body, it->json, true, true};
    }
    for (const Waiter& w : pending->waiters)
        deliver(w, out);
}

void ExchangeRelay::store(const QString& key, Stored entry) {
    if (const auto it = m_store.constFind(key); it != m_store.cend())
        entry.keepMs = std::max(entry.keepMs, it->keepMs);
    m_store.insert(key, std::move(entry));
    if (m_store.size() <= m_maxEntries) return;
    const qint64 now = m_clock.nowMs();
    for (auto it = m_store.begin(); it != m_store.end();)
        it = now - it->storedAtMs > it->keepMs ? m_store.erase(it) : std::next(it);
    while (m_store.size() > m_maxEntries) {
        auto oldest = std::min_element(m_store.begin(), m_store.end(), [](const Stored& a, const Stored& b) {
            return a.storedAtMs < b.storedAtMs;
        });
        m_store.erase(oldest);
    }
}

} // namespace kx::server
