// The desktop's market REST client against the real simulator (candles, straight) and the
// real server (market list and tickers, relayed).

#include "desktop/market/UpbitApi.h"

#include "core/market/CandleTypes.h"
#include "core/market/Timeframe.h"
#include "desktop/app/StorageKeys.h"
#include "tests/server/markets/SimulatedExchange.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace kx;
using namespace kxtest;

namespace {

// Collects what the callbacks of one call deliver.
template <typename T> struct Outcome {
    std::optional<T> value;
    int calls = 0;
    std::function<void(T)> sink() {
        return [this](T v) {
            value = std::move(v);
            ++calls;
        };
    }
};

QString closedPortBase(const QString& path) {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return QStringLiteral("http://127.0.0.1:%1%2").arg(probe.serverPort()).arg(path);
}

bool ascendingUnique(const BarList& bars) {
    for (std::size_t i = 1; i < bars.size(); ++i)
        if (bars[i].time <= bars[i - 1].time) return false;
    return true;
}

QStringList codes(const QList<UpbitTickerRaw>& tickers) {
    QStringList out;
    for (const UpbitTickerRaw& t : tickers)
        out << t.market;
    return out;
}

} // namespace

class UpbitApiTest : public QObject {
    Q_OBJECT
    SimulatedExchange sim;
    ServerUnderTest server;
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> runtime;
    VirtualClock clock{1'750'000'000'000};
    std::unique_ptr<UpbitApi> api;
    QObject context;

    void useServer() {
        AppConfig c = runtime->config();
        c.apiBase = server.base().toString() + "/api";
        runtime->setConfig(c);
    }
    void useBases(const QString& apiBase, const QString& exchangeRest) {
        AppConfig c = runtime->config();
        c.apiBase = apiBase;
        c.exchangeRest = exchangeRest;
        runtime->setConfig(c);
    }

    CandleResult candles(const QString& market, const QString& tf, int count,
                         std::optional<QString> before = std::nullopt) {
        Outcome<CandleResult> out;
        api->fetchUpbitCandles(market, tf, count, before, &context, out.sink());
        [&] { QTRY_VERIFY_WITH_TIMEOUT(out.value, 60000); }();
        return out.value.value_or(CandleResult(Error{-1, "no answer"}));
    }
    QList<UpbitTickerRaw> tickers(const QStringList& markets) {
        Outcome<QList<UpbitTickerRaw>> out;
        api->fetchTickersThrottled(markets, &context, out.sink());
        [&] { QTRY_VERIFY_WITH_TIMEOUT(out.value, 60000); }();
        return out.value.value_or(QList<UpbitTickerRaw>());
    }
    Result<QList<MarketInfo>> markets() {
        Outcome<Result<QList<MarketInfo>>> out;
        api->fetchAllMarkets(&context, out.sink());
        [&] { QTRY_VERIFY_WITH_TIMEOUT(out.value, 60000); }();
        return out.value.value_or(Result<QList<MarketInfo>>(Error{-1, "no answer"}));
    }

private slots:
    void initTestCase() {
        QVERIFY2(sim.start(), qPrintable(sim.error()));
        KX_START_SERVER(server, sim.serverArgs());
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = server.base().toString() + "/api";
        o.config.exchangeRest = sim.restBase();
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        runtime = std::make_unique<AppRuntime>(o);
        UpbitApi::Options options;
        options.clock = &clock;
        api = std::make_unique<UpbitApi>(*runtime, options);
    }

