#pragma once
// The clock is injected everywhere time matters, so tests can run on virtual time.
// Thread-safe: both implementations may be read from any thread.

#include <QtGlobal>

#include <atomic>

namespace kx {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since the Unix epoch, UTC.
    virtual qint64 nowMs() const = 0;
    qint64 nowSec() const { return nowMs() / 1000; }
};

class SystemClock final : public Clock {
public:
    qint64 nowMs() const override;
    // The process-wide system clock, for places that are handed no clock.
    static const SystemClock& instance();
};

class VirtualClock final : public Clock {
public:
    explicit VirtualClock(qint64 startMs = 0) : m_now(startMs) {}
    qint64 nowMs() const override { return m_now.load(std::memory_order_acquire); }
    void setMs(qint64 ms) { m_now.store(ms, std::memory_order_release); }
    void advanceMs(qint64 ms) { m_now.fetch_add(ms, std::memory_order_acq_rel); }

private:
    std::atomic<qint64> m_now;
};

} // namespace kx
