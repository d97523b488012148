// The chart view on a real chart engine and indicator plotting (offscreen): how each kind
// of indicator list change reaches the chart, reload serialisation, the bars key, live-bar
// gating, hidden pages, panning and the right-click order menu.
#include "desktop/chart/view/TradingChart.h"

#include "core/indicators/IndicatorNormalize.h"
#include "desktop/chart/plotting/IndicatorPlotter.h"
#include "desktop/indicators/PaneOperations.h"
#include "tests/support/TestEnv.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace kx;
using namespace kx::indicators;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kStart = 1'716'163'200;

// Builds hourly bars as a repeatable random walk: the same seed gives the same bars, and another
// seed gives a list a test can tell apart. Each bar opens at the previous close and closes within
// 1 % of its open; for example, rnd() = 0.75 gives 1 + 0.25 * 0.02, a rise of 0.5 %. High and low
// lie 0.3 % outside the body.
BarList walk(int n, quint32 seed = 7, double price = 92'000'000, qint64 start = kStart) {
    BarList bars;
    quint32 s = seed;
    auto rnd = [&] {
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24);
    };
    for (int i = 0; i < n; ++i) {
        const double o = price;
        const double c = o * (1 + (rnd() - 0.5) * 0.02);
        bars.push_back(
            {start + i * 3600LL, o, std::max(o, c) * 1.003, std::min(o, c) * 0.997, c, 1 + rnd() * 20});
        price = c;
    }
    return bars;
}

// The enriching step matters: this function sets no plots itself, yet the colour row below
// dereferences plots and changes its first entry.
IndicatorConfig ind(const QString& id, const QString& type, QJsonObject params = {}) {
    IndicatorConfig c;
    c.id = id;
    c.type = type;
    c.params = std::move(params);
    return enrichIndicatorConfig(c);
}

// market and barsMarket agree here, so the chart accepts the bars. The market switch test sets the
// two apart.
TradingChartProps baseProps(const BarList& bars, QList<IndicatorConfig> list = {}) {
    TradingChartProps p;
    p.market = u"KRW-BTC"_s;
    p.timeframe = u"1h"_s;
    p.bars = bars;
    p.barsMarket = u"KRW-BTC"_s;
    p.indicators = std::move(list);
    return p;
}

// Holds a chart in a shown window. The window is the chart's parent and deletes it, so chart is a
// plain pointer that lives as long as the View.
struct View {
    QWidget window;
    TradingChart* chart;
    explicit View(TradingChartOptions o = {}) {
        o.chrome = true;
        window.resize(1000, 760);
        chart = new TradingChart(o, &window);
        chart->setGeometry(0, 0, 1000, 760);
        window.show();
    }
    // Spins the event loop until neither the chart nor its plotter is working and the candles are
    // ready, and returns false once ms have passed. Without ready candles it runs into that limit,
    // so tests that hold the candles back wait a fixed time instead.
    bool idle(int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms) {
            if (!chart->isBusy() && !chart->plotter()->isBusy() && chart->areCandlesReady()) {
                // A turn for queued continuations, then check again.
                QTest::qWait(40);
                if (!chart->isBusy() && !chart->plotter()->isBusy()) return true;
            }
            QTest::qWait(10);
        }
        return false;
    }
    ChartManager& cm() { return *chart->chartManager(); }
    // Gives -1 for an indicator that is not on the chart, which the removal row relies on.
    int pane(const QString& id) { return cm().getIndicatorPaneIndex(id); }
    // Every series of every indicator, to tell "rebuilt" from "kept".
    std::vector<chart::SeriesId> seriesIds() {
        std::vector<chart::SeriesId> out;
        for (const auto& e : cm().indicatorEntries())
            for (const auto& s : e.series)
                out.push_back(s.series);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<double> values(chart::SeriesId id) {
        std::vector<double> out;
        // NaN points are left out because NaN is unequal to itself: with them in, two reads of
        // unchanged data would differ and the check for recomputed values would prove nothing.
        for (const auto& p : cm().model().seriesData(id))
            if (!std::isnan(p.value)) out.push_back(p.value);
        return out;
    }
    chart::SeriesId seriesOf(const QString& id, const QString& plot) {
        if (const auto* e = cm().indicatorEntry(id))
            for (const auto& s : e->series)
                if (s.plotId == plot) return s.series;
        return chart::kNoSeries;
    }
};

