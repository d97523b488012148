// Pure rules of chart history and live data: demonstration bars, the live quote, routing of
// live bars before a chart is ready, the scroll cursor, and the chart time helpers.

#include "core/market/CandleTypes.h"
#include "desktop/chart/ChartTime.h"
#include "desktop/chart/history/ChartLiveQuote.h"
#include "desktop/chart/history/DemoBars.h"
#include "desktop/chart/history/HistoryLoader.h"
#include "desktop/chart/history/LiveBarGate.h"
#include "desktop/market/realtime/BackendCandleHistory.h"
#include "desktop/market/realtime/UpbitMarketFeeds.h"

#include <QtTest>
#include <cmath>

using namespace kx;

// QtTest keeps data columns as meta types, so the types used as columns below are registered here.
// The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(kx::OHLCVBar)
Q_DECLARE_METATYPE(std::optional<kx::OHLCVBar>)
Q_DECLARE_METATYPE(kx::BarList)
Q_DECLARE_METATYPE(std::optional<double>)

namespace {

// Passed as "now" to the generator, which makes the expected bar times fixed numbers. The last bar
// starts one bar length earlier: for 1h that is 1716163200 - 3600 = 1716159600.
constexpr qint64 kMay20 = 1'716'163'200; // 2024-05-20 00:00:00 UTC

// Builds a bar without wicks: high and low are just the larger and smaller of open and close, so a
// test only states the values it cares about.
OHLCVBar bar(qint64 t, double o, double c) {
    return {t, o, std::max(o, c), std::min(o, c), c, 1};
}

// The tolerance is relative for large numbers and absolute below 1: about 0.000045 at 45000 and
// 1e-9 at 0.68. A NaN on either side compares as different.
bool sameNumber(double a, double b) {
    return std::abs(a - b) <= 1e-9 * std::max(1.0, std::abs(b));
}

} // namespace

// The tests share no state. A function with a _data companion runs once per row of it.
class HistoryRulesTest : public QObject {
    Q_OBJECT
private slots:
    // Spot values worked out by hand from the generator's definition (seed, draw order,
    // rounding by base price); any change in the draw order moves every bar after the first.
    void demoBarsSpotValues_data() {
        QTest::addColumn<QString>("symbol");
        QTest::addColumn<QString>("timeframe");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::addColumn<OHLCVBar>("expected");
        // The first bar opens at the base price, and its time is now minus 500 hours.
        QTest::newRow("BTCUSD 1h first")
            << "BTCUSD"
            << "1h" << 500 << 0 << OHLCVBar{1714363200, 45000, 45398, 44816, 45196, 98426805};
        // Opens at 45196, the close of the bar before it, which shows the series is one continuous
        // walk.
        QTest::newRow("BTCUSD 1h second")
            << "BTCUSD"
            << "1h" << 500 << 1 << OHLCVBar{1714366800, 45196, 46168, 44438, 45651, 77776867};
        QTest::newRow("BTCUSD 1h last")
            << "BTCUSD"
            << "1h" << 500 << 499 << OHLCVBar{1716159600, 45771, 46041, 45700, 45930, 59922404};
        QTest::newRow("ADAUSD 5m, four decimals")
            << "ADAUSD"
            << "5m" << 300 << 299 << OHLCVBar{1716162900, 0.6846, 0.703, 0.6845, 0.6913, 816};
        QTest::newRow("AAPL 1D, whole numbers from 100")
            << "AAPL"
            << "1D" << 500 << 1 << OHLCVBar{1673049600, 193, 195, 192, 194, 153440};
        // A symbol outside the table falls back to default settings. The time is 2592000 seconds
        // before now, so a month bar is a fixed 30 days and not a calendar month.
        QTest::newRow("unknown symbol, month bars")
            << "XYZ"
            << "1M" << 120 << 119 << OHLCVBar{1713571200, 162, 162, 159, 161, 133913};
        // 2h is not a known timeframe, so the step is 86400 seconds and 300 bars are made. Index 1
        // is therefore 299 days before now.
        QTest::newRow("unknown timeframe: a day per bar")
            << "EURUSD"
            << "2h" << 300 << 1 << OHLCVBar{1690329600, 1.0872, 1.0895, 1.0859, 1.0891, 1563};
    }
    void demoBarsSpotValues() {
        QFETCH(QString, symbol);
        QFETCH(QString, timeframe);
        QFETCH(int, count);
        QFETCH(int, index);
        QFETCH(OHLCVBar, expected);
        const BarList bars = generateBars(symbol, timeframe, kMay20);
        QCOMPARE(int(bars.size()), count);
        const OHLCVBar& b = bars.at(std::size_t(index));
        QCOMPARE(b.time, expected.time);
        QVERIFY2(sameNumber(b.open, expected.open), qPrintable(QString::number(b.open)));
        QVERIFY2(sameNumber(b.high, expected.high), qPrintable(QString::number(b.high)));
        QVERIFY2(sameNumber(b.low, expected.low), qPrintable(QString::number(b.low)));
        QVERIFY2(sameNumber(b.close, expected.close), qPrintable(QString::number(b.close)));
        // Volumes are whole numbers, so they are compared directly while prices go through
        // sameNumber.
        QCOMPARE(b.volume, expected.volume);
        // Repeatable for the same now; each bar opens at the previous close.
        QCOMPARE(generateBars(symbol, timeframe, kMay20), bars);
        for (std::size_t i = 1; i < bars.size(); ++i) {
            QCOMPARE(bars[i].open, bars[i - 1].close);
            QVERIFY(bars[i].high >= std::max(bars[i].open, bars[i].close));
            QVERIFY(bars[i].low <= std::min(bars[i].open, bars[i].close));
        }
    }

