// Indicator plotting on a real chart (offscreen): every catalogue type, pane placement and
// tidying, stale results, Ichimoku spans and cloud, the OBV scale, the tick refresh
// against a full recomputation, in-place parameter changes, overlay switches, crosshair
// values, and screenshots for a person to look at.
#include "desktop/chart/plotting/IndicatorPlotter.h"

#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorRegistry.h"
#include "tests/desktop/chart/ChartTestBars.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QSemaphore>
#include <QtTest>
#include <atomic>

using namespace kx;
using namespace kx::chart;
using namespace kx::indicators;
using namespace kx::plotting;
using namespace Qt::StringLiterals;

namespace {

// Bar times are counted in seconds. The value lies on a whole hour, so hourly steps of 3600 stay
// on hour boundaries both forwards and when a test places older bars before it.
constexpr qint64 kStart = 1'716'163'200; // on the hour

// A deterministic random walk with volume, hourly bars.
BarList walk(int n, quint32 seed = 12345, double price = 92'000'000, qint64 start = kStart) {
    // The same arguments give the same bars on each run, so a failure can be repeated. Tests that
    // need two distinguishable data sets pass another seed and another starting price.
    return kxtest::hourlyWalk(n, seed, price, start);
}
using kxtest::cfg;

IndicatorChartContext hourly() {
    // Market and timeframe must match what Fixture::withContext gives the plotter; otherwise the
    // expected values would be computed for a different context than the plotted ones.
    return IndicatorChartContext{u"KRW-BTC"_s, u"1h"_s, nullptr};
}

// A shown chart with its plotter, made anew for each test. The member order matters: the chart
// manager is built on the container and the plotter on the manager, and destruction runs the other
// way, so neither outlives what it points to.
struct Fixture {
    QWidget container;
    ChartManager cm;
    IndicatorPlotter plotter;
    explicit Fixture(const BarList& bars, const QString& theme = u"dark"_s, IndicatorPlotterOptions o = {})
        : cm(&container, theme)
        , plotter(&cm, withContext(std::move(o))) {
        // The container gets its size and is shown before the bars go in, since later checks read
        // pane heights, positions and x coordinates.
        container.resize(1000, 700);
        container.show();
        cm.setData(bars, ChartType::Candlestick, theme);
    }
    // Market and timeframe are overwritten whatever the caller passed; other options, such as a
    // substituted calculator, are kept.
    static IndicatorPlotterOptions withContext(IndicatorPlotterOptions o) {
        o.market = u"KRW-BTC"_s;
        o.timeframe = u"1h"_s;
        return o;
    }
    // Results arrive asynchronously, so tests call this after a change and before they read
    // series. qWait keeps the event loop running, without which queued results could not be
    // delivered. The time limit keeps a stuck computation from hanging the run.
    bool settle(int ms = 10000) {
        QElapsedTimer t;
        t.start();
        while ((plotter.isBusy() || cm.indicatorRefreshRunning()) && t.elapsed() < ms)
            QTest::qWait(5);
        return !plotter.isBusy();
    }
    const IndicatorEntry* entry(const QString& id) const { return cm.indicatorEntry(id); }
    QStringList plotIds(const QString& id) const { return cm.getIndicatorSeriesPlotIds(id); }
    // Looks a series up by plot id rather than by position, because a hidden plot may have no
    // series at all. Gives kNoSeries when the indicator or the plot is absent.
    SeriesId series(const QString& id, const QString& plotId) const {
        if (const auto* e = entry(id))
            for (const auto& s : e->series)
                if (s.plotId == plotId) return s.series;
        return kNoSeries;
    }
    // Counts the panes below the chart's own. With 5 panes in all and the first indicator pane at
    // index 2, the result is 3.
    int indicatorPanes() const { return cm.model().paneCount() - cm.firstIndicatorPane(); }
    // The cloud is a primitive attached to a series, not a series itself, so it is found by its
    // type among the entry's primitives. Null means that the indicator is absent or has no cloud
    // attached.
    std::shared_ptr<IchimokuCloudPlugin> cloud(const QString& id) const {
        if (const auto* e = entry(id))
            for (const auto& [sid, prim] : e->primitives)
                if (auto c = std::dynamic_pointer_cast<IchimokuCloudPlugin>(prim)) return c;
        return nullptr;
    }
};

// Every series of an indicator holds exactly what a full computation over the chart's
// bars gives; empty text when it does, else the first difference.
QString differenceFromRecompute(const Fixture& f, const IndicatorConfig& config) {
    // The config is completed in the same way as for plotting, so a test can pass the short form
    // from cfg(). The entry is then looked up by the same id.
    const IndicatorConfig c = enrichIndicatorConfig(config);
    // The bars are read from the chart at the time of the call, so ticks, appended bars and
    // prepended history are all part of the expected result.
    const PlotComputation want = computePlots(c, f.cm.rawBars(), hourly(), defaultIndicatorCalculator());
    const auto* e = f.entry(c.id);
    if (!e) return u"no entry"_s;
    // The loop goes over the series on the chart, not over the computed plots. A computed plot
    // without a series is therefore not reported here; tests that care about the set of series
    // check plotIds().
    for (const auto& s : e->series) {
        const auto have = f.cm.model().seriesData(s.series);
        const PreparedPlot* p = want.plot(s.plotId);
        if (!p) return s.plotId + u" not computed"_s;
        // Sizes are compared first, which also keeps the index in the loop below valid for both
        // lists.
        if (have.size() != p->points.size())
            return QStringLiteral("%1: %2 points, want %3")
                .arg(s.plotId)
                .arg(have.size())
                .arg(p->points.size());
        // Values are compared without a tolerance: an incremental refresh has to give the same
        // doubles as a full run. Colours count for histograms only, where each bar carries its
        // own. The message prints 17 significant digits, enough to tell any two different doubles
        // apart.
        for (std::size_t i = 0; i < have.size(); ++i)
            if (have[i].time != p->points[i].time || have[i].value != p->points[i].value ||
                (s.isHistogram && have[i].color != p->points[i].color))
                return QStringLiteral("%1[%2]: %3 @%4, want %5 @%6")
                    .arg(s.plotId)
                    .arg(i)
                    .arg(have[i].value, 0, 'g', 17)
                    .arg(have[i].time)
                    .arg(p->points[i].value, 0, 'g', 17)
                    .arg(p->points[i].time);
    }
    // The series loop does not reach the cloud, so its points are compared separately. A missing
    // cloud counts as a difference even if no points are expected.
    if (c.type == "IchimokuCloud"_L1) {
        const auto cloud = f.cloud(c.id);
        if (!cloud || cloud->points() != want.cloud) return u"cloud differs"_s;
    }
    return {};
}

} // namespace