// The order is relied on: the rows below address RSI, MACD and CCI as 0, 1 and 2, and each takes a
// pane of its own in that order.
QList<IndicatorConfig> threePanes() {
    return {ind(u"ind_rsi"_s, u"RSI"_s), ind(u"ind_macd"_s, u"MACD"_s), ind(u"ind_cci"_s, u"CCI"_s)};
}

} // namespace

// Every test builds its own View, so no chart state carries over between them. The usual course is
// to set props, wait for idle, and then compare counters such as fullReloadPasses and
// coverReloads, which tell a reload from an update in place when the final picture would look the
// same.
class TradingChartTest : public QObject {
    Q_OBJECT
private slots:
    void firstLoadReportsMilestonesInOrder() {
        View v;
        QStringList order;
        connect(v.chart, &TradingChart::painted, this, [&] { order << u"painted"_s; });
        connect(v.chart, &TradingChart::candlesReady, this, [&] { order << u"candlesReady"_s; });
        connect(v.chart, &TradingChart::dataLoaded, this, [&] { order << u"dataLoaded"_s; });
        QVERIFY(v.chart->isLoadingShown());
        v.chart->setProps(baseProps(walk(400), threePanes()));
        QVERIFY(v.idle());
        QCOMPARE(order.count(u"candlesReady"_s), 1);
        // indexOf gives -1 for a missing entry. Here a missing dataLoaded fails the comparison by
        // itself, but a missing painted would slip through below as the smaller value, so that one
        // is checked with contains first.
        QVERIFY(order.indexOf(u"candlesReady"_s) < order.indexOf(u"dataLoaded"_s));
        // The candles are on screen before the indicators are drawn.
        QVERIFY(order.contains(u"painted"_s));
        QVERIFY(order.indexOf(u"painted"_s) < order.indexOf(u"dataLoaded"_s));
        QVERIFY(!v.chart->isLoadingShown());
        QCOMPARE(v.chart->fullReloadPasses(), 1);
        QCOMPARE(v.chart->plotter()->indicatorIds().size(), 3);
        // 200 bars shown at first, ending at the last bar.
        const auto r = v.cm().getVisibleLogicalRange();
        QVERIFY(r);
        QVERIFY2(std::abs(r->span() - 200) < 15, qPrintable(QString::number(r->span())));

        QDir().mkpath(kxtest::outputDir());
        const QString file = kxtest::outputDir() + u"/trading-chart-three-panes.png"_s;
        QVERIFY(v.window.grab().save(file));
    }