    // Pins the table's size, one entry, and the defaults a symbol outside the table gets. The seed
    // and base price decide the whole series, so changing an entry changes that symbol's bars.
    void demoSymbolTable() {
        QCOMPARE(int(SYMBOLS.size()), 22);
        const DemoSymbol usoil = demoSymbolFor("USOIL");
        QCOMPARE(usoil.seed, 22);
        QCOMPARE(usoil.basePrice, 78.0);
        const DemoSymbol unknown = demoSymbolFor("KRW-BTC");
        QCOMPARE(unknown.seed, 1);
        QCOMPARE(unknown.basePrice, 100.0);
        QCOMPARE(unknown.volatility, 0.015);
        // A later now moves the series without changing it.
        const BarList a = generateBars("TSLA", "15m", kMay20), b = generateBars("TSLA", "15m", kMay20 + 900);
        // 900 seconds is one 15m bar. Times shift by exactly that and the first close stays the
        // same, so the draws do not depend on now.
        QCOMPARE(b.front().time - a.front().time, 900);
        QCOMPARE(b.front().close, a.front().close);
    }

    // The rows cover where price and change come from: ticker, feed bar or list. Rates are
    // fractions, so 0.0123 is shown as 1.23%.
    void liveQuote_data() {
        QTest::addColumn<bool>("hasTicker");
        QTest::addColumn<double>("tickerPrice");
        QTest::addColumn<double>("tickerRate");
        QTest::addColumn<std::optional<OHLCVBar>>("lastBar");
        QTest::addColumn<BarList>("bars");
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("rising");
        // Closes of 100,000 and 101,000 give a change of 1,000 / 100,000 = 1.00%.
        const BarList two{bar(60, 100'000, 100'000), bar(120, 100'000, 101'000)};
        // With no data the price is a dash, the change is blank and the direction defaults to
        // rising.
        QTest::newRow("nothing") << false << 0.0 << 0.0 << std::optional<OHLCVBar>() << BarList{} << "—"
                                 << "" << true;
        QTest::newRow("ticker only") << true << 95'000'000.0 << 0.0123 << std::optional<OHLCVBar>()
                                     << BarList{} << "95,000,000 KRW"
                                     << "▲ 1.23%" << true;
        QTest::newRow("bars, no ticker")
            << false << 0.0 << 0.0 << std::optional<OHLCVBar>() << two << "101,000 KRW"
            << "▲ 1.00%" << true;
        // The feed bar at 180 is later than the list's last bar at 120, so that last bar supplies
        // the previous close: (99,990 - 101,000) / 101,000 = -1.00%. The arrow carries the sign
        // and the number is shown without a minus.
        QTest::newRow("feed bar newer than the list")
            << false << 0.0 << 0.0 << std::optional<OHLCVBar>(bar(180, 101'000, 99'990)) << two
            << "99,990 KRW"
            << "▼ 1.00%" << false;
        // The bars alone would give a rise of 1.00%; the ticker's -0.005 replaces it and also sets
        // the direction.
        QTest::newRow("ticker rate wins over bars")
            << true << 101'000.0 << -0.005 << std::optional<OHLCVBar>() << two << "101,000 KRW"
            << "▼ 0.50%" << false;
        // One bar has no previous close, so the change stays blank. The direction then comes from
        // the bar itself, which closes below its open.
        QTest::newRow("one falling bar") << false << 0.0 << 0.0 << std::optional<OHLCVBar>()
                                         << BarList{bar(60, 100'000, 99'000)} << "99,000 KRW"
                                         << "" << false;
        // A previous close of 0 would mean dividing by zero, so no change is shown, while price
        // and direction are still given.
        QTest::newRow("previous close 0")
            << false << 0.0 << 0.0 << std::optional<OHLCVBar>()
            << BarList{{60, 0, 0, 0, 0, 0}, bar(120, 100'000, 101'000)} << "101,000 KRW"
            << "" << true;
        // A NaN close is passed over in favour of the ticker's price. A rate of exactly 0 counts
        // as rising.
        QTest::newRow("no finite close: ticker price")
            << true << 5000.0 << 0.0 << std::optional<OHLCVBar>(OHLCVBar{120, 1, 1, 1, std::nan(""), 0})
            << BarList{} << "5,000 KRW"
            << "▲ 0.00%" << true;
    }
    void liveQuote() {
        QFETCH(bool, hasTicker);
        QFETCH(double, tickerPrice);
        QFETCH(double, tickerRate);
        QFETCH(std::optional<OHLCVBar>, lastBar);
        QFETCH(BarList, bars);
        TickerData ticker;
        ticker.market = "KRW-BTC";
        ticker.tradePrice = tickerPrice;
        ticker.changeRate = tickerRate;
        // A missing ticker is passed as a null pointer, so its zero price and rate are never
        // mistaken for real values.
        const ChartLiveQuote q = resolveChartLiveQuote(hasTicker ? &ticker : nullptr, lastBar, bars);
        QTEST(formatChartLivePrice(q.price), "price");
        QTEST(formatChartLiveChangePct(q.changePct), "change");
        QTEST(q.rising, "rising");
    }

