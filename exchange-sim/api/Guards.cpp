#include "exchange-sim/api/Guards.h"

namespace kx::sim {

RateLimiter::Verdict RateLimiter::take(const QString& key, int limit, std::int64_t windowMs,
                                       std::int64_t nowMs) {
    std::deque<std::int64_t>& w = m_windows[key];
    while (!w.empty() && w.front() <= nowMs - windowMs)
        w.pop_front();
    if (int(w.size()) >= limit) return {false, 0};
    w.push_back(nowMs);
    return {true, limit - int(w.size())};
}

int FaultInjector::add(FaultRule rule) {
    rule.id = m_nextId++;
    m_rules.append(rule);
    return rule.id;
}

void FaultInjector::expire(std::int64_t nowMs) {
    m_rules.removeIf(
        [nowMs](const FaultRule& r) { return r.remaining == 0 || (r.untilMs > 0 && nowMs >= r.untilMs); });
}

std::optional<FaultRule> FaultInjector::take(const QString& path, std::int64_t nowMs) {
    expire(nowMs);
    for (FaultRule& r : m_rules) {
        const bool hit =
            r.path.endsWith(QLatin1Char('*')) ? path.startsWith(r.path.chopped(1)) : path == r.path;
        if (!hit) continue;
        if (r.remaining > 0) --r.remaining;
        return r;
    }
    return std::nullopt;
}

QList<FaultRule> FaultInjector::rules(std::int64_t nowMs) {
    expire(nowMs);
    return m_rules;
}

bool FaultInjector::remove(int id) {
    return m_rules.removeIf([id](const FaultRule& r) { return r.id == id; }) > 0;
}

} // namespace kx::sim
