#pragma once
// Request-rate limits like the exchange's, and scripted failures for tests.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <cstdint>
#include <deque>
#include <optional>

namespace kx::sim {

// Sliding-window counters keyed by client and group. A refused request is not counted.
class RateLimiter {
public:
    struct Verdict {
        bool allowed = true;
        int remaining = 0; // requests left in the window after this one
    };
    Verdict take(const QString& key, int limit, std::int64_t windowMs, std::int64_t nowMs);
    void clear() { m_windows.clear(); }

private:
    QHash<QString, std::deque<std::int64_t>> m_windows;
};

struct FaultRule {
    int id = 0;
    QString path;             // exact path, or a prefix when it ends with '*'
    int status = 0;           // answer with this status; 0: answer normally
    bool drop = false;        // close the connection without answering
    int remaining = -1;       // requests left to affect; -1: no limit
    std::int64_t untilMs = 0; // simulator time after which the rule ends; 0: no end
    int delayMs = 0;          // hold the answer back this long
};

class FaultInjector {
public:
    int add(FaultRule rule);
    // The rule that applies to a request for `path` now, counted as used.
    std::optional<FaultRule> take(const QString& path, std::int64_t nowMs);
    QList<FaultRule> rules(std::int64_t nowMs);
    bool remove(int id);
    void clear() { m_rules.clear(); }

private:
    void expire(std::int64_t nowMs);
    QList<FaultRule> m_rules;
    int m_nextId = 1;
};

} // namespace kx::sim
