// The engine's model and the manager's pure rules, without painting.
#include "desktop/chart/engine/ChartModel.h"

#include "core/market/PriceFormat.h"
#include "desktop/chart/ChartMath.h"
#include "desktop/chart/engine/SceneViews.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QtTest>

using namespace kx;
using namespace kx::chart;

namespace {
// The trailing Z in the strings passed here makes Qt read them as UTC. Without it Qt::ISODate
// gives local time and the expected values would shift with the machine's zone.
qint64 utc(const char* iso) {
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toSecsSinceEpoch();
}

// Bar i opens at base + i and closes half a point higher when i is even, lower when odd. The high
// and low lie 1 outside the body. With base 100, bar 1 has open 101, close 100.5, high 102 and low
// 99.5.
BarList makeBars(int n, qint64 start = 1'700'000'000, qint64 step = 60, double base = 100) {
    BarList bars;
    for (int i = 0; i < n; ++i) {
        const double o = base + i, c = base + i + (i % 2 ? -0.5 : 0.5);
        bars.push_back({start + i * step, o, std::max(o, c) + 1, std::min(o, c) - 1, c, 10.0 + i});
    }
    return bars;
}

// Point i gets v0 + i as its value, so a value read back later tells which point it came from.
std::vector<SeriesPoint> linePoints(const std::vector<qint64>& times, double v0 = 1) {
    std::vector<SeriesPoint> pts;
    for (std::size_t i = 0; i < times.size(); ++i) {
        SeriesPoint p;
        p.time = times[i];
        p.value = v0 + double(i);
        pts.push_back(p);
    }
    return pts;
}

// Several expected strings below rest on this won formatting, for example 1234.5 printed as
// "1,235" and 10 as "10.0".
QString fmt(double p) {
    return formatUpbitKrwPrice(p);
}
} // namespace

