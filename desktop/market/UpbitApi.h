#pragma once
// Public market data over HTTP for the whole desktop process: exchange candles (straight
// from the exchange REST base of the configuration), the Korean-won market list and 24-hour
// tickers (from the back end's relay; the exchange is a fallback for the market list only,
// never for tickers), and the Korean market names.
//
// One instance per process, owned by the AppRuntime (UpbitApi::of); its candle and ticker
// caches are shared by every window, so chart slots anywhere that ask for the same candles
// share one series of exchange requests.
//
// Candles:
//  - fetchUpbitCandles: up to `count` bars, ascending, older than `before` when given (an
//    exclusive bound, "YYYY-MM-DDTHH:MM:SS" UTC). Pages of at most 200 walk back with the
//    exchange's `to`, 100 ms apart, stopping at an empty or short page; repeated candle
//    times are dropped (the first wins). Pages of every call wait their turn in one pacer for
//    the process (exchangeRequestsPerSecond), and a page the exchange refuses with 429 is
//    asked once more after the pause the refusal starts. Fails with "Upbit API 오류: {status} {text}" for an
//    HTTP failure, "Upbit API 오류: 연결 실패" without an answer and "Upbit API 오류: 응답
//    형식 오류" for an answer that is not a JSON array.
//  - fetchUpbitCandlesCached: the same for the newest bars, shared by key
//    "{MARKET}:{timeframe}:{count}" and kept 30 s; `invalidate` drops the key's stored result
//    and request under way first.
//  - fetchUpbitCandlesBeforeCached: the same older than `before`, key + ":{before}", kept
//    5 minutes.
//  - invalidateMarketCache: drops every stored and pending key of that market ("KRW-BTC"
//    leaves "KRW-BTCX" alone). A dropped request still answers its callers, but its result
//    is not stored. Failed requests are never stored.
// Tickers (fetchTickersThrottled): only "KRW-" codes, no repeats; shared by key (codes
// sorted and joined by ",", or "__all__"), kept 12 s (15 s for all). One retry 2 s after a
// 429; an all-markets request with no answer asks once more. An empty answer is never
// stored; without a usable answer the tickers stored in the last 45 s are merged (later
// entries win) — possibly an empty list. Never fails.
// Markets (fetchAllMarkets): back end "/markets/all?isDetails=true", else the exchange's
// "/market/all?isDetails=true" (failure "market/all {status}", 0 without an answer); keeps
// "KRW-" markets in the order received and saves their Korean names.
//
// Callbacks run on the GUI thread, later than the call, and only while `context` lives.
// GUI thread only.

#include "core/market/RequestPacer.h"
#include "core/util/Clock.h"
#include "desktop/app/AppRuntime.h"
#include "desktop/market/MarketTypes.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace kx {

class CandleCache;
class TickerThrottle;

struct UpbitApiOptions {
    const Clock* clock = nullptr;  // cache ages; the system clock when null
    int pageDelayMs = 100;         // pause between candle pages
    int tickerRetryDelayMs = 2000; // wait after a 429 from the ticker relay
    int transferTimeoutMs = 30000;
    // Requests to the exchange per rate-limit group and second, for the whole process. The
    // exchange allows about 10 per address; the rest is left to a server on the same address.
    int exchangeRequestsPerSecond = 5;
};

class UpbitApi : public QObject {
    Q_OBJECT
public:
    using Options = UpbitApiOptions;

    // The process-wide instance, made on first use as a child of the runtime.
    static UpbitApi& of(AppRuntime& runtime);

    // A separate instance (tests, benchmarks); `of()` does not return it.
    explicit UpbitApi(AppRuntime& runtime, Options options = {});
    ~UpbitApi() override;

    void fetchUpbitCandles(const QString& market, const QString& timeframe, int count,
                           const std::optional<QString>& before, QObject* context, CandleCallback done);
    void fetchUpbitCandlesCached(const QString& market, const QString& timeframe, int count, bool invalidate,
                                 QObject* context, CandleCallback done);
    void fetchUpbitCandlesBeforeCached(const QString& market, const QString& timeframe, int count,
                                       const QString& before, QObject* context, CandleCallback done);
    void invalidateMarketCache(const QString& market);

    void fetchTickersThrottled(const QStringList& markets, QObject* context, TickerCallback done);

    void fetchAllMarkets(QObject* context, MarketListCallback done);
    // Merges code -> Korean name pairs into the map and saves it whole.
    void setMarketNames(const QHash<QString, QString>& names);
    // The saved Korean name, a built-in one, or the code without a leading "KRW-".
    QString getKoreanName(const QString& code) const;
    const QHash<QString, QString>& marketNames() const { return m_names; }

    AppRuntime& runtime() const { return m_runtime; }
    const Options& options() const { return m_options; }
    const Clock& clock() const { return *m_options.clock; }
    // Paces every request this process sends to the exchange itself.
    RequestPacer& exchangePacer() { return m_exchangePacer; }

signals:
    void marketNamesChanged();

private:
    void loadMarketNames();

    AppRuntime& m_runtime;
    Options m_options;
    QHash<QString, QString> m_names;
    RequestPacer m_exchangePacer;
    std::unique_ptr<CandleCache> m_candles;
    std::unique_ptr<TickerThrottle> m_tickers;
    struct MarketListRequest;
    std::shared_ptr<MarketListRequest> m_marketList; // the request under way, shared
};

} // namespace kx
