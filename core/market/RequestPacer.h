#pragma once
// Requests to the exchange wait in line per rate-limit group until a RequestRateLimiter lets
// them go, first come first served (a request tried again after a refusal goes first).
// Whoever sends a request reports its answer with answered(), which frees the place and
// applies what the exchange said about its limits (status 429/418, "Remaining-Req",
// "Retry-After").
//
// Thread of the object only; tasks run on it, from the event loop or inside enqueue().

#include "core/market/RequestRateLimiter.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <deque>
#include <functional>

namespace kx {

class RequestPacer : public QObject {
    Q_OBJECT
public:
    RequestPacer(int limit, int windowMs, QObject* parent = nullptr);

    // `send` starts one request of the group and, when its answer (or failure) comes, makes
    // exactly one answered() call for it. `alive` is asked right before sending; a task
    // whose caller has gone is dropped without sending.
    void enqueue(const QByteArray& group, std::function<void()> send, std::function<bool()> alive = {},
                 bool first = false);
    // `status` 0: no answer. The header values may be empty.
    void answered(const QByteArray& group, int status, const QByteArray& remainingReq = {},
                  const QByteArray& retryAfter = {});

    RequestRateLimiter& limiter() { return m_limiter; }
    // How many tasks of the group wait in line.
    int waiting(const QByteArray& group) const;

    // The exchange's rate-limit group of a REST path ("/v1/candles/minutes/1" and
    // "/candles/days" are both "candles").
    static QByteArray groupOf(const QString& path);

private:
    struct Task {
        std::function<void()> send;
        std::function<bool()> alive;
    };
    struct Queue {
        std::deque<Task> tasks;
        bool timerArmed = false;
    };
    void pump(const QByteArray& group);
    qint64 nowMs() const { return m_steady.elapsed(); }

    RequestRateLimiter m_limiter;
    QElapsedTimer m_steady;
    QHash<QByteArray, Queue> m_queues;
};

} // namespace kx