// Qt Test runs each private slot as a test of its own. A slot whose name ends in _data is not a
// test: it runs before its namesake and supplies the rows that QFETCH reads by column name, so
// names and types must agree in both.
class ChartModelTest : public QObject {
    Q_OBJECT
private slots:
    void timePatterns() {
        TimeFormatter f;
        f.setZoneName(QStringLiteral("Asia/Seoul"));
        f.setPattern(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        const qint64 t = utc("2024-05-20T00:30:15Z"); // 09:30:15 in Seoul
        // Tick labels are cut from the full pattern: the day keeps its slashes, the time loses its
        // seconds unless the kind asks for them. The month is the exception and comes out with a
        // dash.
        QCOMPARE(f.tickLabel(t, TickMarkKind::Day), QStringLiteral("2024/05/20"));
        QCOMPARE(f.tickLabel(t, TickMarkKind::Time), QStringLiteral("09:30"));
        QCOMPARE(f.tickLabel(t, TickMarkKind::TimeWithSeconds), QStringLiteral("09:30:15"));
        QCOMPARE(f.tickLabel(t, TickMarkKind::Month), QStringLiteral("2024-05"));
        QCOMPARE(f.crosshairLabel(t), QStringLiteral("2024/05/20 09:30:15"));
        // Time 0 counts as no time and formats to an empty string, not to 1970.
        QCOMPARE(f.format(0, f.pattern()), QString());
        // A pattern with nothing usable in it is not stored; pattern() then reports the default.
        f.setPattern(QStringLiteral("[ABC]"));
        QCOMPARE(f.pattern(), QStringLiteral("MM-dd HH:mm"));
        // An unknown zone name must not drop the labels to UTC: the offset stays at nine hours,
        // 32,400 s.
        f.setZoneName(QStringLiteral("Not/AZone"));
        QCOMPARE(f.offsetAt(t), 9 * 3600);
        f.setZoneName(QStringLiteral("Europe/Berlin")); // summer time must be honoured per instant
        QCOMPARE(f.offsetAt(utc("2024-07-01T00:00:00Z")), 2 * 3600);
        QCOMPARE(f.offsetAt(utc("2024-01-01T00:00:00Z")), 3600);
    }

    void timeIndexConversions_data() {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<double>("logical");
        // Bars at 0, 60, 120 and then 600 (an illiquid gap): positions are by index.
        QTest::newRow("exact") << qint64(120) << 2.0;
        // 360 lies 240 s into the 480 s gap between index 2 (120) and index 3 (600), so it maps to
        // 2 + 240 / 480 = 2.5.
        QTest::newRow("inside a gap") << qint64(360) << 2.5;
        // Past the end the last spacing, 480 s, carries on: two steps after index 3 give 5.
        QTest::newRow("beyond the last bar") << qint64(600 + 2 * 480) << 5.0;
        // Before the start the first spacing, 60 s, is used: -120 / 60 = -2.
        QTest::newRow("before the first bar") << qint64(-120) << -2.0;
    }
    void timeIndexConversions() {
        QFETCH(qint64, time);
        QFETCH(double, logical);
        TimeScale ts;
        ts.setTimes({0, 60, 120, 600});
        QCOMPARE(ts.timeToLogical(time), logical);
        // The way back must use the same spacings, inside gaps and outside the data, or a position
        // would drift when converted twice.
        QCOMPARE(ts.logicalToTime(logical).value(), time);
    }

    void defaultRanges_data() {
        QTest::addColumn<int>("bars");
        QTest::addColumn<int>("extend");
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        using K = DefaultRange::Kind;
        // The last 200 bars are shown, both ends inclusive: 250 - 200 = 50 up to 249.
        QTest::newRow("250 bars show 50..249") << 250 << 0 << int(K::Range) << 50.0 << 249.0;
        QTest::newRow("150 bars fit") << 150 << 0 << int(K::Fit) << 0.0 << 0.0;
        // Future room adds to the right end, 149 + 28 = 177, and turns a plain fit into an
        // explicit range. The left end stops at 0 because there are fewer than 200 bars.
        QTest::newRow("150 bars with future room") << 150 << 28 << int(K::Range) << 0.0 << 177.0;
        // The left end stays at 50, so the 28 extra slots widen the view and do not push out older
        // bars.
        QTest::newRow("250 bars with future room") << 250 << 28 << int(K::Range) << 50.0 << 277.0;
        QTest::newRow("one bar does nothing") << 1 << 0 << int(K::None) << 0.0 << 0.0;
    }
    void defaultRanges() {
        QFETCH(int, bars);
        QFETCH(int, extend);
        QFETCH(int, kind);
        QFETCH(double, from);
        QFETCH(double, to);
        const auto r = defaultVisibleRange(bars, 200, extend);
        QCOMPARE(int(r.kind), kind);
        // In the Fit and None rows from and to are only fillers; the range has a meaning for
        // Kind::Range alone.
        if (r.kind == DefaultRange::Kind::Range) {
            QCOMPARE(r.range.from, from);
            QCOMPARE(r.range.to, to);
        }
    }

    void tickMerging_data() {
        QTest::addColumn<qint64>("tickTime");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("count");
        QTest::addColumn<qint64>("lastTime");
        // Bars every 60 s, last at 1,700,000,240.
        QTest::newRow("same time replaces")
            << qint64(1'700'000'240) << int(TickMerge::Replaced) << 5 << qint64(1'700'000'240);
        QTest::newRow("later appends")
            << qint64(1'700'000'300) << int(TickMerge::Appended) << 6 << qint64(1'700'000'300);
        // The tick is 30 s behind, less than the 60 s interval, so its price still counts. Keeping
        // the bar's own time keeps the list in ascending order.
        QTest::newRow("30 s older keeps the last time")
            << qint64(1'700'000'210) << int(TickMerge::MergedIntoLast) << 5 << qint64(1'700'000'240);
        // 120 s behind is two full intervals: too old to belong to the last bar, and older bars
        // are not rewritten.
        QTest::newRow("two intervals older is dropped")
            << qint64(1'700'000'120) << int(TickMerge::Dropped) << 5 << qint64(1'700'000'240);
    }
    void tickMerging() {
        QFETCH(qint64, tickTime);
        QFETCH(int, result);
        QFETCH(int, count);
        QFETCH(qint64, lastTime);
        BarList bars = makeBars(5);
        // mergeTick changes the list in place, so the last bar is copied first to show that a
        // dropped tick leaves it untouched.
        const OHLCVBar before = bars.back();
        const OHLCVBar tick{tickTime, 1, 2, 0.5, 1.5, 99};
        QCOMPARE(int(mergeTick(bars, tick)), result);
        QCOMPARE(int(bars.size()), count);
        QCOMPARE(bars.back().time, lastTime);
        if (result == int(TickMerge::Dropped))
            QCOMPARE(bars.back(), before);
        else
            QCOMPARE(bars.back().close, 1.5);
    }

    void markerSnapping_data() {
        QTest::addColumn<qint64>("time");
        QTest::addColumn<qint64>("snapped");
        // Hourly bars: the window is max(2 × 3600, 60) = 7200 s.
        const qint64 t0 = 1'700'002'800;
        QTest::newRow("exact") << t0 + 3600 << t0 + 3600;
        QTest::newRow("within the window") << t0 + 3600 * 4 + 100 << t0 + 3600 * 4;
        // 7000 s after the last bar is inside the 7200 s window, so the marker sticks to that bar.
        QTest::newRow("after the last bar, within") << t0 + 3600 * 9 + 7000 << t0 + 3600 * 9;
        // At 7300 s no bar is near enough and the time comes back unchanged. The caller gets no
        // separate sign that nothing matched.
        QTest::newRow("beyond the window stays") << t0 + 3600 * 9 + 7300 << t0 + 3600 * 9 + 7300;
        QTest::newRow("before the first bar, beyond") << t0 - 8000 << t0 - 8000;
    }
    void markerSnapping() {
        QFETCH(qint64, time);
        QFETCH(qint64, snapped);
        QCOMPARE(snapToBarTime(makeBars(10, 1'700'002'800, 3600), time), snapped);
    }

    void signalLabelsFollowTypes() {
        const BarList bars = makeBars(10);
        // The second signal comes 10 s after its bar and must be snapped to it. HOLD is neither a
        // buy nor a sell and yields no label, which leaves three labels for four signals.
        const std::vector<BacktestSignal> sigs{{bars[1].time, "BUY", 1234.5},
                                               {bars[2].time + 10, "PARTIAL_SELL", 92'133'456},
                                               {bars[3].time, "SHORT_ENTRY", 10},
                                               {bars[4].time, "HOLD", 1}};
        const auto labels = signalLabels(bars, sigs, true, fmt);
        QCOMPARE(labels.size(), std::size_t(3));
        QCOMPARE(labels[0].text, QStringLiteral("매수 : 1,235"));
        QVERIFY(labels[0].isBuy);
        // At this price level the won step is 1,000, so 92,133,456 is shown as 92,133,000.
        QCOMPARE(labels[1].text, QStringLiteral("부분매도 : 92,133,000"));
        QCOMPARE(labels[1].color, QColor(0xFF, 0x98, 0x00));
        QCOMPARE(labels[1].time, bars[2].time);
        // Opening a short is labelled as a plain sell.
        QCOMPARE(labels[2].text, QStringLiteral("매도 : 10.0"));
        // With the flag off only the word remains, without the separator and the price.
        QCOMPARE(signalLabels(bars, sigs, false, fmt)[0].text, QStringLiteral("매수"));
        // The arrow marker carries no text of its own, even though the label it is made from has
        // some.
        const auto m = markerForLabel(labels[0]);
        QCOMPARE(int(m.shape), int(MarkerShape::ArrowUp));
        QCOMPARE(int(m.position), int(MarkerPosition::BelowBar));
        QVERIFY(m.text.isEmpty());
    }

    void priceExtremes() {
        // Flat bars (high 101, low 99, close 100) with one breakout above and one below.
        BarList bars;
        // Bar i has time i × 60, so dividing a label's time by 60 gives back the bar index used in
        // the expected strings. The breakouts come after bar 20, so that the 20-bar window is
        // already full.
        for (int i = 0; i < 40; ++i)
            bars.push_back({i * 60, 100, 101, 99, 100, 1});
        // 105 beats everything before it, where the top was 101, so bar 25 sets a new high over
        // both 9 and 20 bars.
        bars[25].close = 105;
        bars[25].high = 106;
        bars[26].close = 106.5; // above its threshold, but so was the previous close: no marker
        bars[26].high = 107;
        // 90 is below all earlier lows of 99, so both windows report a new low here.
        bars[35].close = 90;
        bars[35].low = 89;
        const auto labels = priceExtremeLabels(bars, fmt);
        QStringList texts;
        for (const auto& l : labels)
            texts << QString::number(l.time / 60) + u':' + l.text;
        // The order matters too: labels go by time, and within one bar the 9-bar label precedes
        // the 20-bar one.
        QCOMPARE(
            texts,
            QStringList({QStringLiteral("25:9일 신고가 : 105"), QStringLiteral("25:20일 신고가 : 105"),
                         QStringLiteral("35:9일 신저가 : 90.0"), QStringLiteral("35:20일 신저가 : 90.0")}));
        // The sides are reversed from what one might expect: a new high is marked on the sell
        // side, a new low on the buy side.
        QVERIFY(!labels[0].isBuy);
        QCOMPARE(labels[0].color, QColor(0x4d, 0xab, 0xf7));
        QVERIFY(labels[2].isBuy);
    }

    // Main and volume are fractions of the given height, the indicator height is in pixels per
    // pane. The required height exceeds the given one only when the panes' minimum height does not
    // fit.
    void paneHeights_data() {
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("panes");
        QTest::addColumn<bool>("volume");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<double>("main");
        QTest::addColumn<double>("vol");
        QTest::addColumn<double>("indicatorPx");
        QTest::addColumn<int>("required");
        QTest::newRow("no indicators keeps the weights")
            << 800.0 << 0 << true << false << 0.925 << 0.075 << 0.0 << 800;
        QTest::newRow("no indicators, no volume") << 800.0 << 0 << false << false << 1.0 << 0.0 << 0.0 << 800;
        // The indicator panes share what main and volume leave: (1 - 0.60 - 0.075) × 800 = 260 px.
        QTest::newRow("one pane") << 800.0 << 1 << true << false << 0.60 << 0.075 << 260.0 << 800;
        QTest::newRow("three panes") << 1000.0 << 3 << true << false << 0.55 << 0.06 << 130.0 << 1000;
        QTest::newRow("six panes hit the minimum")
            << 600.0 << 6 << true << false << 0.40 << 0.1 << 50.0 << 600;
        // The even share would be 0.60 × 600 / 8 = 45 px, below the 50 px minimum. Eight panes of
        // 50 px plus the main pane's 240 px need 640 px.
        QTest::newRow("eight panes need more room")
            << 600.0 << 8 << false << false << 0.40 << 0.0 << 50.0 << 640;
        QTest::newRow("small volume share is floored")
            << 2000.0 << 1 << true << false << 0.60 << 0.04 << 720.0 << 2000;
        QTest::newRow("compact with one pane") << 300.0 << 1 << true << true << 0.52 << 0.12 << 108.0 << 300;
        // Compact mode has a lower minimum. The share of 0.33 × 200 / 4 = 16.5 px is raised to 30,
        // so the required height is 0.67 × 200 + 4 × 30 = 254.
        QTest::newRow("compact minimum") << 200.0 << 4 << true << true << 0.55 << 0.12 << 30.0 << 254;
    }
    void paneHeights() {
        QFETCH(double, height);
        QFETCH(int, panes);
        QFETCH(bool, volume);
        QFETCH(bool, compact);
        QFETCH(double, main);
        QFETCH(double, vol);
        QFETCH(double, indicatorPx);
        QFETCH(int, required);
        PaneHeightInput in{height, panes, volume, compact, std::nullopt};
        const auto r = computePaneHeights(in);
        QVERIFY(qFuzzyCompare(r.mainFraction, main));
        // qFuzzyCompare is relative and breaks down when one side is 0, as in the rows without
        // volume or indicators. Adding 1 to both sides avoids that.
        QVERIFY(qFuzzyCompare(1 + r.volumeFraction, 1 + vol));
        QVERIFY(qFuzzyCompare(1 + r.indicatorHeight, 1 + indicatorPx));
        QCOMPARE(r.requiredHeight, required);
        if (panes > 0) {
            // Laid out at the required height, the stretches give the main pane m × H.
            const double total = r.mainStretch + r.volumeStretch + panes * r.indicatorStretch;
            // The main pane keeps its pixels from the given height, not from the required one:
            // with eight panes it stays at 240 px although the chart grows to 640.
            QVERIFY(std::abs(r.mainStretch / total * r.requiredHeight - main * height) < 1.0);
        }
    }

    void paneHeightsWithAreaRatio() {
        // A ratio of 3 : 1 gives the main area 3 / 4 of the height, and the volume share comes out
        // of that part: 0.75 - 0.06 = 0.69. The two indicator panes split the last quarter, 125 px
        // each.
        PaneHeightInput in{1000, 2, true, false, std::make_pair(3.0, 1.0)};
        const auto r = computePaneHeights(in);
        QVERIFY(qFuzzyCompare(r.mainFraction, 0.75 - 0.06));
        QVERIFY(qFuzzyCompare(r.indicatorHeight, (1 - 0.69 - 0.06) / 2 * 1000));
    }

    void paneRectsAddUp() {
        LayoutInput in;
        in.size = QSizeF(800, 601);
        // The last stretch is so small that its pane must end up with a height of exactly zero and
        // still keep its place in the result.
        in.stretch = {0.6, 0.1, 0.3, 0.0001};
        in.axisWidth = 60;
        const auto g = layoutPanes(in);
        QCOMPARE(g.size(), std::size_t(4));
        QCOMPARE(g[0].rect.top(), 0.0);
        QCOMPARE(g[0].plot.width(), 740.0);
        QCOMPARE(g[0].axis.left(), 740.0);
        double sum = 0;
        for (std::size_t i = 0; i < g.size(); ++i) {
            sum += g[i].rect.height();
            if (i > 0) QCOMPARE(g[i].rect.top(), g[i - 1].rect.bottom() + in.separator);
        }
        // Rounding may not lose or invent a pixel: the pane heights add up to all that is left
        // after the fixed 26 px and the three separators.
        QCOMPARE(sum, 601.0 - 26 - 3 * in.separator);
        QCOMPARE(g[3].rect.height(), 0.0);
    }

    void scalesGuardBadPrices_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("base");
        QTest::addColumn<int>("effective");
        using M = PriceScaleMode;
        QTest::newRow("log of positive prices")
            << int(M::Logarithmic) << 10.0 << 1000.0 << 10.0 << int(M::Logarithmic);
        // A zero minimum does not end log mode as long as some price is positive; only the row
        // without positive prices falls back to Normal.
        QTest::newRow("log with a zero minimum")
            << int(M::Logarithmic) << 0.0 << 1000.0 << 10.0 << int(M::Logarithmic);
        QTest::newRow("log of only negative prices")
            << int(M::Logarithmic) << -50.0 << -1.0 << -10.0 << int(M::Normal);
        QTest::newRow("percent from a positive base")
            << int(M::Percentage) << 90.0 << 110.0 << 100.0 << int(M::Percentage);
        // Percentages divide by the base, so a zero base has no answer, and a negative one would
        // turn the direction round. Both fall back to Normal.
        QTest::newRow("percent from a zero base")
            << int(M::Percentage) << 0.0 << 10.0 << 0.0 << int(M::Normal);
        QTest::newRow("percent from a negative base")
            << int(M::Percentage) << -5.0 << 10.0 << -5.0 << int(M::Normal);
    }
    void scalesGuardBadPrices() {
        QFETCH(int, mode);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, base);
        QFETCH(int, effective);
        PriceScaleOptions o;
        o.mode = PriceScaleMode(mode);
        PriceScale sc(QStringLiteral("right"), o);
        sc.setHeight(400);
        // The scale is told the base value and whether there is a positive price before it gets
        // its range, since the effective mode depends on both.
        sc.prepare(base, max > 0);
        sc.setAutoPriceRange({min, max});
        QCOMPARE(int(sc.effectiveMode()), effective);
        QVERIFY(sc.hasRange());
        const double yMax = sc.priceToY(max);
        QVERIFY(std::isfinite(yMax));
        // Price to pixel and back must agree within a relative 1e-6; the floor of 1 keeps the
        // tolerance from vanishing for small prices.
        QVERIFY(std::abs(sc.yToPrice(yMax) - max) < 1e-6 * std::max(1.0, std::abs(max)));
        for (const auto& t : sc.ticks(30)) {
            QVERIFY(std::isfinite(t.y));
            QVERIFY(!t.label.isEmpty());
        }
        if (sc.effectiveMode() == PriceScaleMode::Percentage)
            QCOMPARE(sc.formatPrice(110), QStringLiteral("10.00%"));
        // Zero and negative prices have no logarithm, so they give NaN and not some clamped
        // position that could be drawn.
        if (sc.effectiveMode() == PriceScaleMode::Logarithmic)
            QVERIFY(std::isnan(sc.priceToY(0)) && std::isnan(sc.priceToY(-1)));
    }

    void logScaleSkipsNonPositiveValues() {
        ChartModel m;
        m.setSize(QSizeF(800, 400));
        const SeriesId s = m.addSeries(SeriesType::Line, {}, 0);
        std::vector<SeriesPoint> pts = linePoints({60, 120, 180, 240});
        pts[0].value = 0; // a zero and a negative value among 10 and 1000
        pts[1].value = -5;
        pts[2].value = 10;
        pts[3].value = 1000;
        m.setSeriesData(s, pts);
        m.setBaseSeries(s);
        m.fitContent();
        m.setPriceScaleMode(0, QStringLiteral("right"), PriceScaleMode::Logarithmic);
        const auto* sc = m.priceScale(0, QStringLiteral("right"));
        QCOMPARE(int(sc->effectiveMode()), int(PriceScaleMode::Logarithmic));
        const PriceRange shown = sc->visiblePriceRange();
        QVERIFY(shown.min < 10 && shown.max > 1000);
        QVERIFY(shown.min > 1); // scaled to the positive values, not to zero
        QVERIFY(std::isnan(m.priceToY(s, 0)));
    }

    void priceTicksFollowTheWonStep() {
        PriceFormat f;
        f.kind = PriceFormat::Kind::Custom;
        f.formatter = fmt;
        // The smallest step is a function of the price because the won tick size differs between
        // price levels; the two ranges below lie far apart for that reason.
        f.minMoveAt = [](double p) { return upbitKrwTickSize(p); };
        for (const auto& [lo, hi] : {std::pair{0.0411, 0.0489}, std::pair{91'800'000.0, 92'400'000.0}}) {
            PriceScale sc(QStringLiteral("right"));
            sc.setFormat(f);
            sc.setHeight(500);
            sc.prepare(lo, true);
            sc.setAutoPriceRange({lo, hi});
            const auto ticks = sc.ticks(40);
            QVERIFY2(ticks.size() >= 3, qPrintable(QString::number(ticks.size())));
            const double step = std::abs(ticks[0].price - ticks[1].price);
            // A step finer than the tick size would print the same label on neighbouring ticks.
            // The 1e-12 only absorbs the rounding error of the subtraction.
            QVERIFY(step >= upbitKrwTickSize(hi) - 1e-12);
            for (std::size_t i = 1; i < ticks.size(); ++i) {
                QVERIFY(ticks[i - 1].y < ticks[i].y); // descending prices top to bottom
                QVERIFY(ticks[i - 1].label != ticks[i].label);
            }
        }
    }

    void timeTicksInTheDisplayZone() {
        // Hourly bars over three days: day labels sit on the first bar of each local day.
        TimeScale ts;
        std::vector<UnixTime> times;
        const qint64 start = utc("2024-05-20T00:00:00Z");
        for (int i = 0; i < 72; ++i)
            times.push_back(start + i * 3600);
        ts.setTimes(times);
        ts.setBaseIndex(71);
        // 72 bars on 720 px are about 10 px each, so the 60 px minimum distance allows a label
        // roughly every six hours.
        ts.setWidth(720);
        ts.setVisibleLogicalRange({0, 71});
        for (const char* zone : {"Asia/Seoul", "UTC"}) {
            TimeFormatter f;
            f.setZoneName(QString::fromLatin1(zone));
            const auto ticks =
                buildTimeTicks(ts, f, 60, [&](UnixTime t, TickMarkKind k) { return f.tickLabel(t, k); });
            QVERIFY(ticks.size() >= 3);
            int days = 0;
            for (std::size_t i = 0; i < ticks.size(); ++i) {
                if (i > 0) QVERIFY(ticks[i].x - ticks[i - 1].x >= 60);
                if (ticks[i].kind == TickMarkKind::Day) {
                    ++days;
                    const qint64 local = ticks[i].time + f.offsetAt(ticks[i].time);
                    QCOMPARE(local % 86400, 0); // local midnight
                }
            }
            // The data starts at 09:00 in Seoul and crosses three local midnights there. In UTC
            // the first bar is itself at midnight but does not count as a new day, which leaves
            // two.
            QCOMPARE(days, 2 + (QByteArray(zone) == "Asia/Seoul" ? 1 : 0));
        }
    }

    void seriesAlignWithTheTimeIndex() {
        ChartModel m;
        const SeriesId a = m.addSeries(SeriesType::Line, {}, 0);
        const SeriesId b = m.addSeries(SeriesType::Line, {}, 2); // pane 2 does not exist: one new pane
        QCOMPARE(m.paneCount(), 2);
        QCOMPARE(m.seriesPane(b), 1);
        m.setSeriesData(a, linePoints({60, 120, 180}));
        m.setSeriesData(b, linePoints({120, 240, 300}, 10)); // future slots beyond a's last bar
        QCOMPARE(m.timeScale().times(), (std::vector<UnixTime>{60, 120, 180, 240, 300}));
        m.setBaseSeries(a);
        // The base index follows the last bar of the base series, 180 at index 2, and not the end
        // of the merged times, which b stretches to 300.
        QCOMPARE(m.timeScale().baseIndex(), 2);
        QCOMPARE(m.series(b)->valueAt(1), 10.0);
        // Index 2 is time 180, where b has no point: a shared slot stays empty for a series
        // without data there.
        QVERIFY(!m.series(b)->has(2));
        // Prepending to a shifts b's columns with the index.
        m.setSeriesData(a, linePoints({0, 60, 120, 180}));
        QCOMPARE(m.series(b)->valueAt(2), 10.0);
        QCOMPARE(m.timeScale().baseIndex(), 3);
        // An update at a future slot fills it; an earlier time is refused.
        SeriesPoint p;
        p.time = 240;
        p.value = 7;
        QVERIFY(m.updateSeriesPoint(a, p));
        // The slot for 240 already existed through b, so the count stays at six: 0, 60, 120, 180,
        // 240, 300.
        QCOMPARE(m.timeScale().size(), 6);
        p.time = 60;
        // The last point of a is now at 240, so 60 would rewrite history and is turned down.
        QVERIFY(!m.updateSeriesPoint(a, p));
        // Removing b frees the slot only b held.
        m.removeSeries(b);
        // 300 goes with b, while 240 stays because a filled it above.
        QCOMPARE(m.timeScale().times(), (std::vector<UnixTime>{0, 60, 120, 180, 240}));
        QCOMPARE(m.seriesData(a).back().value, 7.0);
        m.removeSeries(b); // already gone: ignored
    }

    void blockMinMaxMatchesAScan() {
        std::vector<double> lo(5000), hi(5000);
        auto* rng = QRandomGenerator::global();
        for (std::size_t i = 0; i < lo.size(); ++i) {
            lo[i] = rng->bounded(1000.0);
            hi[i] = lo[i] + rng->bounded(50.0);
            // NaN on both sides makes an empty column, which must not spoil the minimum or maximum
            // of the block around it.
            if (i % 97 == 0) lo[i] = hi[i] = kNaN;
        }
        BlockMinMax mm;
        mm.rebuild(lo, hi);
        // 5000 lies above all the random values, so a query that covers index 3000 fails if the
        // single-index update did not reach its block.
        hi[3000] = 5000;
        mm.update(lo, hi, 3000);
        for (int k = 0; k < 200; ++k) {
            // The bounds are inclusive and may be equal, so a query can also cover a single
            // column.
            int a = int(rng->bounded(5000)), b = int(rng->bounded(5000));
            if (a > b) std::swap(a, b);
            PriceRange expect;
            for (int i = a; i <= b; ++i) {
                expect.merge(lo[std::size_t(i)]);
                expect.merge(hi[std::size_t(i)]);
            }
            QCOMPARE(mm.query(lo, hi, a, b), expect);
        }
    }

    void denseViewKeepsSpikes() {
        // 100,000 bars on 1,000 px: one bar per column would drop the spike; min/max keeps it.
        ChartModel m;
        m.setSize(QSizeF(1056, 600));
        const SeriesId s = m.addSeries(SeriesType::Candlestick, {}, 0);
        std::vector<SeriesPoint> pts;
        for (int i = 0; i < 100'000; ++i) {
            SeriesPoint p;
            p.time = i * 60;
            p.open = p.close = 100;
            // One high and one low stand out, each in a single bar among roughly a hundred that
            // share a pixel column.
            p.high = i == 51'234 ? 200 : 101;
            p.low = i == 77'777 ? 10 : 99;
            pts.push_back(p);
        }
        m.setSeriesData(s, pts);
        m.setBaseSeries(s);
        m.fitContent();
        PaneView v;
        buildPaneView(m, 0, v);
        QCOMPARE(v.seriesCount, std::size_t(1));
        const auto& bars = v.series[0].bars;
        QVERIFY(v.series[0].aggregated);
        // The extra one leaves room for a column cut by the plot's edge.
        QVERIFY(bars.size() <= std::size_t(v.plotWidth) + 1);
        const auto* sc = m.priceScale(0, QStringLiteral("right"));
        const double topY = sc->priceToY(200), bottomY = sc->priceToY(10);
        // The view's bars hold pixel positions, not prices, so the spike is looked up by its y on
        // the scale, to within half a pixel.
        QVERIFY(std::any_of(bars.begin(), bars.end(),
                            [&](const BarItem& b) { return std::abs(b.high - topY) < 0.5; }));
        QVERIFY(std::any_of(bars.begin(), bars.end(),
                            [&](const BarItem& b) { return std::abs(b.low - bottomY) < 0.5; }));
    }
};

// This macro supplies main() with an application object. The .moc include after it is needed
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(ChartModelTest)
#include "ChartModelTest.moc"
