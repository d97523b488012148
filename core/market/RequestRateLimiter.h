#pragma once
// Keeps a program's requests to the exchange within the exchange's limits. The exchange
// counts public REST requests per client address and per group ("market", "candles",
// "ticker", "trades", "orderbook"), about ten per second each, answers 429 beyond that and
// blocks addresses that keep going. One limiter serves a whole process (the server, or the
// desktop's direct exchange requests), so everything it sends adds up to at most `limit`
// requests per window and group.
//
// A request counts from the moment it is sent until one window after its answer came. The
// exchange counts a request when it arrives, which lies somewhere between the two, so
// however the network delays requests, no window at the exchange ever sees more than
// `limit` of them from us.
//
// Pure bookkeeping on a caller-supplied monotonic time in milliseconds; not thread-safe.
// RequestPacer puts it to work.

#include <QByteArray>
#include <QHash>
#include <deque>
#include <optional>

namespace kx {

class RequestRateLimiter {
public:
    // At most `limit` requests of one group are counted at any time.
    RequestRateLimiter(int limit, int windowMs);

    int limit() const { return m_limit; }
    int windowMs() const { return m_windowMs; }

    static constexpr qint64 kAfterAnAnswer = -1;

    // Whether a request of the group may be sent now; when it may, it is counted as sent.
    // Otherwise `*retryInMs` says when to ask again: a number of milliseconds, or
    // kAfterAnAnswer when only an answer to a request under way can free a place.
    bool tryStart(const QByteArray& group, qint64 nowMs, qint64* retryInMs);
    // The answer (or failure) of a request started with tryStart() came.
    void finished(const QByteArray& group, qint64 nowMs);

    // The exchange refused a request of the group (429 or 418): nothing of it starts before
    // `retryAfterMs` from now when given, else a pause that doubles with each refusal in a
    // row (one window, up to eight).
    void refused(const QByteArray& group, qint64 nowMs, std::optional<qint64> retryAfterMs = std::nullopt);
    // A request of the group succeeded: the doubling pause starts over.
    void succeeded(const QByteArray& group);
    // The exchange's own count ("Remaining-Req: …; sec=N"): with nothing left this second
    // (another program on the same address may be using it), the group waits one window.
    void remainingReported(const QByteArray& group, int remainingThisSecond, qint64 nowMs);

    qint64 pausedUntil(const QByteArray& group) const;
    int inFlight(const QByteArray& group) const;

private:
    struct Group {
        int inFlight = 0;
        std::deque<qint64> answeredAt; // ascending, within the last window
        qint64 pausedUntil = 0;
        int refusalsInARow = 0;
    };

    int m_limit;
    int m_windowMs;
    QHash<QByteArray, Group> m_groups;
};

} // namespace kx