    // Each kind of list change, observed on the chart: what was done, whether series were
    // rebuilt, and where the panes ended up.
    void indicatorChangesTakeTheirPath_data() {
        // Each row carries just an index. A new row needs a case in both switches of the test: the
        // first makes the change and names the expected action, the second checks its result.
        QTest::addColumn<int>("row");
        QTest::newRow("colour only recolours in place") << 0;
        QTest::newRow("RSI length recomputed in place") << 1;
        QTest::newRow("copy of the 2nd of 3 sits under its source") << 2;
        QTest::newRow("removal keeps the visible range") << 3;
        QTest::newRow("addition at the end is a batch add") << 4;
        QTest::newRow("reorder reloads under the cover") << 5;
        QTest::newRow("hiding is a style change") << 6;
    }
    void indicatorChangesTakeTheirPath() {
        QFETCH(int, row);
        View v;
        const QList<IndicatorConfig> before = threePanes();
        v.chart->setProps(baseProps(walk(400), before));
        QVERIFY(v.idle());
        const auto seriesBefore = v.seriesIds();
        const int coversBefore = v.chart->coverReloads();
        const int panesBefore = v.cm().model().paneCount();
        const auto rsiPlot0 = v.seriesOf(u"ind_rsi"_s, u"plot0"_s);
        const auto rsiValues = v.values(rsiPlot0);
        // Moves the view away from its initial place at the last bar, so a reload that reset the
        // range would show. The range is read back instead of reusing 150 and 300, so the later
        // comparison is with what the chart really took.
        v.cm().applyVisibleLogicalRange({150, 300});
        const auto rangeBefore = *v.cm().getVisibleLogicalRange();

        QList<IndicatorConfig> after = before;
        IndicatorChangeAction want = IndicatorChangeAction::None;
        bool sawCover = false;
        // The cover is gone again by the time idle returns, so it is sampled at each busy change
        // of the plotter while the work runs.
        connect(v.chart->plotter(), &IndicatorPlotter::busyChanged, this,
                [&](bool) { sawCover = sawCover || v.chart->isCoverShown(); });
        switch (row) {
        case 0:
            (*after[0].plots)[0].color = u"#123456"_s;
            want = IndicatorChangeAction::StyleInPlace;
            break;
        case 1:
            after[0].params.insert(u"length"_s, 7);
            want = IndicatorChangeAction::ParamsInPlace;
            break;
        case 2:
            // The copy goes right behind its source, giving RSI, MACD, copy, CCI. A pane thus
            // opens in the middle and CCI moves down, unlike the append in row 4, which puts the
            // new pane after the others.
            after = duplicateIndicatorInList(before, u"ind_macd"_s, u"ind_macd_copy"_s);
            want = IndicatorChangeAction::CoverReload;
            break;
        case 3:
            after.removeAt(1);
            want = IndicatorChangeAction::Remove;
            break;
        case 4:
            after.append(ind(u"ind_mfi"_s, u"MFI"_s));
            want = IndicatorChangeAction::Add;
            break;
        case 5:
            after = {before[2], before[0], before[1]};
            want = IndicatorChangeAction::CoverReload;
            break;
        case 6:
            after[1].hidden = true;
            want = IndicatorChangeAction::StyleInPlace;
            break;
        }
        v.chart->setIndicators(after);
        QVERIFY(v.idle());
        QCOMPARE(indicatorChangeActionName(v.chart->lastIndicatorAction()), indicatorChangeActionName(want));
        // The count stays at the one pass of the first load for every row, since a reload under
        // the cover has its own counter, checked next.
        QCOMPARE(v.chart->fullReloadPasses(), 1);
        const bool covered = want == IndicatorChangeAction::CoverReload;
        QCOMPARE(v.chart->coverReloads() - coversBefore, covered ? 1 : 0);
        QCOMPARE(v.chart->isCoverShown(), false);

        switch (row) {
        case 0: {
            QCOMPARE(v.seriesIds(), seriesBefore);
            QCOMPARE(v.cm().model().paneCount(), panesBefore);
            QCOMPARE(v.cm().model().series(rsiPlot0)->opts.color, QColor(u"#123456"_s));
            break;
        }
        case 1: {
            QCOMPARE(v.seriesOf(u"ind_rsi"_s, u"plot0"_s), rsiPlot0);
            QCOMPARE(v.seriesIds(), seriesBefore);
            QVERIFY(v.values(rsiPlot0) != rsiValues);
            break;
        }
        case 2: {
            QVERIFY(sawCover);
            const int macd = v.pane(u"ind_macd"_s);
            QCOMPARE(v.pane(u"ind_macd_copy"_s), macd + 1);
            QCOMPARE(v.pane(u"ind_cci"_s), macd + 2);
            QCOMPARE(v.pane(u"ind_rsi"_s), macd - 1);
            const auto r = *v.cm().getVisibleLogicalRange();
            QVERIFY(std::abs(r.from - rangeBefore.from) < 0.5 && std::abs(r.to - rangeBefore.to) < 0.5);
            break;
        }
        case 3: {
            QCOMPARE(v.pane(u"ind_macd"_s), -1);
            QCOMPARE(v.pane(u"ind_cci"_s), v.pane(u"ind_rsi"_s) + 1);
            const auto r = *v.cm().getVisibleLogicalRange();
            QVERIFY(std::abs(r.from - rangeBefore.from) < 0.5 && std::abs(r.to - rangeBefore.to) < 0.5);
            break;
        }
        case 4: {
            // The old series stay; the new one gets the next pane.
            for (auto id : seriesBefore)
                QVERIFY(v.cm().model().hasSeries(id));
            QCOMPARE(v.pane(u"ind_mfi"_s), v.pane(u"ind_cci"_s) + 1);
            break;
        }
        case 5: {
            QVERIFY(v.pane(u"ind_cci"_s) < v.pane(u"ind_rsi"_s));
            QVERIFY(v.pane(u"ind_rsi"_s) < v.pane(u"ind_macd"_s));
            break;
        }
        case 6: {
            QCOMPARE(v.seriesIds(), seriesBefore);
            for (const auto& s : v.cm().indicatorEntry(u"ind_macd"_s)->series)
                QVERIFY(!v.cm().model().series(s.series)->opts.visible);
            break;
        }
        }
    }