// Each slot builds its own Fixture, so no chart state passes from one test to the next. A slot
// with a matching _data function runs once for each row.
class IndicatorPlotterTest : public QObject {
    Q_OBJECT
private slots:
    void everyCatalogueTypePlots_data() {
        QTest::addColumn<QString>("type");
        // The rows come from the registry itself, so a type added there is tested without a change
        // here.
        for (const auto& def : INDICATOR_REGISTRY())
            QTest::newRow(qPrintable(def.type)) << def.type;
    }
    void everyCatalogueTypePlots() {
        QFETCH(QString, type);
        const BarList bars = walk(400);
        Fixture f(bars);
        const IndicatorConfig c = enrichIndicatorConfig(cfg(u"ind_1"_s, type));
        f.plotter.addIndicator(c);
        QVERIFY(f.settle());
        const IndicatorDef* def = getIndicatorDef(type);
        const auto* e = f.entry(u"ind_1"_s);
        QVERIFY(e);
        const PlotComputation want = computePlots(c, bars, hourly(), defaultIndicatorCalculator());
        QVERIFY(want.ok);
        // Marker types own no series; their markers are put on the candle series. Only the number
        // of markers is compared, and the series checks below do not apply.
        if (def->returnsMarkers) {
            QVERIFY(e->series.empty());
            QCOMPARE(f.cm.model().series(f.cm.mainSeries())->markers.size(), want.markers.size());
            return;
        }
        QVERIFY2(!e->series.empty(), "no series");
        // An overlay shares pane 0 with the candles. Any other type must take the first indicator
        // pane, as it is the only indicator on this chart.
        QCOMPARE(e->pane, def->overlay ? 0 : f.cm.firstIndicatorPane());
        QVERIFY2(differenceFromRecompute(f, c).isEmpty(), qPrintable(differenceFromRecompute(f, c)));
        for (const auto& s : e->series) {
            const Series* series = f.cm.model().series(s.series);
            QCOMPARE(f.cm.model().seriesPane(s.series), e->pane);
            // Each series is matched to its plot definition by id. Histogram plots need a
            // histogram series, while scatter plots are drawn by a series that shows its points
            // only.
            const PlotDef* plot = nullptr;
            for (const auto& p : *c.plots)
                if (p.id == s.plotId) plot = &p;
            QVERIFY(plot);
            QCOMPARE(series->type == SeriesType::Histogram, plot->type == "histogram"_L1);
            QCOMPARE(series->opts.pointsOnly, plot->type == "scatter"_L1);
            // A hidden plot that still has a series must have that series switched off. OBV is the
            // exception: its series are expected to be visible whatever the plot settings say.
            QCOMPARE(series->opts.visible, c.isPlotVisible(s.plotId) || type == "OBV"_L1);
        }
        // Something is drawn: the chart renders without trouble.
        QVERIFY(!f.cm.screenshotImage().isNull());
    }

