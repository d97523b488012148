/*
 * Turns one-minute candles into changes of a chart's last bar. apply() finds the bucket a candle
 * belongs to and builds the complete new bar; push() then appends it, replaces the last bar or
 * drops it, and reports which in the Outcome.
 */
#include "desktop/market/realtime/LiveCandleAssembler.h"

#include "core/market/Timeframe.h"

#include <algorithm>

namespace kx {

LiveCandleAssembler::LiveCandleAssembler(QString timeframe)
    : m_timeframe(std::move(timeframe))
    , m_interval(TF_SECONDS(m_timeframe)) {}

void LiveCandleAssembler::setHistory(BarList history) {
    m_bars = std::move(history);
    m_hasHistory = true;
    m_bootstrap = m_bars.size() < 2;
    m_minute.reset();
    m_minuteVolume = 0;
}

std::int64_t LiveCandleAssembler::resolveBucket(std::int64_t bucket, std::optional<std::int64_t> last,
                                                std::int64_t interval) {
    if (!last || bucket >= *last) return bucket;
    // With an interval of 300 and a last bar at 1200, bucket 1000 becomes 1200, while 900 is a
    // full interval away and stays 900, to be dropped later.
    if (*last - bucket < interval) return *last;
    return bucket;
}

LiveCandleAssembler::Outcome LiveCandleAssembler::apply(const OHLCVBar& minute) {
    if (!m_hasHistory) return {};
    const std::optional<std::int64_t> last =
        m_bars.empty() ? std::nullopt : std::optional(m_bars.back().time);
    // Here the candle is already the whole bar, so it replaces the last one without any volume
    // delta.
    if (m_interval <= 60) {
        OHLCVBar bar = minute;
        bar.time = resolveBucket(minute.time, last, m_interval);
        return push(bar);
    }

    const std::int64_t bucket =
        resolveBucket(getCandleStart(minute.time * 1000, m_timeframe), last, m_interval);
    double delta = minute.volume;
    // Volumes 5 and then 8 for the same minute add 5 and then 3.
    if (m_minute && *m_minute == minute.time) delta = minute.volume - m_minuteVolume;
    m_minute = minute.time;
    m_minuteVolume = minute.volume;

    if (!last || bucket > *last) {
        OHLCVBar bar = minute;
        bar.time = bucket;
        return push(bar);
    }
    if (bucket < *last) return {};
    const OHLCVBar& l = m_bars.back();
    // A volume below the one seen before gives a negative delta; the bar's total is held at zero
    // or above.
    return push(OHLCVBar{l.time, l.open, std::max(l.high, minute.high), std::min(l.low, minute.low),
                         minute.close, std::max(0.0, l.volume + delta)});
}

LiveCandleAssembler::Outcome LiveCandleAssembler::push(const OHLCVBar& bar) {
    Outcome out;
    if (m_bars.empty() || bar.time > m_bars.back().time) {
        m_bars.push_back(bar);
        out.kind = Push::New;
    } else if (bar.time == m_bars.back().time) {
        m_bars.back() = bar;
        out.kind = Push::Tick;
    } else {
        // A minute a whole bar older than the last one carries nothing about it.
        return {};
    }
    out.bar = m_bars.back();
    // Reported once per history, on the push that brings the second bar.
    if (m_bootstrap && m_bars.size() >= 2) {
        m_bootstrap = false;
        out.published = true;
    }
    return out;
}

} // namespace kx