    // Bars that differ only in the last close (a tick) or that the chart already holds (a
    // prepend it made itself) never reload; a new bars key does, once.
    void barsKeyDecidesReloads() {
        View v;
        BarList bars = walk(300);
        v.chart->setProps(baseProps(bars, {ind(u"ind_rsi"_s, u"RSI"_s)}));
        QVERIFY(v.idle());
        QCOMPARE(v.chart->fullReloadPasses(), 1);

        bars.back().close *= 1.01;
        v.chart->setBars(bars, u"KRW-BTC"_s);
        OHLCVBar tick = bars.back();
        tick.close *= 1.02;
        v.chart->applyLiveBar(tick, u"KRW-BTC"_s);
        QVERIFY(v.idle());
        QCOMPARE(v.chart->fullReloadPasses(), 1);
        QCOMPARE(v.cm().rawBars().back().close, tick.close);

        // The engine took older bars itself; the host catching up with them is no reload.
        const BarList older = walk(50, 3, 90'000'000, kStart - 50 * 3600);
        // The older bars end at kStart - 3600, one hour before the first held bar, so they join
        // without a gap and all 50 are taken.
        QCOMPARE(v.cm().prependBars(older), 50);
        BarList all = older;
        // The chart now holds older in front, so its first 50 bars are skipped. Taking the rest
        // from the chart keeps the live close, and all ends up equal to what the chart already
        // has.
        all.insert(all.end(), v.cm().rawBars().begin() + 50, v.cm().rawBars().end());
        v.chart->setBars(all, u"KRW-BTC"_s);
        QVERIFY(v.idle());
        QCOMPARE(v.chart->fullReloadPasses(), 1);

        BarList grown = v.cm().rawBars();
        // A later bar handed over through setBars changes the bars key, so this list of 300 + 50 +
        // 1 = 351 bars costs a second pass.
        grown.push_back({grown.back().time + 3600, 1, 2, 0.5, 1.5, 3});
        v.chart->setBars(grown, u"KRW-BTC"_s);
        QVERIFY(v.idle());
        QCOMPARE(v.chart->fullReloadPasses(), 2);

        // Bars of another market are not shown.
        v.chart->setBars(walk(100, 9), u"KRW-ETH"_s);
        QVERIFY(v.idle());
        QCOMPARE(v.chart->fullReloadPasses(), 2);
        QCOMPARE(v.cm().getRawBarsLength(), int(grown.size()));
    }

    void changesDuringAReloadGiveOneMorePassWithTheLatestState() {
        View v;
        v.chart->setProps(baseProps(walk(300), threePanes()));
        // The first pass is under way once the chart holds the bars and waits on indicators.
        QTRY_VERIFY_WITH_TIMEOUT(v.chart->fullReloadPasses() == 1, 5000);
        QVERIFY(v.chart->isBusy());
        // Length and seed differ from the first and the intermediate lists, so a stale list would
        // show in the count and in the first close.
        const BarList latest = walk(320, 11);
        v.chart->setBars(walk(310, 5), u"KRW-BTC"_s);
        // Lets the event loop turn between changes, so that they do not all arrive in one go
        // during the running pass.
        QTest::qWait(1);
        v.chart->setIndicators({ind(u"ind_rsi"_s, u"RSI"_s)});
        QTest::qWait(1);
        v.chart->setBars(latest, u"KRW-BTC"_s);
        // The changes are held back while the first pass runs; the second pass then takes all
        // three at once, ending with 320 bars and RSI alone.
        QVERIFY(v.chart->fullReloadPasses() == 1);
        QVERIFY(v.idle());
        QCOMPARE(v.chart->fullReloadPasses(), 2);
        QCOMPARE(v.cm().getRawBarsLength(), 320);
        QCOMPARE(v.cm().rawBars().front().close, latest.front().close);
        QCOMPARE(v.chart->plotter()->indicatorIds(), QStringList{u"ind_rsi"_s});
    }

