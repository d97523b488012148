// Answers the real programs cannot be made to give on purpose — candle pages that overlap,
// a 429 from the back end followed by success, answers that are not lists — from a scripted
// loopback HTTP fixture standing in for the exchange and the back end.

#include "core/market/CandleTypes.h"
#include "desktop/market/UpbitApi.h"
#include "tests/desktop/support/ScriptedHttpServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using kxtest::ScriptedAnswer;

namespace {

// `n` daily candles, newest first, the newest on 2024-03-01.
QByteArray dayPage(int n) {
    QJsonArray page;
    const qint64 newest = *parseUtcDateTime(u"2024-03-01T00:00:00");
    for (int i = 0; i < n; ++i) {
        const double p = 100 + i;
        page.append(QJsonObject{{"market", "KRW-BTC"},
                                {"candle_date_time_utc", formatUtcDateTime(newest - qint64(i) * 86400)},
                                {"opening_price", p},
                                {"high_price", p + 2},
                                {"low_price", p - 2},
                                {"trade_price", p + 1},
                                {"candle_acc_trade_volume", 1.5}});
    }
    return QJsonDocument(page).toJson(QJsonDocument::Compact);
}

ScriptedAnswer ok(const QByteArray& body) {
    return ScriptedAnswer{200, body};
}

} // namespace

// Each test gets its own AppRuntime and UpbitApi from init(), so nothing held in memory by one
// test's client can answer for the next. The fixture server, the data directory and the clock last
// for the whole run, and init() clears only the server.
class MarketRulesTest : public QObject {
    Q_OBJECT
    kxtest::ScriptedHttpServer http;
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> runtime;
    // Not reset between tests, so an advance in one test carries into the later ones; tests may
    // rely on time differences, not on absolute values.
    VirtualClock clock{1'750'000'000'000};
    std::unique_ptr<UpbitApi> api;
    QObject context;

    // Compares only the part of the target before '?', so requests for different markets or counts
    // on one path are added together.
    int requestsTo(const QByteArray& path) const {
        int n = 0;
        for (const auto& r : http.requests())
            n += r.target.split('?').value(0) == path ? 1 : 0;
        return n;
    }
    // Turns the callback API into a blocking call: the event loop runs until the callback fills
    // `out`. A count of 5 fits one page, so a call that misses the cache costs one request.
    CandleResult cached(const QString& market) {
        std::optional<CandleResult> out;
        api->fetchUpbitCandlesCached(market, "1D", 5, false, &context, [&](CandleResult r) { out = r; });
        // On failure QTRY_VERIFY leaves its enclosing function with a bare return, which a
        // function returning a value can't contain. The lambda confines that return, and the
        // helper then hands back the "no answer" error.
        [&] { QTRY_VERIFY(out); }();
        return out.value_or(CandleResult(Error{-1, "no answer"}));
    }
    QList<UpbitTickerRaw> tickers(const QStringList& markets) {
        std::optional<QList<UpbitTickerRaw>> out;
        api->fetchTickersThrottled(markets, &context, [&](QList<UpbitTickerRaw> t) { out = t; });
        [&] { QTRY_VERIFY_WITH_TIMEOUT(out, 10000); }();
        return out.value_or(QList<UpbitTickerRaw>());
    }

private slots:
    void initTestCase() { QVERIFY(http.start()); }

    // Needs the server already started by initTestCase(), since both base addresses are taken from
    // it. The runtime must exist before the client, which is built on a reference to it.
    void init() {
        http.clear();
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = http.baseUrl().toString() + "/api";
        o.config.exchangeRest = http.baseUrl().toString() + "/v1";
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        runtime = std::make_unique<AppRuntime>(o);
        UpbitApi::Options options;
        options.clock = &clock;
        // Must be long enough for tickerRetriesOnceAfter429() to notice the first request and swap
        // the scripted answer before the retry goes out.
        options.tickerRetryDelayMs = 300;
        api = std::make_unique<UpbitApi>(*runtime, options);
    }
    // The client goes first because it was constructed from `*runtime`.
    void cleanup() {
        api.reset();
        runtime.reset();
    }

    void overlappingPagesGiveEachBarOnce() {
        // Every page repeats the same 200 days, as a server ignoring `to` would.
        http.script("/v1/candles/days", ok(dayPage(200)));
        std::optional<CandleResult> out;
        api->fetchUpbitCandles("krw-btc", "1D", 450, std::nullopt, &context,
                               [&](CandleResult r) { out = r; });
        QTRY_VERIFY(out);
        QVERIFY(*out);
        const BarList& bars = **out;
        // The fixture ignores `count` as well as `to`, so three pages bring 600 candles, of which
        // only 200 have distinct times.
        QCOMPARE(bars.size(), std::size_t(200));
        for (std::size_t i = 1; i < bars.size(); ++i)
            QCOMPARE(bars[i].time - bars[i - 1].time, 86400);
        // Bars come out oldest first although pages are newest first, so the last bar is the i = 0
        // candle of dayPage(): open 100, high 102, low 98, close 101.
        QCOMPARE(bars.back(), (OHLCVBar{*parseUtcDateTime(u"2024-03-01T00:00:00"), 100, 102, 98, 101, 1.5}));

        const auto& r = http.requests();
        QCOMPARE(r.size(), 3); // 200 + 200 + 50
        QCOMPARE(r[0].target, QByteArray("/v1/candles/days?market=KRW-BTC&count=200"));
        // `to` is the time of the oldest bar received: 199 days before 2024-03-01 is 2023-08-15.
        // The second page reaches no further back, so the third request carries the same `to`.
        QCOMPARE(r[1].target,
                 QByteArray("/v1/candles/days?market=KRW-BTC&count=200&to=2023-08-15T00%3A00%3A00Z"));
        QCOMPARE(r[2].target,
                 QByteArray("/v1/candles/days?market=KRW-BTC&count=50&to=2023-08-15T00%3A00%3A00Z"));
        QCOMPARE(r[0].headers.value("accept"), QByteArray("application/json"));
    }

