#pragma once
// A live chart feed: loads a chart's history and keeps its last bar moving. Two kinds
// exist, the exchange feed (trades from the exchange socket) and the back-end feed
// (one-minute candles over STOMP); ChartRealtimeData picks one per chart.
// GUI thread only.

#include "desktop/market/realtime/RealtimeTypes.h"

#include <QObject>

namespace kx {

class ChartFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts over when anything changed; a disabled feed drops its subscription.
    virtual void configure(const ChartFeedParams& params) = 0;
    const ChartFeedParams& params() const { return m_params; }
    const ChartFeedState& state() const { return m_state; }

signals:
    void stateChanged();
    // The last bar changed in place.
    void tickUpdate(const kx::OHLCVBar& bar);
    // A bar was appended (or became the first bar).
    void newCandle(const kx::OHLCVBar& bar);

protected:
    ChartFeedParams m_params;
    ChartFeedState m_state;
};

} // namespace kx