    void pagesFromTheExchange() {
        // A market listed 250 days ago: the second page is short and ends the walk.
        const int counter = sim.startCounting("/v1/candles/*");
        const CandleResult young = candles("krw-ondo", "1D", 800);
        QCOMPARE(sim.counted(counter), 2);
        sim.stopCounting(counter);
        QVERIFY2(young, qPrintable(young ? QString() : young.error().message));
        QCOMPARE(young->size(), std::size_t(251));
        QVERIFY(ascendingUnique(*young));

        // The direct path and the server's relay give the same bars.
        const CandleResult direct = candles("KRW-BTC", "1m", 450);
        QVERIFY(direct);
        QCOMPARE(direct->size(), std::size_t(450));
        QVERIFY(ascendingUnique(*direct));
        const QJsonArray relayed =
            server.api()
                .call({}, "GET", "/api/candles/history?market=KRW-BTC&type=1m&count=450")
                .json.toArray();
        QCOMPARE(relayed.size(), 450);
        for (int i = 0; i < 450; ++i) {
            const QJsonObject r = relayed.at(i).toObject();
            const OHLCVBar& b = (*direct)[std::size_t(i)];
            QCOMPARE(r.value("time").toInteger(), b.time);
            QCOMPARE(r.value("close").toDouble(), b.close);
            QCOMPARE(r.value("volume").toDouble(), b.volume);
        }

        // `before` is exclusive: the 100 bars before bar 200 are bars 100…199.
        const CandleResult older = candles("KRW-BTC", "1m", 100, formatUtcDateTime((*direct)[200].time));
        QVERIFY(older);
        QCOMPARE(*older, BarList(direct->begin() + 100, direct->begin() + 200));
    }

    void everyTimeframe_data() {
        QTest::addColumn<QString>("tf");
        for (const QString& tf : chartTimeframeCodes())
            QTest::newRow(qPrintable(tf)) << tf;
    }
    void everyTimeframe() {
        // A chart's first load on both paths: straight from the exchange, and the server's
        // history of the same candle type, bar for bar.
        QFETCH(QString, tf);
        const CandleResult bars = candles("KRW-ETH", tf, DISPLAY_COUNT + WARMUP_COUNT);
        QVERIFY2(bars, qPrintable(bars ? QString() : bars.error().message));
        QVERIFY(!bars->empty() && int(bars->size()) <= DISPLAY_COUNT + WARMUP_COUNT);
        QVERIFY(ascendingUnique(*bars));
        // Bars start where the live path puts buckets (Monday weeks, calendar months).
        for (const OHLCVBar& b : *bars)
            QCOMPARE(getCandleStart(b.time * 1000, tf), b.time);
        const QJsonArray relayed =
            server.api()
                .call({}, "GET",
                      QStringLiteral("/api/candles/history?market=KRW-ETH&type=%1&count=%2")
                          .arg(timeframeToCandleType(tf))
                          .arg(DISPLAY_COUNT + WARMUP_COUNT))
                .json.toArray();
        QCOMPARE(std::size_t(relayed.size()), bars->size());
        for (std::size_t i = 0; i < bars->size(); ++i) {
            const QJsonObject r = relayed.at(qsizetype(i)).toObject();
            QCOMPARE(r.value("time").toInteger(), (*bars)[i].time);
            QCOMPARE(r.value("close").toDouble(), (*bars)[i].close);
        }
    }

    void failuresNameTheStatus() {
        sim.addFault({{"path", "/v1/candles/days"}, {"status", 500}, {"count", 1}});
        Outcome<CandleResult> failed;
        api->fetchUpbitCandlesCached("KRW-SOL", "1D", 10, false, &context, failed.sink());
        QTRY_VERIFY_WITH_TIMEOUT(failed.value, 30000);
        QVERIFY(!*failed.value);
        QCOMPARE(failed.value->error().message, QStringLiteral("Upbit API 오류: 500 Internal Server Error"));
        // The failure was not kept: the same key asks again and gets the bars.
        Outcome<CandleResult> again;
        api->fetchUpbitCandlesCached("KRW-SOL", "1D", 10, false, &context, again.sink());
        QTRY_VERIFY_WITH_TIMEOUT(again.value, 30000);
        QVERIFY(*again.value);
        QCOMPARE((*again.value)->size(), std::size_t(10));

        useBases(runtime->config().apiBase, closedPortBase("/v1"));
        const CandleResult unreachable = candles("KRW-SOL", "1D", 10);
        useBases(runtime->config().apiBase, sim.restBase());
        QVERIFY(!unreachable);
        QCOMPARE(unreachable.error().message, QStringLiteral("Upbit API 오류: 연결 실패"));
    }