    // Bars before the chart is ready wait (the newest only) and come back as one tick;
    // bars of a feed that still shows another market are dropped.
    void liveBarGate() {
        LiveBarGate gate;
        gate.setMarket("KRW-BTC");
        QVERIFY(!gate.offer(bar(60, 1, 2), false, "KRW-BTC"));
        // This bar replaces the one at 60, since only one bar is held.
        QVERIFY(!gate.offer(bar(120, 2, 3), true, "KRW-BTC"));
        QVERIFY(!gate.offer(bar(120, 9, 9), false, "KRW-ETH")); // old market's feed
        QCOMPARE(gate.pending(), std::optional<OHLCVBar>(bar(120, 2, 3)));
        // Hands over the waiting bar and clears it in the same call, so it cannot be applied
        // twice. From here on the gate passes bars straight through.
        QCOMPARE(gate.candlesReady(), std::optional<OHLCVBar>(bar(120, 2, 3)));
        QVERIFY(!gate.pending());
        QCOMPARE(gate.offer(bar(180, 3, 4), true, "KRW-BTC"),
                 std::optional<LiveBarAction>({LiveBarApply::NewBar, bar(180, 3, 4)}));
        // An empty feed market is not taken as a mismatch, so the bar passes. The flag false makes
        // it a tick on the current bar instead of a new one.
        QCOMPARE(gate.offer(bar(180, 3, 5), false, ""),
                 std::optional<LiveBarAction>({LiveBarApply::Tick, bar(180, 3, 5)}));
        // The market check still applies once the chart is ready.
        QVERIFY(!gate.offer(bar(180, 3, 5), false, "KRW-ETH"));

        // A market switch: not ready, nothing pending, and the old market's bars are dropped.
        gate.setMarket("KRW-ETH");
        QVERIFY(!gate.isReady());
        QVERIFY(!gate.pending());
        QVERIFY(!gate.offer(bar(240, 1, 1), false, "KRW-BTC"));
        QVERIFY(!gate.pending());
        // Becoming ready with nothing waiting gives no bar to apply.
        QVERIFY(!gate.candlesReady());
    }

    // Decides how a live bar joins a chart whose last bar may be older, the same age or newer. The
    // enum is stored as int because it is not registered as a column type.
    void lateLiveBar_data() {
        QTest::addColumn<OHLCVBar>("live");
        QTest::addColumn<std::optional<OHLCVBar>>("last");
        QTest::addColumn<int>("apply");
        QTest::addColumn<qint64>("time");
        QTest::newRow("same time") << bar(120, 1, 2) << std::optional<OHLCVBar>(bar(120, 1, 1))
                                   << int(LiveBarApply::Tick) << qint64(120);
        QTest::newRow("later") << bar(180, 1, 2) << std::optional<OHLCVBar>(bar(120, 1, 1))
                               << int(LiveBarApply::NewBar) << qint64(180);
        // The live bar at 90 is behind the chart's last bar at 120. It becomes a tick moved to
        // 120, so chart times never run backwards.
        QTest::newRow("earlier: at the last bar's time")
            << bar(90, 1, 2) << std::optional<OHLCVBar>(bar(120, 1, 1)) << int(LiveBarApply::Tick)
            << qint64(120);
        QTest::newRow("no bars") << bar(90, 1, 2) << std::optional<OHLCVBar>() << int(LiveBarApply::NewBar)
                                 << qint64(90);
    }
    void lateLiveBar() {
        QFETCH(OHLCVBar, live);
        QFETCH(std::optional<OHLCVBar>, last);
        const LiveBarAction a = resolveLateLiveBar(live, last);
        QTEST(int(a.apply), "apply");
        QTEST(qint64(a.bar.time), "time");
        // Only the time may be changed; the live price is kept even when the bar is moved.
        QCOMPARE(a.bar.close, live.close);
    }

