#pragma once
// Builds a chart's live bars from the back end's one-minute candle stream.
//
// The back end publishes the forming one-minute candle on every trade, so the same minute
// arrives again and again with a growing volume. For charts coarser than a minute the
// volume is therefore added as a delta against the last volume seen for that minute.
//
// Bucket resolution: the chart's history and the stream may disagree slightly about where
// a bucket starts; a bucket less than one interval before the last bar is read as the last
// bar. Anything older is stale and ignored.
//
// Bootstrap: with fewer than two bars of history, live candles are collected until there
// are two, and only then published as the chart's bars (ready() becomes true).
//
// Plain value logic, no Qt event loop.

#include "core/market/OHLCVBar.h"

#include <QString>
#include <cstdint>
#include <optional>

namespace kx {

class LiveCandleAssembler {
public:
    enum class Push { None, Tick, New };
    struct Outcome {
        Push kind = Push::None;
        OHLCVBar bar;
        bool published = false; // bootstrap just ended: publish bars()
    };

    explicit LiveCandleAssembler(QString timeframe = QStringLiteral("1m"));

    // Starts over with a history (ascending); fewer than two bars starts bootstrap mode.
    void setHistory(BarList history);
    // Before setHistory every candle is ignored.
    bool hasHistory() const { return m_hasHistory; }
    bool bootstrapping() const { return m_bootstrap; }
    // The working bars: the history plus what the stream appended.
    const BarList& bars() const { return m_bars; }

    // One payload of the one-minute stream (time = minute start in seconds).
    Outcome apply(const OHLCVBar& minute);

    // The bar time a bucket resolves to against the last bar `last` (none: no bars).
    static std::int64_t resolveBucket(std::int64_t bucket, std::optional<std::int64_t> last,
                                      std::int64_t interval);

private:
    Outcome push(const OHLCVBar& bar);

    QString m_timeframe;
    std::int64_t m_interval;
    BarList m_bars;
    bool m_hasHistory = false;
    bool m_bootstrap = false;
    std::optional<std::int64_t> m_minute;
    double m_minuteVolume = 0;
};

} // namespace kx
