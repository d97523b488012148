#include "core/market/RequestPacer.h"

#include <QTimer>
#include <algorithm>

namespace kx {

namespace {

// "group=candles; min=600; sec=7" -> 7; -1 when absent or unreadable.
int remainingThisSecond(const QByteArray& header) {
    for (const QByteArray& part : header.split(';')) {
        const QByteArray p = part.trimmed();
        if (p.startsWith("sec=")) {
            bool ok = false;
            const int v = p.mid(4).toInt(&ok);
            return ok ? v : -1;
        }
    }
    return -1;
}

std::optional<qint64> retryAfterMs(const QByteArray& header) {
    bool ok = false;
    const qint64 seconds = header.trimmed().toLongLong(&ok);
    if (!ok || seconds < 0) return std::nullopt;
    return std::min<qint64>(seconds, 600) * 1000;
}

} // namespace

RequestPacer::RequestPacer(int limit, int windowMs, QObject* parent)
    : QObject(parent)
    , m_limiter(limit, windowMs) {
    m_steady.start();
}

QByteArray RequestPacer::groupOf(const QString& path) {
    const QStringView p =
        QStringView(path).startsWith(u"/v1/") ? QStringView(path).mid(3) : QStringView(path);
    if (p.startsWith(u"/candles/")) return "candles";
    if (p.startsWith(u"/ticker")) return "ticker";
    if (p.startsWith(u"/market/")) return "market";
    if (p.startsWith(u"/trades/")) return "trades";
    if (p.startsWith(u"/orderbook")) return "orderbook";
    return "default";
}

void RequestPacer::enqueue(const QByteArray& group, std::function<void()> send, std::function<bool()> alive,
                           bool first) {
    Queue& q = m_queues[group];
    Task t{std::move(send), std::move(alive)};
    if (first)
        q.tasks.push_front(std::move(t));
    else
        q.tasks.push_back(std::move(t));
    pump(group);
}

void RequestPacer::answered(const QByteArray& group, int status, const QByteArray& remainingReq,
                            const QByteArray& retryAfter) {
    const qint64 now = nowMs();
    m_limiter.finished(group, now);
    if (status == 429 || status == 418)
        m_limiter.refused(group, now, retryAfterMs(retryAfter));
    else if (status >= 200 && status < 300)
        m_limiter.succeeded(group);
    if (const int left = remainingThisSecond(remainingReq); left >= 0)
        m_limiter.remainingReported(group, left, now);
    pump(group);
}

int RequestPacer::waiting(const QByteArray& group) const {
    const auto it = m_queues.constFind(group);
    return it == m_queues.cend() ? 0 : int(it->tasks.size());
}

void RequestPacer::pump(const QByteArray& group) {
    // Looked up again each turn: a task may enqueue for another group and grow the table.
    while (!m_queues[group].tasks.empty()) {
        Queue& q = m_queues[group];
        if (q.tasks.front().alive && !q.tasks.front().alive()) {
            q.tasks.pop_front();
            continue;
        }
        qint64 retryIn = 0;
        if (!m_limiter.tryStart(group, nowMs(), &retryIn)) {
            // An answer pumps again by itself; otherwise come back when a place frees.
            if (retryIn != RequestRateLimiter::kAfterAnAnswer && !q.timerArmed) {
                q.timerArmed = true;
                QTimer::singleShot(int(std::max<qint64>(1, retryIn)), this, [this, group] {
                    m_queues[group].timerArmed = false;
                    pump(group);
                });
            }
            return;
        }
        Task t = std::move(q.tasks.front());
        q.tasks.pop_front();
        t.send();
    }
}

} // namespace kx
