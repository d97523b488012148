#include "core/market/RequestRateLimiter.h"

#include <algorithm>

namespace kx {

RequestRateLimiter::RequestRateLimiter(int limit, int windowMs)
    : m_limit(std::max(1, limit))
    , m_windowMs(std::max(1, windowMs)) {}

bool RequestRateLimiter::tryStart(const QByteArray& group, qint64 nowMs, qint64* retryInMs) {
    Group& g = m_groups[group];
    while (!g.answeredAt.empty() && g.answeredAt.front() + m_windowMs <= nowMs)
        g.answeredAt.pop_front();
    if (nowMs < g.pausedUntil) {
        *retryInMs = g.pausedUntil - nowMs;
        return false;
    }
    if (g.inFlight + qsizetype(g.answeredAt.size()) < m_limit) {
        ++g.inFlight;
        return true;
    }
    *retryInMs = g.answeredAt.empty() ? kAfterAnAnswer : g.answeredAt.front() + m_windowMs - nowMs;
    return false;
}

void RequestRateLimiter::finished(const QByteArray& group, qint64 nowMs) {
    Group& g = m_groups[group];
    g.inFlight = std::max(0, g.inFlight - 1);
    g.answeredAt.push_back(g.answeredAt.empty() ? nowMs : std::max(nowMs, g.answeredAt.back()));
}

void RequestRateLimiter::refused(const QByteArray& group, qint64 nowMs, std::optional<qint64> retryAfterMs) {
    Group& g = m_groups[group];
    g.refusalsInARow = std::min(g.refusalsInARow + 1, 4);
    const qint64 pause = retryAfterMs ? std::max<qint64>(*retryAfterMs, m_windowMs)
                                      : qint64(m_windowMs) << (g.refusalsInARow - 1);
    g.pausedUntil = std::max(g.pausedUntil, nowMs + pause);
}

void RequestRateLimiter::succeeded(const QByteArray& group) {
    if (auto it = m_groups.find(group); it != m_groups.end()) it->refusalsInARow = 0;
}

void RequestRateLimiter::remainingReported(const QByteArray& group, int remainingThisSecond, qint64 nowMs) {
    if (remainingThisSecond > 0) return;
    Group& g = m_groups[group];
    g.pausedUntil = std::max(g.pausedUntil, nowMs + m_windowMs);
}

qint64 RequestRateLimiter::pausedUntil(const QByteArray& group) const {
    const auto it = m_groups.constFind(group);
    return it == m_groups.cend() ? 0 : it->pausedUntil;
}

int RequestRateLimiter::inFlight(const QByteArray& group) const {
    const auto it = m_groups.constFind(group);
    return it == m_groups.cend() ? 0 : it->inFlight;
}

} // namespace kx