    void liveBarsWaitForTheCandlesAndFollowTheMarket() {
        View v;
        BarList bars = walk(200);
        // The closes mark the bars: 1 for a tick on the last loaded bar, 95,000,000 for one an
        // hour later and 3 for another market, so the close found at the end tells which of them
        // was applied.
        OHLCVBar early = bars.back();
        early.close = 1;
        OHLCVBar newer = bars.back();
        newer.time += 3600;
        newer.close = 95'000'000;
        OHLCVBar foreign = newer;
        foreign.close = 3;

        // The slot shows KRW-BTC 1h; its bars are still loading.
        v.chart->setProps(baseProps({}));
        v.chart->applyLiveBar(early, u"KRW-BTC"_s);
        v.chart->applyLiveBar(newer, u"KRW-BTC"_s); // replaces the held one
        v.chart->applyLiveBar(foreign, u"KRW-ETH"_s);
        QVERIFY(v.chart->hasPendingLiveBar());
        QTest::qWait(50);
        QVERIFY(v.chart->isLoadingShown());
        v.chart->setBars(bars, u"KRW-BTC"_s);
        QVERIFY(v.idle());
        QVERIFY(!v.chart->hasPendingLiveBar());
        // The held tick is later than the last loaded bar, so it is appended: 200 + 1 = 201. Had
        // the early one been kept, the count would be 200.
        QCOMPARE(v.cm().getRawBarsLength(), 201);
        QCOMPARE(v.cm().rawBars().back().close, 95'000'000.0);

        v.chart->applyLiveBar(foreign, u"KRW-ETH"_s);
        QCOMPARE(v.cm().rawBars().back().close, 95'000'000.0);

        // A market switch clears the chart at once and holds ticks until the new candles.
        TradingChartProps eth = baseProps({}, {});
        // Plays a host that has switched market but still hands over the old bars; barsMarket is
        // what lets the chart refuse them.
        eth.market = u"KRW-ETH"_s;
        eth.barsMarket = u"KRW-BTC"_s;
        eth.bars = bars;
        v.chart->setProps(eth);
        QVERIFY(!v.cm().hasMainSeries());
        v.chart->applyLiveBar(foreign, u"KRW-ETH"_s);
        QVERIFY(v.chart->hasPendingLiveBar());
        QTest::qWait(50);
        QVERIFY(!v.cm().hasMainSeries()); // BTC bars are not shown on the ETH chart
        v.chart->setBars(walk(150, 4, 4'000'000), u"KRW-ETH"_s);
        QVERIFY(v.idle());
        // The new candles end at kStart + 149 hours and the held ETH tick lies at kStart + 200
        // hours, so it becomes the last bar once they are in.
        QCOMPARE(v.cm().rawBars().back().close, 3.0);
    }

    void hiddenPageDefersTheWork() {
        View v;
        v.chart->setPageVisible(false);
        v.chart->setProps(baseProps(walk(200), {ind(u"ind_rsi"_s, u"RSI"_s)}));
        QTest::qWait(100);
        QCOMPARE(v.chart->fullReloadPasses(), 0);
        QVERIFY(!v.cm().hasMainSeries());
        v.chart->setPageVisible(true);
        QVERIFY(v.idle());
        QCOMPARE(v.chart->fullReloadPasses(), 1);
        QCOMPARE(v.chart->plotter()->indicatorIds(), QStringList{u"ind_rsi"_s});
    }

