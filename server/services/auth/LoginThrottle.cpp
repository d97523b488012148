#include "server/services/auth/LoginThrottle.h"

namespace kx::server {

namespace {

constexpr qsizetype kPruneAbove = 10000;

QString nameKey(const QString& username) {
    return username.trimmed().toLower();
}
QString pairKey(const QString& username, const QString& device) {
    return nameKey(username) + QLatin1Char('\n') + device;
}

} // namespace

LoginThrottle::LoginThrottle(const Clock& clock, ThrottlePolicy policy)
    : m_clock(clock)
    , m_policy(policy) {}

qint64 LoginThrottle::remaining(const QHash<QString, Entry>& table, const QString& key, int free) const {
    const auto it = table.constFind(key);
    if (it == table.constEnd() || it->failures < free) return 0;
    const qint64 now = m_clock.nowMs();
    if (now - it->lastFailureMs >= m_policy.forgetAfterMs) return 0;
    const int excess = qMin(it->failures - free, 30);
    const qint64 delay = qMin(m_policy.baseDelayMs << excess, m_policy.maxDelayMs);
    return qMax<qint64>(0, it->lastFailureMs + delay - now);
}

qint64 LoginThrottle::waitMs(const QString& username, const QString& deviceKey) const {
    return qMax(remaining(m_byDevice, pairKey(username, deviceKey), m_policy.freePerDevice),
                remaining(m_byName, nameKey(username), m_policy.freePerName));
}

void LoginThrottle::recordFailure(const QString& username, const QString& deviceKey) {
    prune();
    const qint64 now = m_clock.nowMs();
    for (auto [table, key] :
         {std::pair{&m_byDevice, pairKey(username, deviceKey)}, std::pair{&m_byName, nameKey(username)}}) {
        Entry& e = (*table)[key];
        if (now - e.lastFailureMs >= m_policy.forgetAfterMs) e.failures = 0;
        ++e.failures;
        e.lastFailureMs = now;
    }
}

void LoginThrottle::recordSuccess(const QString& username, const QString& deviceKey) {
    m_byDevice.remove(pairKey(username, deviceKey));
    m_byName.remove(nameKey(username));
}

void LoginThrottle::prune() {
    const qint64 now = m_clock.nowMs();
    for (QHash<QString, Entry>* table : {&m_byDevice, &m_byName}) {
        if (table->size() < kPruneAbove) continue;
        table->removeIf(
            [&](const auto& it) { return now - it.value().lastFailureMs >= m_policy.forgetAfterMs; });
        // Under a flood of distinct names, keep only the entries that hold someone back.
        if (table->size() >= 10 * kPruneAbove) {
            const int free = table == &m_byName ? m_policy.freePerName : m_policy.freePerDevice;
            table->removeIf([&](const auto& it) { return it.value().failures < free; });
        }
    }
}

} // namespace kx::server
