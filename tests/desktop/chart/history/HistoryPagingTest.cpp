// History requests with exact answers from a scripted loopback back end: the first load's
// paging and stop rules, and the scroll loader on a real chart (cursor, overlap, lock,
// failure latch, reset per market).

#include "core/market/CandleTypes.h"
#include "desktop/app/WindowContext.h"
#include "desktop/backend/BackendClient.h"
#include "desktop/chart/ChartManager.h"
#include "desktop/chart/history/HistoryLoader.h"
#include "desktop/market/realtime/BackendCandleHistory.h"
#include "tests/desktop/support/ScriptedHttpServer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

using namespace kx;
using kxtest::RecordedRequest;
using kxtest::ScriptedAnswer;

namespace {

// The dereference relies on this literal parsing. Expected cursors, page edges and bar times in
// the tests are offsets from this minute, so moving it keeps them consistent as long as it stays
// on a whole minute.
const qint64 kNewest = *parseUtcDateTime(u"2024-05-20T10:00:00"); // newest minute the back end has

// A bar is a pure function of its time, so a test can rebuild the bar it expects instead of
// storing what was sent. The open lies between 1000 and 8918, and the close one above it stays
// inside the high and low.
OHLCVBar minuteBar(qint64 t) {
    const double p = 1000 + double(t % 7919);
    return {t, p, p + 5, p - 5, p + 1, 2};
}

// Both ends are included, so a page of n minutes spans (n - 1) * 60 seconds. A range with from
// after to gives an empty array.
QByteArray barsBody(qint64 from, qint64 to) { // minutes in [from, to], ascending
    QJsonArray a;
    for (qint64 t = from; t <= to; t += 60) {
        const OHLCVBar b = minuteBar(t);
        a.append(QJsonObject{{"time", t},
                             {"open", b.open},
                             {"high", b.high},
                             {"low", b.low},
                             {"close", b.close},
                             {"volume", b.volume},
                             {"rsi", 50}});
    }
    return QJsonDocument(a).toJson(QJsonDocument::Compact);
}

// The recorded target is still percent-encoded, so full decoding is what turns 10%3A00%3A00 back
// into a time that can be parsed. A key that is absent gives an empty string.
QString queryValue(const RecordedRequest& r, const char* key) {
    return QUrlQuery(QUrl::fromEncoded(r.target).query())
        .queryItemValue(QLatin1String(key), QUrl::FullyDecoded);
}

// A back end holding `available` minutes up to kNewest that answers `count` minutes ending
// before `to`; `overlap` moves the page that many minutes later (1: `to` itself included, as
// an inclusive server would); `ignoreTo` answers the newest page every time; `failAt` answers
// the request of that index with 500.
struct MinuteBackend {
    int available = 100000;
    bool ignoreTo = false;
    // With 1, a request for 450 bars gets pages of 200, 200 and 50. The second and third each
    // repeat one bar already held, which leaves 448 distinct bars.
    int overlap = 0;
    // The default of -1 never equals the request index, which starts at 0, so no request fails.
    int failAt = -1;
    int seen = 0;
    std::optional<ScriptedAnswer> operator()(const RecordedRequest& r) {
        // Other paths leave before the counter moves, so failAt counts history requests only.
        if (!r.target.startsWith("/api/candles/history")) return std::nullopt;
        // The index is compared before it is incremented: failAt = 1 lets the first page through
        // and fails the second.
        if (seen++ == failAt) return ScriptedAnswer{500, R"({"message":"boom"})"};
        const int count = queryValue(r, "count").toInt();
        const auto to = parseUtcDateTime(queryValue(r, "to"));
        // The oldest minute is itself one of the available ones, hence the minus one: 250 minutes
        // reach back 249 steps from kNewest.
        const qint64 oldestKept = kNewest - qint64(available - 1) * 60;
        // With overlap 0 the page ends one minute before `to`. With 5 it ends four minutes after
        // it, so the five bars from `to` to `to` + 4 minutes are ones the caller already has. The
        // cap keeps a page from running past the newest minute.
        const qint64 last = (to && !ignoreTo) ? std::min(kNewest, *to - 60 + qint64(overlap) * 60) : kNewest;
        // A page that would reach past the oldest minute is cut short: 200 asked with only 50 left
        // returns 50.
        const qint64 first = std::max(last - qint64(count - 1) * 60, oldestKept);
        // This is reached when `to` is the oldest minute held: last falls one minute before it
        // while first is clamped to it. The answer is then a successful empty page, not an error.
        if (last < first) return ScriptedAnswer{200, "[]"};
        return ScriptedAnswer{200, barsBody(first, last)};
    }
};

// Expected targets go through the same path builder as the client, so these tests pin the count
// and cursor of each request. The literal text of such a path is checked in HistoryRulesTest. The
// "/api" prefix must match the one added to apiBase in initTestCase.
QByteArray historyTarget(int count, std::optional<qint64> to = std::nullopt) {
    return "/api" + candleHistoryPath("KRW-BTC", "1m", count, to).toUtf8();
}

} // namespace