    // A press-drag beyond 2 px pans and the release selects nothing; a 2 px wobble is a click.
    void dragPansAndSwallowsTheClick() {
        View v;
        v.chart->setProps(baseProps(walk(400)));
        QVERIFY(v.idle());
        QWidget* w = v.cm().widget();
        int selects = 0;
        connect(&v.cm(), &ChartManager::barSelectClicked, this, [&](int, qint64) { ++selects; });
        const auto before = *v.cm().getVisibleLogicalRange();
        const QPoint start(400, 150);
        QTest::mousePress(w, Qt::LeftButton, {}, start);
        QTest::mouseMove(w, start + QPoint(2, 0));
        QTest::mouseRelease(w, Qt::LeftButton, {}, start + QPoint(2, 0));
        QCOMPARE(selects, 1);
        QCOMPARE(*v.cm().getVisibleLogicalRange(), before);

        QTest::mousePress(w, Qt::LeftButton, {}, start);
        for (int dx = 10; dx <= 120; dx += 10) {
            // Qt reports the held buttons of a move in buttons(), with button() as NoButton, so
            // the left button is passed in that place to make this a drag.
            QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx, 0)),
                             w->mapToGlobal(QPointF(start + QPoint(dx, 0))), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(w, &move);
        }
        QTest::mouseRelease(w, Qt::LeftButton, {}, start + QPoint(120, 0));
        QTest::qWait(450);
        QCOMPARE(selects, 1);
        const auto after = *v.cm().getVisibleLogicalRange();
        QVERIFY2(after.from < before.from - 5, qPrintable(QString::number(after.from - before.from)));
    }

    // Double clicks: an indicator pane opens its settings, the candles their style, empty
    // candle plot toggles candle-only mode unless that is locked.
    void doubleClicksFollowWhatIsUnderThePointer() {
        View v;
        v.chart->setProps(baseProps(walk(300), {ind(u"ind_rsi"_s, u"RSI"_s)}));
        QVERIFY(v.idle());
        QWidget* w = v.cm().widget();
        QStringList asked;
        connect(v.chart, &TradingChart::indicatorSettingsRequested, this,
                [&](const QString& id) { asked << id; });
        connect(v.chart, &TradingChart::candleStyleRequested, this, [&] { asked << u"candles"_s; });
        // Two quick clicks make the pair; the wait after them keeps the next pair from being
        // counted with this one.
        auto doubleClick = [&](QPoint at) {
            QTest::mouseClick(w, Qt::LeftButton, {}, at);
            QTest::mouseClick(w, Qt::LeftButton, {}, at);
            QTest::qWait(450);
        };
        const auto rsi = *v.cm().getIndicatorPaneScreenLayout(u"ind_rsi"_s);
        doubleClick(QPoint(300, int(rsi.top + rsi.height / 2)));
        QCOMPARE(asked, QStringList{u"ind_rsi"_s});

        // Bar 280 of 300 lies inside the initial view of about the last 200 bars, so its x is on
        // screen.
        const OHLCVBar& bar = v.cm().rawBars()[280];
        const double top = *v.cm().getPaneTopY(0);
        // priceToY counts from the top of the pane, so the pane's own top is added to get a widget
        // position; the middle of the body lies on the candle.
        const QPoint onBar(int(*v.cm().timeToX(bar.time)),
                           int(top + *v.cm().priceToY((bar.open + bar.close) / 2)));
        doubleClick(onBar);
        QCOMPARE(asked.last(), u"candles"_s);

        QVERIFY(!v.chart->candleOnly());
        doubleClick(QPoint(onBar.x(), int(top) + 4));
        QVERIFY(v.chart->candleOnly());
        doubleClick(QPoint(onBar.x(), int(top) + 4));
        QVERIFY(!v.chart->candleOnly());
        TradingChartProps locked = v.chart->props();
        locked.candleOnlyLocked = true;
        v.chart->setProps(locked);
        doubleClick(QPoint(onBar.x(), int(top) + 4));
        QVERIFY(!v.chart->candleOnly());
        QCOMPARE(asked.size(), 2);
    }

    // Switching a small chart's group off hides that group's indicators and leaves the rest
    // and the candles shown.
    void sessionOverlaySwitchesHideTheirGroup() {
        View v;
        TradingChartProps p =
            baseProps(walk(300), {ind(u"ind_sma"_s, u"SMA"_s), ind(u"ind_bb"_s, u"BollingerBands"_s)});
        p.sessionOverlaySwitches = true;
        v.chart->setProps(p);
        QVERIFY(v.idle());
        // Expects the entry to be there even while its group is off: switching a group off hides
        // the series and does not take the indicator from the chart.
        auto shown = [&](const QString& id) {
            bool any = false;
            for (const auto& s : v.cm().indicatorEntry(id)->series)
                any = any || v.cm().model().series(s.series)->opts.visible;
            return any;
        };
        QVERIFY(shown(u"ind_sma"_s) && shown(u"ind_bb"_s));
        QList<QString> labels;
        for (auto* box : v.chart->findChildren<QCheckBox*>())
            labels << box->text();
        // All three boxes show although the list has no indicator for the second one, so the boxes
        // do not follow the list.
        QCOMPARE(labels, (QList<QString>{u"이동평균선"_s, u"일목균형표"_s, u"볼린저 밴드"_s}));
        v.chart->setSessionOverlayGroup(u"ma"_s, false);
        QVERIFY(v.idle());
        QVERIFY(!shown(u"ind_sma"_s));
        QVERIFY(shown(u"ind_bb"_s));
        QVERIFY(v.cm().model().series(v.cm().mainSeries())->opts.visible);
        v.chart->setSessionOverlayGroup(u"ma"_s, true);
        QVERIFY(v.idle());
        QVERIFY(shown(u"ind_sma"_s));
    }

    void rightClickMenuAsksForAnOrder() {
        View v;
        TradingChartProps p = baseProps(walk(300));
        p.ordersEnabled = true;
        v.chart->setProps(p);
        QVERIFY(v.idle());
        QString market, side;
        double price = 0;
        connect(v.chart, &TradingChart::orderRequested, this,
                [&](const QString& m, double pr, const QString& s) {
                    market = m;
                    price = pr;
                    side = s;
                });
        QWidget* w = v.cm().widget();
        // Near the window's right edge: the menu stays 8 px inside.
        const QPoint at(w->width() - 100, 120);
        // Taken before the press, at the same point, so the order must carry the price under the
        // pointer.
        const double expected = *v.cm().getTradePriceAtChartPoint(at.x(), at.y());
        QTest::mousePress(w, Qt::RightButton, {}, at);
        auto* menu = v.chart->orderMenu();
        QVERIFY(menu && menu->isVisible());
        QCOMPARE(menu->size(), QSize(168, 88));
        // The menu is 168 px wide but the press is only 100 px from the chart widget's right edge,
        // so opened at the pointer it would reach 68 px beyond; it has to be moved left.
        QVERIFY(menu->geometry().right() <= v.window.width() - 8);
        const auto labels = menu->findChildren<QLabel*>();
        QStringList texts;
        for (auto* l : labels)
            texts << l->text();
        QVERIFY2(texts.contains(u"비트코인"_s), qPrintable(texts.join(u'|')));
        QTest::mouseClick(menu->findChild<QPushButton*>(u"sell"_s), Qt::LeftButton);
        QCOMPARE(market, u"KRW-BTC"_s);
        QCOMPARE(side, u"sell"_s);
        QCOMPARE(price, expected);
        QVERIFY(!menu->isVisible());

        // Escape closes it without an order; orders off: no menu.
        QTest::mousePress(w, Qt::RightButton, {}, at);
        // The pointer from the first opening is used on, so the chart has to show the same menu
        // widget again and not delete it on closing.
        QVERIFY(menu->isVisible());
        QTest::keyClick(menu, Qt::Key_Escape);
        QVERIFY(!menu->isVisible());
        v.chart->setOrdersEnabled(false);
        QTest::mousePress(w, Qt::RightButton, {}, at);
        QVERIFY(!menu->isVisible());
    }
};

QTEST_MAIN(TradingChartTest)
#include "TradingChartTest.moc"
