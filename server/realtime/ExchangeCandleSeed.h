#pragma once
// Seeds for live candles: the exchange's forming candle of a market and timeframe, read
// through the shared relay (so it counts against the server's one exchange request budget)
// and never from the relay's store, since a stored candle would miss the newest trades.

#include "server/exchange/ExchangeRelay.h"
#include "server/realtime/LiveCandleBuilder.h"

namespace kx::server {

// `relay` must outlive every call of the returned source.
CandleSeedSource relayCandleSeedSource(ExchangeRelay& relay);

} // namespace kx::server