// One server, runtime and window serve all the tests, so each test installs its own responder.
// Members are destroyed in reverse order, which makes the declaration order matter: the window
// goes before the runtime it was built on, and both go before the directory and the server.
class HistoryPagingTest : public QObject {
    Q_OBJECT
    kxtest::ScriptedHttpServer http;
    QTemporaryDir dir;
    std::unique_ptr<AppRuntime> runtime;
    std::unique_ptr<WindowContext> window;
    // Borrowed from the window's services, so it is usable only while the window lives.
    BackendClient* backend = nullptr;

    QList<QByteArray> targets() const {
        QList<QByteArray> out;
        for (const auto& r : http.requests())
            out << r.target;
        return out;
    }

private slots:
    // The order is fixed: the server must be listening before its address can go into the
    // configuration, and the runtime must exist before the window that refers to it. A failed
    // check here makes QtTest skip the test functions.
    void initTestCase() {
        QVERIFY(http.start());
        AppRuntime::Options o;
        o.config = AppConfig::buildDefaults();
        o.config.apiBase = http.baseUrl().toString() + "/api";
        o.dataDir = dir.path();
        o.tokenBackend = TokenStore::Backend::FileOnly;
        runtime = std::make_unique<AppRuntime>(o);
        window = std::make_unique<WindowContext>(*runtime, "main");
        backend = &window->service<BackendClient>();
    }
    // QtTest calls this before each test function and each data row, so request counts and target
    // lists start from nothing.
    void init() { http.clear(); }