    void slotsShareOneSeries() {
        const int counter = sim.startCounting("/v1/candles/*");
        Outcome<CandleResult> a, b, c;
        api->fetchUpbitCandlesCached("KRW-BTC", "1D", 800, false, &context, a.sink());
        api->fetchUpbitCandlesCached("krw-btc", "1D", 800, false, &context, b.sink());
        QTRY_VERIFY_WITH_TIMEOUT(a.value && b.value, 60000);
        QVERIFY(*a.value);
        QCOMPARE((*a.value)->size(), std::size_t(800));
        QCOMPARE(**a.value, **b.value);
        QCOMPARE(sim.counted(counter), 4);

        clock.advanceMs(10'000); // a third slot ten seconds later gets the stored bars
        api->fetchUpbitCandlesCached("KRW-BTC", "1D", 800, false, &context, c.sink());
        QTRY_VERIFY_WITH_TIMEOUT(c.value, 30000);
        QCOMPARE(**c.value, **a.value);
        QCOMPARE(sim.counted(counter), 4);

        Outcome<CandleResult> fresh;
        api->fetchUpbitCandlesCached("KRW-BTC", "1D", 800, true, &context, fresh.sink());
        QTRY_VERIFY_WITH_TIMEOUT(fresh.value, 60000);
        QCOMPARE(sim.counted(counter), 8);

        clock.advanceMs(30'000); // past 30 s the stored bars are too old
        Outcome<CandleResult> late;
        api->fetchUpbitCandlesCached("KRW-BTC", "1D", 800, false, &context, late.sink());
        QTRY_VERIFY_WITH_TIMEOUT(late.value, 60000);
        QCOMPARE(sim.counted(counter), 12);

        // Older candles are kept five minutes.
        const QString before = formatUtcDateTime((**a.value)[400].time);
        for (const qint64 step : {0, 4 * 60'000, 2 * 60'000}) {
            clock.advanceMs(step);
            Outcome<CandleResult> h;
            api->fetchUpbitCandlesBeforeCached("KRW-BTC", "1D", 200, before, &context, h.sink());
            QTRY_VERIFY_WITH_TIMEOUT(h.value, 30000);
            QCOMPARE(**h.value, BarList((**a.value).begin() + 200, (**a.value).begin() + 400));
        }
        QCOMPARE(sim.counted(counter), 14);
        sim.stopCounting(counter);
    }

    void invalidationDuringARequest() {
        const int counter = sim.startCounting("/v1/candles/*");
        Outcome<CandleResult> dropped, replacement, stored;
        api->fetchUpbitCandlesCached("KRW-XRP", "1h", 300, false, &context, dropped.sink());
        api->invalidateMarketCache("krw-xrp");
        api->fetchUpbitCandlesCached("KRW-XRP", "1h", 300, false, &context, replacement.sink());
        QTRY_VERIFY_WITH_TIMEOUT(dropped.value && replacement.value, 60000);
        QVERIFY(*dropped.value); // its caller still gets an answer
        QCOMPARE(sim.counted(counter), 4);
        // The replacement's result is the one kept.
        api->fetchUpbitCandlesCached("KRW-XRP", "1h", 300, false, &context, stored.sink());
        QTRY_VERIFY_WITH_TIMEOUT(stored.value, 30000);
        QCOMPARE(sim.counted(counter), 4);
        sim.stopCounting(counter);
    }

    // Before any other ticker read: the server must hold no earlier answer to fall back on.
    void tickersThroughServerFailures() {
        clock.advanceMs(60'000); // nothing stored by the client is young enough to merge
        // The exchange fails: the server answers 502 after its own second try, and a request
        // for all markets asks the server once more before it gives up with nothing.
        constexpr int kFaults = 1000;
        const int failing = sim.addFault({{"path", "/v1/ticker/*"}, {"status", 500}, {"count", kFaults}});
        QCOMPARE(codes(tickers({})), QStringList());
        QCOMPARE(kFaults - sim.remaining(failing), 4);
        sim.clearFaults();

        // The exchange keeps refusing: the server gives up with 429, and the client's one
        // retry two seconds later gets the tickers once the server's pause is over.
        const int refusing = sim.addFault({{"path", "/v1/ticker/*"}, {"status", 429}, {"count", 4}});
        QCOMPARE(codes(tickers({"KRW-BTC", "KRW-ETH"})), (QStringList{"KRW-BTC", "KRW-ETH"}));
        QVERIFY(sim.remaining(refusing) <= 0); // every refusal reached the server
        sim.clearFaults();
    }

    void tickersComeFromTheServer() {
        const QList<UpbitTickerRaw> all = tickers({});
        QVERIFY(all.size() > 15);
        for (const UpbitTickerRaw& t : all) {
            QVERIFY2(t.market.startsWith("KRW-"), qPrintable(t.market));
            QVERIFY(t.tradePrice && *t.tradePrice > 0);
        }
        const QList<UpbitTickerRaw> one = tickers({"KRW-BTC", "BTC-ETH", "KRW-BTC"});
        QCOMPARE(codes(one), QStringList{"KRW-BTC"});
        QVERIFY(one.first().signedChangeRate.has_value());

        // An empty answer (no such market) is not kept and merges nothing.
        QCOMPARE(codes(tickers({"KRW-NOPE"})), QStringList());
    }

    void marketListAndNames() {
        useServer();
        const auto list = markets();
        QVERIFY(list);
        QStringList expected;
        for (const QJsonValue& v : QJsonDocument::fromJson(sim.getRaw("/v1/market/all")).array())
            if (v.toObject().value("market").toString().startsWith("KRW-"))
                expected << v.toObject().value("market").toString();
        QStringList got;
        for (const MarketInfo& m : *list)
            got << m.market;
        QCOMPARE(got, expected);
        QCOMPARE(list->first().koreanName, QStringLiteral("비트코인"));
        QCOMPARE(api->getKoreanName("KRW-ONDO"), QStringLiteral("온도파이낸스"));
        QCOMPARE(api->getKoreanName("KRW-XYZ"), QStringLiteral("XYZ"));
        // Saved for the next start.
        const auto saved = runtime->localStore().value(QString(keys::UPBIT_MARKET_NAMES_V1));
        QVERIFY(saved && saved->contains(QStringLiteral("온도파이낸스")));
        UpbitApi restarted(*runtime);
        QCOMPARE(restarted.getKoreanName("KRW-ONDO"), QStringLiteral("온도파이낸스"));

        // Back end down: the exchange answers.
        useBases(closedPortBase("/api"), sim.restBase());
        const auto fallback = markets();
        QVERIFY(fallback);
        QCOMPARE(fallback->size(), list->size());
        // Both down, or the exchange failing.
        useBases(closedPortBase("/api"), closedPortBase("/v1"));
        const auto none = markets();
        QVERIFY(!none);
        QCOMPARE(none.error().message, QStringLiteral("market/all 0"));
        useBases(closedPortBase("/api"), sim.restBase());
        sim.addFault({{"path", "/v1/market/all"}, {"status", 503}, {"count", 1}});
        const auto failing = markets();
        QVERIFY(!failing);
        QCOMPARE(failing.error().message, QStringLiteral("market/all 503"));
        useServer();
    }

    // Last: stops the server.
    void tickersFallBackToWhatWasStored() {
        useServer();
        clock.advanceMs(60'000); // nothing stored earlier is young enough to merge
        QCOMPARE(codes(tickers({"KRW-ETH", "KRW-SOL"})), (QStringList{"KRW-ETH", "KRW-SOL"}));
        QCOMPARE(server.process().terminate(), 0);
        clock.advanceMs(20'000); // the list is no longer fresh, but within 45 s
        QCOMPARE(codes(tickers({"KRW-SOL"})), QStringList{"KRW-SOL"});
        QCOMPARE(codes(tickers({})), (QStringList{"KRW-ETH", "KRW-SOL"})); // every stored ticker
        clock.advanceMs(30'000);                                           // 50 s: too old to merge
        QCOMPARE(codes(tickers({"KRW-SOL"})), QStringList());
    }
};

QTEST_GUILESS_MAIN(UpbitApiTest)
#include "UpbitApiTest.moc"
