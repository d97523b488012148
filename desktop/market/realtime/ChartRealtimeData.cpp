/*
 * Puts two chart feeds behind one object and lets only the chosen one be heard. configure()
 * records the source, then passes parameters to both feeds, enabled for one and disabled for the
 * other. The constructor connects both feeds once, and m_source decides at each signal whether it
 * is passed on.
 */
#include "desktop/market/realtime/ChartRealtimeData.h"

#include "desktop/app/WindowContext.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/market/UpbitApi.h"

namespace kx {

// The match is exact and case-sensitive, so "upbit_direct" gives the back-end source.
ChartRealtimeSource chartRealtimeSourceFromString(QStringView value) {
    return value == u"UPBIT_DIRECT" ? ChartRealtimeSource::UpbitDirect : ChartRealtimeSource::BackendStomp;
}

QString chartRealtimeSourceName(ChartRealtimeSource source) {
    return source == ChartRealtimeSource::UpbitDirect ? QStringLiteral("UPBIT_DIRECT")
                                                      : QStringLiteral("BACKEND_STOMP");
}

ChartRealtimeData::ChartRealtimeData(WindowContext& ctx, QObject* parent)
    : ChartRealtimeData(ctx.service<UpbitWsBroker>(), UpbitApi::of(ctx.runtime()),
                        ctx.service<StompTopicBroker>(), ctx.service<BackendClient>(), parent) {}

ChartRealtimeData::ChartRealtimeData(UpbitWsBroker& upbit, UpbitApi& api, StompTopicBroker& stomp,
                                     BackendClient& backend, QObject* parent)
    : QObject(parent)
    , m_upbit(upbit, api, this)
    , m_stomp(stomp, backend, {}, this) {
    wire(m_upbit, ChartRealtimeSource::UpbitDirect);
    wire(m_stomp, ChartRealtimeSource::BackendStomp);
}

void ChartRealtimeData::wire(ChartFeed& feed, ChartRealtimeSource source) {
    // m_source is read when the signal arrives, not when it is connected, so a switch needs no
    // reconnecting.
    connect(&feed, &ChartFeed::stateChanged, this, [this, source] {
        if (m_source == source) emit stateChanged();
    });
    connect(&feed, &ChartFeed::tickUpdate, this, [this, source](const OHLCVBar& b) {
        if (m_source == source) emit tickUpdate(b);
    });
    connect(&feed, &ChartFeed::newCandle, this, [this, source](const OHLCVBar& b) {
        if (m_source == source) emit newCandle(b);
    });
}

void ChartRealtimeData::configure(const ChartFeedParams& params, ChartRealtimeSource source) {
    const bool switched = source != m_source;
    // Set before the feeds are configured, so whatever they emit during configure() is already
    // filtered by the new source.
    m_source = source;
    ChartFeedParams on = params;
    ChartFeedParams off = params;
    off.enabled = false;
    // The exchange feed alone uses fetchCount; the back-end feed ignores it.
    on.fetchCount = off.fetchCount = source == ChartRealtimeSource::UpbitDirect ? params.fetchCount : 0;
    m_upbit.configure(source == ChartRealtimeSource::UpbitDirect ? on : off);
    m_stomp.configure(source == ChartRealtimeSource::BackendStomp ? on : off);
    // state() now reads from the other feed, so listeners must be told even if neither feed
    // emitted anything.
    if (switched) emit stateChanged();
}

const ChartFeed& ChartRealtimeData::active() const {
    return m_source == ChartRealtimeSource::UpbitDirect ? static_cast<const ChartFeed&>(m_upbit)
                                                        : static_cast<const ChartFeed&>(m_stomp);
}

} // namespace kx