    // Each row gives the exact sequence of requests as well as the number of bars, because two
    // different paging rules could end with the same bars. A page's cursor is the oldest bar of
    // the page before it: after 200 bars ending at kNewest, that is kNewest - 199 minutes.
    void firstLoadPaging_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<qint64>("endTime"); // 0: none
        QTest::addColumn<int>("available");
        QTest::addColumn<bool>("ignoreTo");
        QTest::addColumn<int>("overlap");
        QTest::addColumn<QList<QByteArray>>("expectedTargets");
        QTest::addColumn<int>("expectedBars");
        const qint64 m = 60;
        // The four pages cover minutes 0 to 799 back from kNewest. The remaining 200 of the 1000
        // asked are never requested.
        QTest::newRow("1000 asked: 800 in four pages")
            << 1000 << qint64(0) << 100000 << false << 0
            << QList<QByteArray>{historyTarget(200), historyTarget(200, kNewest - 199 * m),
                                 historyTarget(200, kNewest - 399 * m), historyTarget(200, kNewest - 599 * m)}
            << 800;
        // The second page brings only 50 bars, yet a third request follows from minute 249. A
        // short page does not end the paging; the empty one does.
        QTest::newRow("history ends: short page, then an empty one")
            << 800 << qint64(0) << 250 << false << 0
            << QList<QByteArray>{historyTarget(200), historyTarget(200, kNewest - 199 * m),
                                 historyTarget(200, kNewest - 249 * m)}
            << 250;
        // The second answer is the same 200 bars again. Without this stop, a server that
        // disregards `to` would be asked for the same page repeatedly.
        QTest::newRow("a page adding nothing stops")
            << 800 << qint64(0) << 100000 << true << 0
            << QList<QByteArray>{historyTarget(200), historyTarget(200, kNewest - 199 * m)} << 200;
        // Each page repeats the bar at its `to`; the repeat counts as part of the page.
        QTest::newRow("inclusive server: repeats merged")
            << 450 << qint64(0) << 100000 << false << 1
            << QList<QByteArray>{historyTarget(200), historyTarget(200, kNewest - 199 * m),
                                 historyTarget(50, kNewest - 398 * m)}
            << 448;
        // The end time is exclusive, so the newest bar is at minute 1001 back. The first page
        // covers 1001 to 1200, and the second asks only for the 100 bars still wanted, 1201 to
        // 1300.
        QTest::newRow("end time and a short last page")
            << 300 << kNewest - 1000 * m << 100000 << false << 0
            << QList<QByteArray>{historyTarget(200, kNewest - 1000 * m),
                                 historyTarget(100, kNewest - 1200 * m)}
            << 300;
        // A total of 0 is raised to 1, so the request carries count=1 and one bar comes back.
        QTest::newRow("nothing asked still asks one")
            << 0 << qint64(0) << 100000 << false << 0 << QList<QByteArray>{historyTarget(1)} << 1;
    }
    void firstLoadPaging() {
        QFETCH(int, total);
        QFETCH(qint64, endTime);
        QFETCH(int, available);
        QFETCH(bool, ignoreTo);
        QFETCH(int, overlap);
        QFETCH(int, expectedBars);
        MinuteBackend server;
        server.available = available;
        server.ignoreTo = ignoreTo;
        server.overlap = overlap;
        http.setResponder(server);

        // Owner for the callback. It stays alive until the end of the test, so the answer can be
        // delivered.
        QObject context;
        std::optional<Result<BarList>> out;
        QElapsedTimer clock;
        clock.start();
        fetchBacktestHistoryCandles(*backend, "KRW-BTC", "1m", total,
                                    endTime ? std::optional<qint64>(endTime) : std::nullopt, &context,
                                    [&](Result<BarList> r) { out = std::move(r); });
        // This check runs the event loop, which the requests, the pauses between pages and the
        // callback all need.
        QTRY_VERIFY_WITH_TIMEOUT(out, 10000);
        // Read before the checks below, so their own running time cannot hide a missing pause.
        const qint64 elapsed = clock.elapsed();
        QVERIFY(out->ok());
        QTEST(targets(), "expectedTargets");
        const BarList& bars = out->value();
        QCOMPARE(int(bars.size()), expectedBars);
        // An end time is exclusive, so the newest bar expected is one minute before it.
        const qint64 newest = endTime ? endTime - 60 : kNewest;
        QCOMPARE(bars.back(), minuteBar(newest));
        // Steps of exactly one minute show at once that the pages were joined in ascending order,
        // with no gap and no bar left twice.
        for (std::size_t i = 1; i < bars.size(); ++i)
            QCOMPARE(bars[i].time - bars[i - 1].time, 60);
        // Pages are spaced by the pause (a lower bound: timers never fire early).
        QVERIFY(elapsed >= qint64(targets().size() - 1) * HISTORY_PAGE_PAUSE_MS);
    }

    // The first page succeeds with 200 bars and the second gets a 500. The outcome must be an
    // error, not the 200 bars already received.
    void firstLoadFailure() {
        MinuteBackend server;
        server.failAt = 1;
        http.setResponder(server);
        QObject context;
        std::optional<Result<BarList>> out;
        fetchBacktestHistoryCandles(*backend, "KRW-BTC", "1m", 800, std::nullopt, &context,
                                    [&](Result<BarList> r) { out = std::move(r); });
        QTRY_VERIFY_WITH_TIMEOUT(out, 10000);
        QVERIFY(!out->ok());
        // The message is built from the status code; the "boom" in the answer's body does not
        // appear in it.
        QCOMPARE(out->error().message, QStringLiteral("캔들 로딩 실패 (500)"));
        // Exactly two requests: the failed page is not retried and no later page is asked for.
        QCOMPARE(http.requests().size(), 2);

        // A context that dies between pages ends the paging without an answer.
        http.clear();
        http.setResponder(MinuteBackend{});
        bool answered = false;
        {
            auto gone = std::make_unique<QObject>();
            fetchBacktestHistoryCandles(*backend, "KRW-BTC", "1m", 800, std::nullopt, gone.get(),
                                        [&](Result<BarList>) { answered = true; });
            // Returns once the first request is recorded, and leaving the block then destroys the
            // context while most of the paging is still to come.
            QTRY_COMPARE(http.requests().size(), 1);
        }
        // Time for further pages or a late callback to show up. Up to two requests are accepted
        // because one may already be on its way when the context dies.
        QTest::qWait(400);
        QVERIFY(!answered);
        QVERIFY(http.requests().size() <= 2);
    }

    // A scroll to the left edge loads once the scrolling pauses: the cursor is the oldest bar
    // (`to` is exclusive), an answer overlapping the chart by 5 bars adds 195, and the same
    // bars stay on screen.
    void scrollLoadKeepsTheView() {
        MinuteBackend server;
        server.overlap = 5; // 5 bars reach into the chart
        http.setResponder(server);
        QWidget container;
        container.resize(900, 500);
        ChartManager chart(&container, "dark");
        container.show();
        QVERIFY(QTest::qWaitForWindowExposed(&container));
        BarList bars;
        // 300 bars, so the oldest is 299 minutes before kNewest.
        for (qint64 t = kNewest - 299 * 60; t <= kNewest; t += 60)
            bars.push_back(minuteBar(t));
        chart.setData(bars, ChartType::Candlestick, "dark");

        HistoryLoader loader(*backend);
        loader.setChart(&chart);
        loader.setSource("KRW-BTC", "1m", true);
        // Both spies must exist before the scroll, or the first signals would be missed.
        QSignalSpy prepended(&loader, &HistoryLoader::barsPrepended);
        QSignalSpy loading(&loader, &HistoryLoader::isLoadingMoreChanged);

        chart.applyVisibleLogicalRange({40, 240}); // 40 bars left of the view: nothing yet
        // A load is delayed until scrolling rests, so an immediate check would pass even if 40
        // bars had triggered one.
        QTest::qWait(450);
        QCOMPARE(http.requests().size(), 0);
        chart.applyVisibleLogicalRange({20, 220});
        // Taken before the event loop runs again, so it describes the view before any bars are
        // added in front.
        const auto before = chart.getVisibleTimeRange();
        QVERIFY(before);
        QTRY_COMPARE(prepended.size(), 1);
        QCOMPARE(http.requests().size(), 1);
        QCOMPARE(http.requests().front().target, historyTarget(200, kNewest - 299 * 60));
        // The answer runs from minute 494 to minute 295 back, 200 bars. Minutes 299 to 295 are
        // already on the chart, which leaves 195 new ones and a total of 300 + 195 = 495.
        QCOMPARE(prepended.front().at(0).toInt(), 195);
        QCOMPARE(prepended.front().at(1).toInt(), 495);
        QCOMPARE(loading.size(), 2); // on, then off
        QVERIFY(!loader.isLoadingMore());
        const auto range = chart.getVisibleLogicalRange();
        // Adding 195 bars in front moves every index up by 195, so a view starting at 20 must
        // start at 215 to show the same bars. The time range checked next confirms it.
        QCOMPARE(range->from, 215.0);
        QCOMPARE(chart.getVisibleTimeRange()->from, before->from);
        QCOMPARE(chart.getVisibleTimeRange()->to, before->to);
        QCOMPARE(chart.rawBars().front().time, kNewest - 494 * 60);
        for (std::size_t i = 1; i < chart.rawBars().size(); ++i)
            QCOMPARE(chart.rawBars()[i].time - chart.rawBars()[i - 1].time, 60);
        // A full page with new bars leaves loading open for the next scroll.
        QVERIFY(loader.moreAvailable());
    }

    // One load at a time; a failure ends loading for that market quietly, the next market
    // loads again; an empty answer also ends it; demonstration symbols never ask.
    void lockAndLatch() {
        QWidget container;
        container.resize(900, 500);
        ChartManager chart(&container, "dark");
        container.show();
        QVERIFY(QTest::qWaitForWindowExposed(&container));
        BarList bars;
        for (qint64 t = kNewest - 99 * 60; t <= kNewest; t += 60)
            bars.push_back(minuteBar(t));
        chart.setData(bars, ChartType::Candlestick, "dark");
        HistoryLoaderOptions fast;
        // A short pause lets the fixed waits of 200 ms below cover the delay with ample room.
        fast.debounceMs = 20;
        HistoryLoader loader(*backend, nullptr, fast);
        loader.setChart(&chart);
        QSignalSpy prepended(&loader, &HistoryLoader::barsPrepended);
        // Counts the requests sent for a market, whether or not they were answered. The record is
        // not cleared between markets, so the market is what keeps the counts apart.
        auto answerFor = [&](const char* market) {
            return std::count_if(
                http.requests().begin(), http.requests().end(),
                [&](const RecordedRequest& r) { return queryValue(r, "market") == QLatin1String(market); });
        };

        http.setResponder([](const RecordedRequest& r) -> std::optional<ScriptedAnswer> {
            const QString market = queryValue(r, "market");
            if (market == u"KRW-BTC") return ScriptedAnswer{200, {}, {}, true}; // never answers
            if (market == u"KRW-ETH") return ScriptedAnswer{500, R"({"message":"down"})"};
            if (market == u"KRW-SOL") return ScriptedAnswer{200, "[]"};
            // A new MinuteBackend per request is enough here because nothing in this test depends
            // on its request counter.
            return MinuteBackend{}(r);
        });

        loader.setSource("KRW-BTC", "1m", true);
        loader.loadMore();
        QTRY_COMPARE(answerFor("KRW-BTC"), 1);
        QVERIFY(loader.isLoadingMore());
        loader.loadMore();
        QTest::qWait(200);
        QCOMPARE(answerFor("KRW-BTC"), 1); // the lock holds

        // The first market's request is still unanswered, so the lock is released by the change of
        // source and not by an answer.
        loader.setSource("KRW-ETH", "1m", true); // releases the lock
        QVERIFY(!loader.isLoadingMore());
        // Has to be registered before the load. QtTest also fails the test if the announced
        // warning never arrives, so this checks that the failure is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("older candles of KRW-ETH stopped: HTTP 500"));
        loader.loadMore();
        QTRY_VERIFY(!loader.moreAvailable());
        QTRY_VERIFY(!loader.isLoadingMore());
        // The latch is set, so this call must send nothing: the count stays at 1 and the chart
        // keeps its 100 bars.
        loader.loadMore();
        QTest::qWait(200);
        QCOMPARE(answerFor("KRW-ETH"), 1);
        QCOMPARE(chart.getRawBarsLength(), 100);

        // The new source clears the latch left by the failed market.
        loader.setSource("KRW-SOL", "1m", true);
        QVERIFY(loader.moreAvailable());
        loader.loadMore();
        QTRY_VERIFY(!loader.moreAvailable());
        QCOMPARE(answerFor("KRW-SOL"), 1);

        // The third argument is false here, which is what keeps the loader from asking.
        loader.setSource("BTCUSD", "1m", false);
        loader.loadMore();
        QTest::qWait(200);
        QCOMPARE(answerFor("BTCUSD"), 0);

        loader.setSource("KRW-XRP", "1m", true);
        loader.loadMore();
        // A count of 1 also shows that none of the earlier markets reported added bars, since the
        // spy has been watching since before the first of them.
        QTRY_COMPARE(prepended.size(), 1);
        // The chart's oldest bar is 99 minutes back, so the page covers minutes 100 to 299.
        // Nothing overlaps: all 200 bars are added and the chart ends with 300.
        QCOMPARE(prepended.front().at(0).toInt(), 200);
        QCOMPARE(answerFor("KRW-XRP"), 1);
        QCOMPARE(prepended.size(), 1);
        QCOMPARE(chart.getRawBarsLength(), 300);
    }
};

// The tests show real widgets, so this main creates a full application object. The moc include
// below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(HistoryPagingTest)
#include "HistoryPagingTest.moc"
