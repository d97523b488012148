#pragma once
// Slows down password guessing. Failed log-ins are counted per (user name, device) and
// per user name over all devices; past a number of free failures each further attempt
// must wait, doubling from one second up to five minutes. Counts are forgotten 15 minutes
// after the last failure and cleared by a successful log-in.
//
// The per-name count has a higher allowance, so that a guesser rotating device ids is
// still slowed while the owner of the name, on another device, is locked out only by a
// sustained attack. In memory; server thread only.

#include "core/util/Clock.h"

#include <QHash>
#include <QString>

namespace kx::server {

struct ThrottlePolicy {
    int freePerDevice = 5;
    int freePerName = 20;
    qint64 baseDelayMs = 1000;
    qint64 maxDelayMs = 5 * 60 * 1000;
    qint64 forgetAfterMs = 15 * 60 * 1000;
};

class LoginThrottle {
public:
    explicit LoginThrottle(const Clock& clock, ThrottlePolicy policy = {});

    // How long the caller must still wait before an attempt; 0 when it may try now.
    qint64 waitMs(const QString& username, const QString& deviceKey) const;
    void recordFailure(const QString& username, const QString& deviceKey);
    void recordSuccess(const QString& username, const QString& deviceKey);

private:
    struct Entry {
        int failures = 0;
        qint64 lastFailureMs = 0;
    };
    qint64 remaining(const QHash<QString, Entry>& table, const QString& key, int free) const;
    void prune();

    const Clock& m_clock;
    ThrottlePolicy m_policy;
    QHash<QString, Entry> m_byDevice; // "name\ndevice"
    QHash<QString, Entry> m_byName;
};

} // namespace kx::server