    // For RSI a hidden signal plot has no series, instead of an invisible one. Switching it on or
    // off therefore changes the set of series, and the rebuild must keep both the plot order and
    // the pane.
    void twoLineTypeRebuildsInPlotOrder() {
        Fixture f(walk(300));
        IndicatorConfig rsi = cfg(u"rsi"_s, u"RSI"_s);
        rsi.plotVisibility = QMap<QString, bool>{{u"plot1"_s, false}};
        f.plotter.addIndicator(rsi);
        QVERIFY(f.settle());
        QCOMPARE(f.plotIds(u"rsi"_s), QStringList{u"plot0"_s});
        const int pane = f.cm.getIndicatorPaneIndex(u"rsi"_s);
        rsi.plotVisibility = QMap<QString, bool>{{u"plot1"_s, true}};
        f.plotter.applyIndicatorStyle(rsi);
        // The signal series has to be created and filled, so even a style change needs a wait
        // here.
        QVERIFY(f.settle());
        QCOMPARE(f.plotIds(u"rsi"_s), (QStringList{u"plot0"_s, u"plot1"_s}));
        QCOMPARE(f.cm.getIndicatorPaneIndex(u"rsi"_s), pane);
        QVERIFY(differenceFromRecompute(f, rsi).isEmpty());
        // Hidden again: the signal series goes.
        rsi.plotVisibility = QMap<QString, bool>{{u"plot1"_s, false}};
        f.plotter.applyIndicatorStyle(rsi);
        QVERIFY(f.settle());
        QCOMPARE(f.plotIds(u"rsi"_s), QStringList{u"plot0"_s});
    }