    // The cursor is the time of the first bar in the list. Bars are in ascending order, so that is
    // the oldest one.
    void scrollCursor() {
        const qint64 oldest = *parseUtcDateTime(u"2024-05-20T10:00:00");
        const BarList hourly{bar(oldest, 1, 1), bar(oldest + 3600, 1, 1), bar(oldest + 7200, 1, 1)};
        // Checks the literal request text: the time is UTC without a zone mark, and its colons are
        // percent-encoded in the query.
        QCOMPARE(
            candleHistoryPath("KRW-BTC", timeframeToCandleType(u"1h"), 200, historyScrollCursor(hourly)),
            QStringLiteral("/candles/history?market=KRW-BTC&type=1h&count=200&to=2024-05-20T10%3A00%3A00"));
        QCOMPARE(historyScrollCursor({bar(500, 1, 1)}), std::optional<std::int64_t>(500));
        // An empty chart has no cursor, which differs from a cursor of 0.
        QVERIFY(!historyScrollCursor({}));
        QCOMPARE(toHistoryApiIso(oldest), QStringLiteral("2024-05-20T10:00:00"));
    }

    // Text without a zone is read as Seoul time, nine hours ahead of UTC, so 09:30 becomes 00:30.
    // Text that carries a zone keeps its own offset.
    void parseBackendTimes_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("utc"); // empty: unreadable
        QTest::newRow("naive is Seoul") << "2024-05-20 09:30"
                                        << "2024-05-20T00:30:00.000Z";
        QTest::newRow("naive with T and seconds") << "2024-05-20T09:30:15"
                                                  << "2024-05-20T00:30:15.000Z";
        QTest::newRow("fraction kept") << "2024-05-20T09:30:15.25"
                                       << "2024-05-20T00:30:15.250Z";
        QTest::newRow("Z as given") << "2024-05-20T09:30:00Z"
                                    << "2024-05-20T09:30:00.000Z";
        QTest::newRow("offset as given") << "2024-05-20T09:30:00+02:00"
                                         << "2024-05-20T07:30:00.000Z";
        // An offset without a colon is accepted too: 09:30 at -04:30 is 14:00 UTC.
        QTest::newRow("negative offset") << "2024-05-20T09:30:00-0430"
                                         << "2024-05-20T14:00:00.000Z";
        QTest::newRow("crosses midnight") << "2024-05-20 03:00"
                                          << "2024-05-19T18:00:00.000Z";
        // An impossible day is rejected, not rolled over into March.
        QTest::newRow("impossible date") << "2024-02-30 10:00"
                                         << "";
        QTest::newRow("not a time") << "yesterday"
                                    << "";
        QTest::newRow("blank") << "  "
                               << "";
    }
    void parseBackendTimes() {
        QFETCH(QString, text);
        QFETCH(QString, utc);
        const auto t = parseBackendNaiveDateTime(text);
        // The trailing Z in the expected text also checks that the result is in UTC. An unreadable
        // time is mapped to an empty string to fit the column.
        QCOMPARE(t ? t->toString(Qt::ISODateWithMs) : QString(), utc);
    }

    // The formatting calls run while the rows are being built; the test function only compares two
    // finished strings.
    void timeTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        const qint64 t = kMay20 + 30 * 60 + 15; // 2024-05-20 00:30:15 UTC
        QTest::newRow("clock Seoul") << formatUnixClock(t, "Asia/Seoul") << "09:30:15";
        QTest::newRow("clock without seconds") << formatUnixClock(t, "UTC", false) << "00:30";
        // A time of 0 stands for no time, so a dash is shown and not midnight of 1970.
        QTest::newRow("clock of 0") << formatUnixClock(0, "UTC") << "–";
        QTest::newRow("bad zone is Seoul") << formatUnixClock(t, "Mars/Olympus") << "09:30:15";
        QTest::newRow("bottom bar") << formatBottomBarTime(t, "Asia/Seoul") << "09:30:15 KST";
        // New York is four hours behind UTC in May, so the clock shows the evening before. The
        // short label comes from the offered list.
        QTest::newRow("bottom bar, offered") << formatBottomBarTime(t, "America/New_York") << "20:30:15 ET";
        // A valid zone outside the list still formats correctly, at UTC+5:30, and is labelled with
        // the part of its name after the slash.
        QTest::newRow("bottom bar, not offered")
            << formatBottomBarTime(t, "Asia/Kolkata") << "06:00:15 Kolkata";
        QTest::newRow("bottom bar, empty zone") << formatBottomBarTime(t, "") << "09:30:15 KST";
        // London is on summer time in May, one hour ahead of UTC. The order is day, month, year.
        QTest::newRow("date-time") << formatUnixDateTime(t, "Europe/London") << "20/05/2024 01:30:15";
        QTest::newRow("date-time of 0") << formatUnixDateTime(0, "UTC") << "—";
        // The text has no zone, so it is read as Seoul time before being shown in UTC: 09:30:15
        // becomes 00:30:15.
        QTest::newRow("iso full") << formatIsoDateTime("2024-05-20 09:30:15", "UTC")
                                  << "2024. 05. 20. 00:30:15";
        // The Z makes the input UTC, so Seoul shows 18:30. The short style drops the year and the
        // seconds.
        QTest::newRow("iso short") << formatIsoDateTime("2024-05-20T09:30:15Z", "Asia/Seoul",
                                                        IsoDateStyle::Short)
                                   << "05. 20. 18:30";
        QTest::newRow("iso none, full") << formatIsoDateTime("", "UTC") << "—";
        // The short style gives an empty string for a missing time, where the full style gives a
        // dash.
        QTest::newRow("iso none, short") << formatIsoDateTime("", "UTC", IsoDateStyle::Short) << "";
        // Text that cannot be read as a time is returned unchanged.
        QTest::newRow("iso unreadable") << formatIsoDateTime("later", "UTC") << "later";
    }
    void timeTexts() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(text, expected);
    }

    void zoneOffsets() {
        // New York changed to daylight time at 2024-03-10 07:00 UTC.
        const qint64 change = *parseUtcDateTime(u"2024-03-10T07:00:00");
        // One second apart, the offset goes from -5 to -4 hours, so it has to be looked up for
        // each instant and not once per zone.
        QCOMPARE(getTimezoneOffsetSec(change - 1, "America/New_York"), -5 * 3600);
        QCOMPARE(getTimezoneOffsetSec(change, "America/New_York"), -4 * 3600);
        // The local clock jumps from 01:59 to 03:00; no minute of the hour between them exists
        // that day.
        QCOMPARE(formatUnixClock(change - 60, "America/New_York"), QStringLiteral("01:59:00"));
        QCOMPARE(formatUnixClock(change, "America/New_York"), QStringLiteral("03:00:00"));
        QCOMPARE(getTimezoneOffsetSec(change, "Asia/Seoul"), 9 * 3600);
        // An unknown zone name falls back to Seoul, as it does in the clock texts.
        QCOMPARE(getTimezoneOffsetSec(change, "nonsense"), 9 * 3600);
        QCOMPARE(getTimezoneOffsetSec(change, "UTC"), 0);
    }

    void offeredLists() {
        const auto& zones = displayTimezoneOptions();
        QCOMPARE(int(zones.size()), 11);
        QCOMPARE(zones.front().label, QStringLiteral("Asia/Seoul (KST, UTC+9)"));
        // Positions are checked as well as contents, so reordering the list fails here.
        QCOMPARE(zones.at(6).label, QStringLiteral("Europe/London (GMT/BST)"));
        QCOMPARE(zones.at(6).abbreviation, QStringLiteral("GMT"));
        // Each offered id must be known to the time zone data Qt uses, or choosing it would fall
        // back to another zone.
        for (const auto& z : zones)
            QVERIFY2(QTimeZone(z.id.toUtf8()).isValid(), qPrintable(z.id));
        const QStringList& presets = chartTimeFormatPresets();
        QCOMPARE(presets.size(), 19);
        QCOMPARE(presets.first(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QCOMPARE(presets.last(), QStringLiteral("HH:mm"));
        QVERIFY(presets.contains(QStringLiteral("MM-dd HH:mm"))); // the default is offered
    }
};

// Nothing here needs a window, so this main creates only a core application and the test runs
// without a display.
QTEST_GUILESS_MAIN(HistoryRulesTest)
#include "HistoryRulesTest.moc"