    // KRW-BTC is a prefix of KRW-BTCX, so this catches an invalidation that matches keys by
    // prefix. The clock stands still throughout, so a repeated request can't be put down to age.
    void invalidationKeepsOtherMarkets() {
        http.script("/v1/candles/days", ok(dayPage(5)));
        QVERIFY(cached("KRW-BTC"));
        QVERIFY(cached("KRW-BTCX"));
        QCOMPARE(requestsTo("/v1/candles/days"), 2);
        api->invalidateMarketCache("KRW-BTC");
        QVERIFY(cached("KRW-BTCX"));
        QCOMPARE(requestsTo("/v1/candles/days"), 2);
        QVERIFY(cached("KRW-BTC"));
        QCOMPARE(requestsTo("/v1/candles/days"), 3);
    }

    void notAListIsAFailure() {
        http.script("/v1/candles/days", ok(R"({"error":{"message":"x"}})"));
        const CandleResult r = cached("KRW-BTC");
        QVERIFY(!r);
        QCOMPARE(r.error().message, QStringLiteral("Upbit API 오류: 응답 형식 오류"));
        // The same key is asked again and reports the new status, which also shows that the
        // earlier failure was not cached.
        http.script("/v1/candles/days", ScriptedAnswer{429, "{}"});
        QCOMPARE(cached("KRW-BTC").error().message, QStringLiteral("Upbit API 오류: 429 Scripted"));
    }

    void tickerRetriesOnceAfter429() {
        http.script("/api/markets/tickers", ScriptedAnswer{429, "{}"});
        std::optional<QList<UpbitTickerRaw>> out;
        api->fetchTickersThrottled({"KRW-ETH", "KRW-BTC"}, &context,
                                   [&](QList<UpbitTickerRaw> t) { out = t; });
        // Waits until the 429 has been requested before the script changes; otherwise the first
        // request could already get the good answer and no retry would happen.
        QTRY_COMPARE(http.requests().size(), 1);
        http.script("/api/markets/tickers",
                    ok(R"([{"code":"KRW-BTC","trade_price":"1,234","change":"UP"}])"));
        QTRY_VERIFY(out);
        QCOMPARE(http.requests().size(), 2);
        // The markets were passed as ETH, BTC but are sent sorted, with the comma percent-encoded.
        QCOMPARE(http.requests()[0].target, QByteArray("/api/markets/tickers?markets=KRW-BTC%2CKRW-ETH"));
        QCOMPARE(out->size(), 1);
        // The answer names the market under "code" and writes the price as "1,234"; both are
        // accepted, and the separator is dropped to give 1234.
        QCOMPARE(out->first().market, QStringLiteral("KRW-BTC"));
        QCOMPARE(out->first().tradePrice, std::optional<double>(1234));
        QCOMPARE(out->first().change, QString()); // not one of RISE, FALL, EVEN

        // A second 429 is not retried again: two requests, then the stored tickers.
        http.clear();
        http.script("/api/markets/tickers", ScriptedAnswer{429, "{}"});
        // Old enough that the stored list no longer answers by itself, so requests go out, yet
        // young enough to be returned when both fail. It holds only KRW-BTC, hence one ticker for
        // two markets.
        clock.advanceMs(13'000);
        QCOMPARE(tickers({"KRW-BTC", "KRW-ETH"}).size(), 1);
        QCOMPARE(http.requests().size(), 2);
    }

    void tickerAnswersThatAreNotKept() {
        // Empty lists are never stored: each call asks again.
        http.script("/api/markets/tickers", ok("[]"));
        QCOMPARE(tickers({"KRW-BTC"}).size(), 0);
        QCOMPARE(tickers({"KRW-BTC"}).size(), 0);
        QCOMPARE(http.requests().size(), 2);

        // All markets with no usable answer: asked once more, then nothing.
        http.clear();
        http.script("/api/markets/tickers", ok(R"({"not":"a list"})"));
        // An empty market list means all markets, so the request carries no `markets` query.
        QCOMPARE(tickers({}).size(), 0);
        QCOMPARE(http.requests().size(), 2);
        QCOMPARE(http.requests()[0].target, QByteArray("/api/markets/tickers"));

        // Identical requests under way share one; a stored list serves the next at once.
        http.clear();
        http.script("/api/markets/tickers", ok(R"([{"market":"KRW-BTC","trade_price":5}])"));
        int answers = 0;
        for (int i = 0; i < 3; ++i)
            api->fetchTickersThrottled({"KRW-BTC"}, &context,
                                       [&](QList<UpbitTickerRaw> t) { answers += int(t.size()); });
        // Each of the three callbacks adds its list size of 1, so 3 means that every caller got
        // the shared answer.
        QTRY_COMPARE(answers, 3);
        // The repeated market is folded into one, so this matches the stored list and the request
        // count stays at 1.
        QCOMPARE(tickers({"KRW-BTC", "KRW-BTC"}).size(), 1);
        QCOMPARE(http.requests().size(), 1);
    }
};

QTEST_GUILESS_MAIN(MarketRulesTest)
#include "MarketRulesTest.moc"