    void panePlacement_data() {
        QTest::addColumn<QStringList>("ids");
        QTest::addColumn<QStringList>("mergedWith"); // per id, empty = none
        QTest::addColumn<QList<int>>("panes");       // per id, counted from the first indicator pane
        QTest::newRow("merged into a host on the chart")
            << QStringList{u"a"_s, u"b"_s} << QStringList{{}, u"a"_s} << QList<int>{0, 0};
        // No indicator with the id zz is in the batch, so the link leads nowhere and b is placed
        // as if it had none.
        QTest::newRow("host not on the chart: own pane")
            << QStringList{u"a"_s, u"b"_s} << QStringList{{}, u"zz"_s} << QList<int>{0, 1};
        QTest::newRow("host listed after its guest loads first")
            << QStringList{u"b"_s, u"a"_s} << QStringList{u"a"_s, {}} << QList<int>{0, 0};
        // Following the links from a leads to b and back to a, so there is no host to settle on.
        // Both links are ignored, which gives panes 0 and 1.
        QTest::newRow("a loop: each its own pane")
            << QStringList{u"a"_s, u"b"_s} << QStringList{u"b"_s, u"a"_s} << QList<int>{0, 1};
        // a and b have no link and take panes 0 and 1. c joins a in pane 0. d names c, which is
        // itself a guest, so the link is followed on to a and d also lands in pane 0.
        QTest::newRow("chain to the host") << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s}
                                           << QStringList{{}, {}, u"a"_s, u"c"_s} << QList<int>{0, 1, 0, 0};
    }
    void panePlacement() {
        QFETCH(QStringList, ids);
        QFETCH(QStringList, mergedWith);
        QFETCH(QList<int>, panes);
        Fixture f(walk(200));
        // Types are given by position in the list, not by id: in the row that starts with b, b is
        // the RSI and a the CCI.
        const QStringList types{u"RSI"_s, u"CCI"_s, u"MACD"_s, u"MFI"_s};
        QList<IndicatorConfig> list;
        for (int i = 0; i < ids.size(); ++i) {
            IndicatorConfig c = cfg(ids[i], types[i]);
            if (!mergedWith[i].isEmpty()) c.mergedWith = mergedWith[i];
            list << c;
        }
        f.plotter.addIndicatorsBatch(list);
        QVERIFY(f.settle());
        const int first = f.cm.firstIndicatorPane();
        for (int i = 0; i < ids.size(); ++i)
            QCOMPARE(f.cm.getIndicatorPaneIndex(ids[i]) - first, panes[i]);
        // The highest expected index plus one must be the number of panes, which shows that no
        // empty pane is left over. For the chain row that is 1 + 1 = 2.
        QCOMPARE(f.indicatorPanes(), *std::max_element(panes.begin(), panes.end()) + 1);
    }

    void removingTheMiddlePaneLeavesNoGap() {
        Fixture f(walk(200));
        f.plotter.addIndicatorsBatch({cfg(u"a"_s, u"RSI"_s), cfg(u"b"_s, u"MACD"_s), cfg(u"c"_s, u"CCI"_s)});
        QVERIFY(f.settle());
        QCOMPARE(f.indicatorPanes(), 3);
        const int first = f.cm.firstIndicatorPane();
        // Removal takes effect at once, so the checks follow without settle(). With a, b and c at
        // offsets 0, 1 and 2, c must move up to offset 1.
        f.plotter.removeIndicator(u"b"_s);
        QCOMPARE(f.indicatorPanes(), 2);
        QCOMPARE(f.cm.getIndicatorPaneIndex(u"a"_s), first);
        QCOMPARE(f.cm.getIndicatorPaneIndex(u"c"_s), first + 1);
        const auto layouts = f.cm.getIndicatorSubPaneLayouts();
        QCOMPARE(layouts.size(), std::size_t(2));
        // One pixel of difference is allowed, because the available height may not divide evenly
        // between the two panes.
        QVERIFY(std::abs(layouts[0].height - layouts[1].height) <= 1);
        QVERIFY(std::abs(layouts[0].top + layouts[0].height - layouts[1].top) <= 6); // a separator at most
        QCOMPARE(f.cm.model().paneStretch(first), f.cm.model().paneStretch(first + 1));
    }

    void collidingHostsAreSplit() {
        Fixture f(walk(200));
        IndicatorConfig b = cfg(u"b"_s, u"CCI"_s);
        b.mergedWith = u"a"_s;
        f.plotter.addIndicatorsBatch({cfg(u"a"_s, u"RSI"_s), b});
        QVERIFY(f.settle());
        const int first = f.cm.firstIndicatorPane();
        QCOMPARE(f.cm.getIndicatorPaneIndex(u"b"_s), first);
        // Unlinked in place: it stays until the next layout pass finds two hosts in one pane.
        b.mergedWith.reset();
        f.plotter.refreshIndicatorParamsInPlace({b});
        QVERIFY(f.settle());
        QCOMPARE(f.cm.getIndicatorPaneIndex(u"b"_s), first);
        f.plotter.addIndicator(cfg(u"c"_s, u"MACD"_s));
        QVERIFY(f.settle());
        QCOMPARE(f.cm.getIndicatorPaneIndex(u"a"_s), first);
        // A set is used because either order of b and c is acceptable; what matters is that each
        // has a pane of its own and a keeps the first one.
        QSet<int> panes{f.cm.getIndicatorPaneIndex(u"b"_s), f.cm.getIndicatorPaneIndex(u"c"_s)};
        QCOMPARE(panes, (QSet<int>{first + 1, first + 2}));
        QCOMPARE(f.indicatorPanes(), 3);
    }

    void staleResultsLeaveNothing() {
        struct Gate {
            QSemaphore open;
            std::atomic<int> calls{0};
        };
        // The gate is shared with the calculator, which holds its own reference and may be copied
        // into the plotter. The counter is atomic and the semaphore blocks, so the calculator can
        // be held on another thread while the test goes on.
        auto gate = std::make_shared<Gate>();
        IndicatorPlotterOptions o;
        // The call is counted before it waits, so a count of 1 tells the test that a computation
        // has started and is being held with the old bars. The wait ends after ten seconds at the
        // latest, so a failed test does not block for good.
        o.calculator = [gate](const QString& type, std::span<const OHLCVBar> bars, const QJsonObject& params,
                              const IndicatorChartContext& ctx) {
            ++gate->calls;
            gate->open.tryAcquire(1, 10000);
            return calculateIndicator(type, bars, params, ctx);
        };
        // The two sets differ in seed, length and price level, so values computed from one cannot
        // pass for values of the other.
        const BarList first = walk(200, 1), second = walk(250, 2, 50'000'000);
        Fixture f(first, u"dark"_s, o);
        f.plotter.addIndicator(cfg(u"rsi"_s, u"RSI"_s));
        QTRY_COMPARE(gate->calls.load(), 1);
        f.cm.setData(second, ChartType::Candlestick, u"dark"_s); // new market while computing
        gate->open.release(1);
        // A discarded result gives no signal to wait for, so the test allows a fixed time in which
        // a wrong one could still show up.
        QTest::qWait(300);
        QVERIFY(!f.entry(u"rsi"_s));
        QCOMPARE(f.cm.model().allSeries().size(), std::size_t(2)); // candles and volume only
        QCOMPARE(f.cm.model().paneCount(), 2);

        // The same request again lands on the new bars only.
        f.plotter.addIndicator(cfg(u"rsi"_s, u"RSI"_s));
        QTRY_COMPARE(gate->calls.load(), 2);
        // New bars arrive in place (same indicators) while it computes: computed again.
        const BarList third = walk(260, 3, 40'000'000);
        f.cm.recalculateIndicators(third);
        // One permit frees the held second call and another the repeated computation; the rest are
        // spare. The count of exactly 3 below then shows that the new bars caused one more
        // computation, not several.
        gate->open.release(10);
        QVERIFY(f.settle());
        QCOMPARE(gate->calls.load(), 3);
        QCOMPARE(f.cm.model().seriesData(f.series(u"rsi"_s, u"plot0"_s)).back().time, third.back().time);
        QVERIFY(differenceFromRecompute(f, cfg(u"rsi"_s, u"RSI"_s)).isEmpty());
    }

    void ichimokuSpansAheadAndCloud() {
        const BarList bars = walk(100);
        Fixture f(bars);
        f.plotter.addIndicator(cfg(u"ichi"_s, u"IchimokuCloud"_s));
        QVERIFY(f.settle());
        // The spans reach senkou − 1 = 25 bars past the last candle, and so does the cloud.
        const qint64 end = bars.back().time + 25 * 3600;
        for (const auto& plot : {u"plot3"_s, u"plot4"_s})
            QCOMPARE(f.cm.model().seriesData(f.series(u"ichi"_s, plot)).back().time, end);
        const auto cloud = f.cloud(u"ichi"_s);
        QVERIFY(cloud);
        QCOMPARE(cloud->points().back().time, end);
        // The cloud needs both spans, so the later one, span B, sets its start: first value on bar
        // 51, drawn at bar 76. With 100 bars the cloud runs from position 76 to 124.
        QCOMPARE(cloud->points().front().time, bars[51 + 25].time); // span B needs 52 bars
        QVERIFY(f.cm.hasIchimoku());
        QVERIFY(f.cm.getLoadedIndicatorIds().contains(u"ichi"_s));
        // The cloud sits on the candles: it stays when the candles are switched off and
        // goes with the indicator's group.
        QVERIFY(cloud->bullishVisible() && cloud->bearishVisible());
        f.plotter.setChartOverlayGroupVisible(u"candle"_s, false);
        QVERIFY(!f.cm.model().series(f.cm.mainSeries())->opts.visible);
        QVERIFY(cloud->bullishVisible());
        f.plotter.setChartOverlayGroupVisible(u"ichimoku"_s, false);
        QVERIFY(!cloud->bullishVisible() && !cloud->bearishVisible());
        QVERIFY(!f.cm.model().series(f.series(u"ichi"_s, u"plot0"_s))->opts.visible);

        // 52 bars: span B has its first value on the last bar, drawn 25 bars ahead, so
        // the cloud would have one point only; it is cleared.
        Fixture g(walk(52));
        g.plotter.addIndicator(cfg(u"ichi"_s, u"IchimokuCloud"_s));
        QVERIFY(g.settle());
        QVERIFY(g.cloud(u"ichi"_s));
        QVERIFY(g.cloud(u"ichi"_s)->points().empty());
        // The cloud object stays attached but empty and hasCloud is false, while the span B line
        // keeps its single point.
        QVERIFY(!g.cm.indicatorEntry(u"ichi"_s)->hasCloud);
        QCOMPARE(g.cm.model().seriesData(g.series(u"ichi"_s, u"plot4"_s)).size(), std::size_t(1));
    }

    void obvHasItsOwnScale() {
        // Flat bars: OBV stays 0, a zero range the scale still shows.
        BarList flat = walk(60);
        // On-balance volume changes only when the close changes. With equal closes the bars'
        // volume is never added or subtracted.
        for (auto& b : flat)
            b.open = b.high = b.low = b.close = 1000;
        Fixture f(flat);
        f.plotter.addIndicatorsBatch({cfg(u"rsi"_s, u"RSI"_s), cfg(u"obv"_s, u"OBV"_s)});
        QVERIFY(f.settle());
        const SeriesId main = f.series(u"obv"_s, u"plot0"_s), signal = f.series(u"obv"_s, u"plot1"_s);
        QVERIFY(main != kNoSeries && signal != kNoSeries);
        const auto& m = f.cm.model();
        QCOMPARE(m.seriesPane(main), m.seriesPane(signal));
        QCOMPARE(m.series(main)->opts.priceScaleId, u"obv-obv"_s);
        QCOMPARE(m.series(main)->opts.lineWidth, 2);
        QCOMPARE(m.series(main)->opts.color, QColor(0x21, 0x96, 0xF3));
        QCOMPARE(m.series(signal)->opts.lineStyle, LineStyle::Dashed);
        const auto* scale = m.priceScale(m.seriesPane(main), u"obv-obv"_s);
        QVERIFY(scale && scale->options().marginTop == 0.12 && scale->options().marginBottom == 0.12);
        const PriceRange r = m.priceScaleRange(m.seriesPane(main), u"obv-obv"_s);
        // A range of 0 to 0 would have no height to draw in, so the scale must widen it to at
        // least -1 to 1.
        QVERIFY2(r.min <= -1 && r.max >= 1, qPrintable(QStringLiteral("%1..%2").arg(r.min).arg(r.max)));
    }

    void tickRefreshMatchesRecompute() {
        BarList bars = walk(400);
        Fixture f(bars);
        const QList<IndicatorConfig> list{cfg(u"sma"_s, u"SMA"_s),
                                          cfg(u"rsi"_s, u"RSI"_s),
                                          cfg(u"macd"_s, u"MACD"_s),
                                          cfg(u"ichi"_s, u"IchimokuCloud"_s),
                                          cfg(u"zz"_s, u"ZigZag"_s),
                                          cfg(u"obv"_s, u"OBV"_s),
                                          cfg(u"sar"_s, u"ParabolicSAR"_s),
                                          cfg(u"bb"_s, u"BollingerBands"_s),
                                          cfg(u"ao"_s, u"AwesomeOscillator"_s),
                                          cfg(u"alli"_s, u"WilliamsAlligator"_s),
                                          cfg(u"st"_s, u"Stochastic"_s),
                                          cfg(u"frac"_s, u"WilliamsFractals"_s)};
        f.plotter.addIndicatorsBatch(list);
        QVERIFY(f.settle());
        // Used as a polled condition: the refresh runs some time after a tick, so a mismatch
        // directly after updateBar is expected and only a lasting one is a failure.
        auto allMatch = [&] {
            for (const auto& c : list)
                if (!differenceFromRecompute(f, c).isEmpty()) return false;
            return true;
        };
        // These bars start one hour after the last bar and at its close before any ticks, so they
        // continue the series in time order. Only the first four are appended.
        const BarList more = walk(420, 99, bars.back().close, bars.back().time + 3600);
        // Ticks on the forming bar, then new bars with ticks, then older history.
        for (int step = 0; step < 3; ++step) {
            OHLCVBar t = f.cm.rawBars().back();
            // The factors are 0.985, 1.01 and 0.985, so the close moves both down and up. High and
            // low are widened afterwards to keep the close inside the bar.
            t.close *= step % 2 ? 1.01 : 0.985;
            t.high = std::max(t.high, t.close);
            t.low = std::min(t.low, t.close);
            f.cm.updateBar(t);
            // The pause lets the ticks be refreshed one by one. The loop below has no pause, so
            // several bars and ticks can fall into one refresh.
            QTest::qWait(60);
        }
        QTRY_VERIFY_WITH_TIMEOUT(allMatch(), 5000);
        for (int i = 0; i < 4; ++i) {
            f.cm.appendBar(more[std::size_t(i)]);
            OHLCVBar t = more[std::size_t(i)];
            t.close *= 1.004;
            t.high = std::max(t.high, t.close);
            f.cm.updateBar(t);
        }
        QTRY_VERIFY_WITH_TIMEOUT(allMatch(), 5000);
        for (const auto& c : list)
            QVERIFY2(differenceFromRecompute(f, c).isEmpty(),
                     qPrintable(c.id + u": "_s + differenceFromRecompute(f, c)));
        // Matching values alone could also come from a full recomputation; the count shows that
        // the live refresh wrote points.
        QVERIFY(f.plotter.lastLiveRefreshStats().points > 0);
        // One hundred hourly bars starting 100 hours before kStart end one hour before it, so they
        // join the existing history with neither gap nor overlap.
        const int added = f.cm.prependBars(walk(100, 5, 80'000'000, kStart - 100 * 3600));
        QCOMPARE(added, 100);
        QVERIFY(f.settle());
        QTRY_VERIFY_WITH_TIMEOUT(allMatch(), 5000);
        // Pattern markers follow the bars too.
        const PlotComputation fr = computePlots(enrichIndicatorConfig(cfg(u"frac"_s, u"WilliamsFractals"_s)),
                                                f.cm.rawBars(), hourly(), defaultIndicatorCalculator());
        // The fractals have no series, so differenceFromRecompute finds nothing to compare for
        // them; the marker count is checked here instead.
        QCOMPARE(f.cm.model().series(f.cm.mainSeries())->markers.size(), fr.markers.size());
    }

    void paramsChangeInPlace() {
        Fixture f(walk(300));
        f.plotter.addIndicatorsBatch({cfg(u"rsi"_s, u"RSI"_s), cfg(u"macd"_s, u"MACD"_s)});
        QVERIFY(f.settle());
        // Zooming first moves the view away from its initial range, so a refresh that resets the
        // view would be noticed below.
        f.cm.zoomIn();
        const auto range = f.cm.getVisibleLogicalRange().value();
        const SeriesId before = f.series(u"rsi"_s, u"plot0"_s);
        const int pane = f.cm.getIndicatorPaneIndex(u"rsi"_s);
        const IndicatorConfig faster = cfg(u"rsi"_s, u"RSI"_s, {{u"length"_s, 7}});
        f.plotter.refreshIndicatorParamsInPlace({faster});
        QVERIFY(f.settle());
        QCOMPARE(f.series(u"rsi"_s, u"plot0"_s), before); // the same series, new values
        QCOMPARE(f.cm.getIndicatorPaneIndex(u"rsi"_s), pane);
        QCOMPARE(f.cm.getVisibleLogicalRange().value(), range);
        QVERIFY(differenceFromRecompute(f, faster).isEmpty());
        // Signal line switched off: the series set changes, so the indicator is rebuilt.
        const IndicatorConfig noSignal = cfg(u"rsi"_s, u"RSI"_s, {{u"maType"_s, u"None"_s}});
        // The pane must survive the rebuild: RSI returns to its old place and does not go below
        // MACD.
        f.plotter.refreshIndicatorParamsInPlace({noSignal});
        QVERIFY(f.settle());
        QCOMPARE(f.plotIds(u"rsi"_s), QStringList{u"plot0"_s});
        QCOMPARE(f.cm.getIndicatorPaneIndex(u"rsi"_s), pane);
    }

    void styleAndOverlaySwitches() {
        Fixture f(walk(300));
        IndicatorConfig macd = cfg(u"macd"_s, u"MACD"_s);
        f.plotter.addIndicatorsBatch({cfg(u"sma"_s, u"SMA"_s), cfg(u"ema"_s, u"EMA"_s),
                                      cfg(u"bb"_s, u"BollingerBands"_s), cfg(u"rsi"_s, u"RSI"_s), macd});
        QVERIFY(f.settle());
        const auto& m = f.cm.model();
        // The indicator and the plot must have a series, as the result is dereferenced without a
        // check. A hidden SMA plot such as plot6 keeps its series and can be asked for.
        auto visible = [&](const QString& id, const QString& plot) {
            return m.series(f.series(id, plot))->opts.visible;
        };
        QVERIFY(visible(u"sma"_s, u"plot0"_s) && !visible(u"sma"_s, u"plot6"_s));

        f.plotter.setChartOverlayGroupVisible(u"ma"_s, false);
        QVERIFY(!visible(u"sma"_s, u"plot0"_s) && !visible(u"ema"_s, u"plot0"_s));
        QVERIFY(visible(u"bb"_s, u"plot0"_s));

        // The selection is stored under its slot name first and takes effect only when that slot
        // is activated. Starting from the defaults means that just the four entries changed here
        // differ.
        CustomOverlaySelection sel = CustomOverlaySelection::defaults();
        sel.smaPlots[u"plot6"_s] = true;
        sel.smaPlots[u"plot0"_s] = false;
        sel.bollinger.basis = false;
        sel.candle = false;
        f.plotter.setChartCustomOverlaySelection(sel, u"custom"_s);
        f.plotter.setChartCustomOverlayActive(true, u"custom"_s);
        QVERIFY(visible(u"sma"_s, u"plot6"_s) && !visible(u"sma"_s, u"plot0"_s));
        QVERIFY(!visible(u"ema"_s, u"plot0"_s)); // not a slot type
        QVERIFY(!visible(u"bb"_s, u"plot0"_s) && visible(u"bb"_s, u"plot1"_s));
        QVERIFY(!m.series(f.cm.mainSeries())->opts.visible);
        // Only one slot is active at a time, so custom1 replaces custom. SMA plot0 shows again
        // although the ma group is still off, because an active slot decides for the types it
        // covers.
        f.plotter.setChartCustomOverlayActive(true, u"custom1"_s);
        QVERIFY(!f.plotter.getChartCustomOverlayActive(u"custom"_s));
        QVERIFY(visible(u"sma"_s, u"plot0"_s) &&
                m.series(f.cm.mainSeries())->opts.visible); // custom1: defaults
        f.plotter.setChartCustomOverlayActive(false, u"custom1"_s);
        f.plotter.setChartOverlayGroupVisible(u"ma"_s, true);
        // After the slot is left, the indicator's own plot settings apply again; switching plot6
        // on in the slot has not changed them.
        QVERIFY(visible(u"sma"_s, u"plot0"_s) && !visible(u"sma"_s, u"plot6"_s));

        // Reference lines and zone fill go with a hidden indicator and come back.
        const SeriesId rsi0 = f.series(u"rsi"_s, u"plot0"_s);
        QCOMPARE(m.series(rsi0)->priceLines.size(), std::size_t(3));
        QCOMPARE(m.series(rsi0)->primitives.size(), std::size_t(1));
        f.plotter.toggleIndicatorVisible(u"rsi"_s, false);
        QVERIFY(!visible(u"rsi"_s, u"plot0"_s));
        // The lines and the fill are taken off the series, not just made invisible, so showing the
        // indicator again has to attach them anew.
        QVERIFY(m.series(rsi0)->priceLines.empty() && m.series(rsi0)->primitives.empty());
        QVERIFY(!f.cm.getLoadedIndicatorIds().contains(u"rsi"_s));
        f.plotter.toggleIndicatorVisible(u"rsi"_s, true);
        QCOMPARE(m.series(rsi0)->priceLines.size(), std::size_t(3));
        // The over and under lines stay in view whatever the line does.
        const PriceRange rsiRange = m.priceScaleRange(m.seriesPane(rsi0), u"right"_s);
        QVERIFY2(rsiRange.min <= 30 && rsiRange.max >= 70,
                 qPrintable(QStringLiteral("%1..%2").arg(rsiRange.min).arg(rsiRange.max)));

        // A plot's colour and width in place; histogram bars recoloured.
        f.plotter.updateIndicatorPlotStyle(u"rsi"_s, 0, u"#112233"_s, 3);
        QCOMPARE(m.series(rsi0)->opts.color, QColor(0x11, 0x22, 0x33));
        QCOMPARE(m.series(rsi0)->opts.lineWidth, 3);
        const auto info = f.plotter.getIndicatorPaneInfo();
        const auto it =
            std::find_if(info.begin(), info.end(), [](const auto& i) { return i.id == "rsi"_L1; });
        QCOMPARE(it->plotColors.first(), u"#112233"_s);
        QCOMPARE(it->paneIndex, f.cm.getIndicatorPaneIndex(u"rsi"_s));
        // cfg() leaves plots unset, so the completed list is stored in the config first and then
        // its first plot is changed. Assigning only one plot would lose the others.
        macd.plots.emplace(enrichIndicatorConfig(macd).plots.value())[0].histogramUpColor = u"#00FF00"_s;
        f.plotter.applyIndicatorStyle(macd);
        // Bars at or above zero take the new green and negative ones keep the default red. Both
        // carry alpha 0x88 although the given colour has none, so opacity is applied when the bars
        // are coloured.
        for (const auto& p : m.seriesData(f.series(u"macd"_s, u"plot0"_s)))
            QVERIFY(QColor::fromRgba(p.color) ==
                    (p.value < 0 ? QColor(0xEF, 0x53, 0x50, 0x88) : QColor(0, 255, 0, 0x88)));

        // Price labels follow the indicator-area switch; titles only in the candle area.
        QVERIFY(m.series(rsi0)->opts.lastValueVisible && m.series(rsi0)->opts.title.isEmpty());
        QCOMPARE(m.series(f.series(u"ema"_s, u"plot0"_s))->opts.title, u"EMA"_s);
        f.cm.setIndicatorAreaPriceLabelsEnabled(false);
        QVERIFY(!m.series(rsi0)->opts.lastValueVisible);
        QVERIFY(m.series(f.series(u"ema"_s, u"plot0"_s))->opts.lastValueVisible);
    }

    void crosshairValuesInPlotOrder() {
        Fixture f(walk(200));
        IndicatorConfig rsi = cfg(u"rsi"_s, u"RSI"_s);
        rsi.plotVisibility = QMap<QString, bool>{{u"plot1"_s, false}};
        f.plotter.addIndicator(rsi);
        QVERIFY(f.settle());
        const SeriesId s = f.series(u"rsi"_s, u"plot0"_s);
        const auto* g = f.cm.model().paneGeometry(f.cm.getIndicatorPaneIndex(u"rsi"_s));
        const double x = f.cm.timeToX(f.cm.rawBars()[190].time).value();
        // The pointer event is made directly from the x of bar 190 and the vertical middle of the
        // pane, so no real mouse movement is needed.
        const auto e = f.cm.model().pointerEventAt(QPointF(x, g->rect.center().y()));
        const auto values = f.cm.getIndicatorValuesByIdFromParams(e).value(u"rsi"_s);
        // Two values are expected although only plot0 has a series. The hidden plot holds its
        // position with NaN, so a value's index always equals the plot's index.
        QCOMPARE(values.size(), std::size_t(2));
        // The series starts later than the bars, so the bar index is reduced by the number of
        // missing leading points. With 186 points, for example, bar 190 is point 190 - 14 = 176.
        QCOMPARE(values[0],
                 f.cm.model().seriesData(s)[190 - (200 - f.cm.model().seriesData(s).size())].value);
        QVERIFY(std::isnan(values[1]));
    }

    void screenshots_data() {
        QTest::addColumn<QString>("theme");
        QTest::newRow("dark") << u"dark"_s;
        QTest::newRow("light") << u"light"_s;
        QTest::newRow("blue") << u"blue"_s;
    }
    // The images are not compared with anything; the test fails only if no image is made or it
    // cannot be saved. The theme is part of the file name, so the three rows do not overwrite each
    // other.
    void screenshots() {
        QFETCH(QString, theme);
        Fixture f(walk(300), theme);
        f.container.resize(1400, 1000);
        f.plotter.addIndicatorsBatch({cfg(u"bb"_s, u"BollingerBands"_s), cfg(u"ichi"_s, u"IchimokuCloud"_s),
                                      cfg(u"sar"_s, u"ParabolicSAR"_s), cfg(u"rsi"_s, u"RSI"_s),
                                      cfg(u"macd"_s, u"MACD"_s), cfg(u"obv"_s, u"OBV"_s)});
        QVERIFY(f.settle());
        f.cm.setInitialVisibleRange(120, 28);
        // Gives the event loop time to handle the resize and the new visible range before the
        // picture is taken.
        QTest::qWait(50);
        const QImage img = f.cm.screenshotImage();
        QVERIFY(!img.isNull());
        QVERIFY(img.save(QDir(kxtest::outputDir()).filePath(u"plotting-%1.png"_s.arg(theme))));
    }
};

// Provides main() with the Qt application that the widgets need. The moc output is included after
// it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(IndicatorPlotterTest)
#include "IndicatorPlotterTest.moc"
