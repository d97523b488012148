// ChartManager on a real widget (offscreen): data rules, viewport, hit tests, click timing,
// indicator refresh throttling, and screenshots for a person to look at.
#include "desktop/chart/ChartManager.h"

#include "tests/support/TestEnv.h"

#include <QDir>
#include <QElapsedTimer>
#include <QtTest>

using namespace kx;
using namespace kx::chart;

namespace {
// A deterministic random walk with volume, minute bars.
BarList walk(int n, qint64 start = 1'716'163'200, qint64 step = 60, double price = 92'000'000) {
    BarList bars;
    // The fixed seed makes two calls with the same arguments return identical bars, and a longer
    // walk begins with the bars of a shorter one. Tests rely on this when they call walk() again
    // to compute an expected time.
    quint32 s = 12345;
    auto rnd = [&] {
        // A linear congruential step that wraps modulo 2^32 through unsigned arithmetic. Dropping
        // the low 8 bits, which are the least random, leaves 24, and dividing by 2^24 gives a
        // value from 0 up to but not including 1.
        s = s * 1664525u + 1013904223u;
        return double(s >> 8) / double(1u << 24);
    };
    for (int i = 0; i < n; ++i) {
        const double o = price;
        // Moves the close by at most half a percent either way: a draw of 0 gives a factor of
        // 0.995.
        const double c = o * (1 + (rnd() - 0.5) * 0.01);
        // High and low start from the larger and the smaller of open and close, so low <= open,
        // close <= high holds for each bar.
        const double h = std::max(o, c) * (1 + rnd() * 0.003);
        const double l = std::min(o, c) * (1 - rnd() * 0.003);
        bars.push_back({start + i * step, o, h, l, c, 1 + rnd() * 20});
        // The next bar opens at this close, so the walk has no price gaps.
        price = c;
    }
    return bars;
}

// Stands in for the indicator code: it computes nothing and only records how often it was called
// and what the latest bars looked like. Refreshes of the last points and full recomputations are
// counted apart.
struct Counting : ChartIndicatorHooks {
    int refreshes = 0, recomputes = 0;
    std::size_t lastSize = 0;
    double lastClose = 0;
    bool refreshLastPoints(const BarList& b, quint64) override {
        ++refreshes;
        lastSize = b.size();
        // Reading the last bar requires a non-empty list, so these hooks suit only charts that
        // hold bars when a refresh comes.
        lastClose = b.back().close;
        return false;
    }
    void recomputeAll(const BarList& b, quint64) override {
        ++recomputes;
        lastSize = b.size();
    }
};

struct Fixture {
    // Declared before the manager, which receives its address: the container is constructed first
    // and destroyed last.
    QWidget container;
    ChartManager cm;
    explicit Fixture(const QString& theme = QStringLiteral("dark"), ChartManagerOptions o = {})
        : cm(&container, theme, o) {
        // The pixel positions in the tests, such as x = 995 for the price axis and y = 695 for the
        // time axis, depend on this size.
        container.resize(1000, 700);
        container.show();
        // Positions and hit tests need a laid-out widget, so the fixture waits until the window is
        // really exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&container));
    }
};

// Registers a one-series indicator in its own pane, as indicator plotting will.
SeriesId addPaneIndicator(ChartManager& cm, const QString& id, int pane) {
    // Needs bars in the chart already, because the points take their times from them. The series
    // and its level lines are created in the model first, then described in an entry that the
    // manager can find by id.
    SeriesOptions o;
    o.color = QColor(0x7e, 0x57, 0xc2);
    o.lineWidth = 2;
    const SeriesId s = cm.model().addSeries(SeriesType::Line, o, pane);
    std::vector<SeriesPoint> pts;
    for (std::size_t i = 0; i < cm.rawBars().size(); ++i) {
        SeriesPoint p;
        p.time = cm.rawBars()[i].time;
        // Swings between 20 and 80, so the curve crosses both level lines drawn at 70 and 30.
        p.value = 50 + 30 * std::sin(double(i) / 9.0);
        pts.push_back(p);
    }
    cm.model().setSeriesData(s, pts);
    IndicatorEntry e;
    e.id = id;
    e.type = QStringLiteral("RSI");
    // The pane is read back from the model, so the entry records where the series really is.
    e.pane = cm.model().seriesPane(s);
    e.series.push_back({QStringLiteral("plot0"), false, o.color, s});
    for (double level : {70.0, 30.0}) {
        PriceLineOptions l;
        l.price = level;
        l.color = QColor(0x78, 0x7b, 0x86);
        l.axisLabelVisible = false;
        // Each level is stored with the series that owns it, since the line's id is obtained from
        // that series.
        e.hlines.emplace_back(s, cm.model().createPriceLine(s, l));
    }
    cm.registerIndicator(e);
    // Comes after registration so that heights are shared out with the new pane in place.
    cm.resetPaneHeights();
    return s;
}

int countColor(const QImage& img, const QColor& c) {
    // In this format each pixel is one 32-bit value, which makes the cast of the scan line valid.
    // The alpha byte is masked off on both sides.
    const QImage rgb = img.convertToFormat(QImage::Format_RGB32);
    int n = 0;
    // Only exact matches count. Pixels blended by antialiasing are left out, so the tests compare
    // against lower bounds and not exact totals.
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            n += (line[x] & 0xFFFFFF) == (c.rgb() & 0xFFFFFF);
    }
    return n;
}
} // namespace

class ChartManagerTest : public QObject {
    Q_OBJECT
private slots:
    void visibleRangeAfterSetData_data() {
        QTest::addColumn<int>("bars");
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        // Both ends are bar indices and inclusive: the last 200 of 250 bars are 50 to 249. With
        // fewer than 200 bars the range is simply the whole list.
        QTest::newRow("250 bars show the last 200") << 250 << 50.0 << 249.0;
        QTest::newRow("150 bars fit") << 150 << 0.0 << 149.0;
    }
    void visibleRangeAfterSetData() {
        QFETCH(int, bars);
        QFETCH(double, from);
        QFETCH(double, to);
        Fixture f;
        f.cm.setData(walk(bars), ChartType::Candlestick, QStringLiteral("dark"));
        // value() throws on an empty range, so a chart without a viewport cannot pass unnoticed.
        const auto r = f.cm.getVisibleLogicalRange().value();
        QVERIFY2(std::abs(r.from - from) < 1e-6 && std::abs(r.to - to) < 1e-6,
                 qPrintable(QStringLiteral("%1..%2").arg(r.from).arg(r.to)));
        // The logical end must also map to the right bar; the expected time comes from generating
        // the same walk again.
        QCOMPARE(f.cm.getVisibleTimeRange()->to, walk(bars)[std::size_t(to)].time);
    }

    void prependKeepsTheView() {
        Fixture f;
        const BarList all = walk(400);
        // The chart starts with bars 100 to 399, leaving the first hundred to be added as history.
        f.cm.setData(BarList(all.begin() + 100, all.end()), ChartType::Candlestick, QStringLiteral("dark"));
        // Zooming first moves the view away from the default one, so a prepend that merely resets
        // the viewport is caught.
        f.cm.zoomIn();
        const auto before = f.cm.getVisibleTimeRange().value();
        const auto logical = f.cm.getVisibleLogicalRange().value();
        // 100 older bars plus 10 the chart already has.
        const int added = f.cm.prependBars(BarList(all.begin(), all.begin() + 110));
        // Of the 110 bars given, the ten from index 100 to 109 are duplicates and are dropped: 300
        // + 100 makes 400.
        QCOMPARE(added, 100);
        QCOMPARE(f.cm.getRawBarsLength(), 400);
        QCOMPARE(f.cm.getVisibleTimeRange().value(), before);
        // The same times now sit 100 places further along, so the logical range has to move by the
        // number of bars really added, not by the number passed in.
        QCOMPARE(f.cm.getVisibleLogicalRange()->from, logical.from + 100);
        // A batch that lies wholly inside the loaded range adds nothing.
        QCOMPARE(f.cm.prependBars(BarList(all.begin() + 200, all.begin() + 210)), 0);
        // Both end times are counted, so indices 0 to 9 give 10.
        QCOMPARE(f.cm.countBarsBetweenTime(all[0].time, all[9].time), 10);
        QCOMPARE(f.cm.getOldestBarTime().value(), all[0].time);
    }

    void ticksUpdateTheLastBar() {
        Fixture f;
        const BarList bars = walk(50);
        f.cm.setData(bars, ChartType::Line, QStringLiteral("dark"));
        OHLCVBar tick = bars.back();
        // Half an interval before the last bar's time. The tick still belongs to that bar, which
        // takes the new close but keeps its own time.
        tick.time -= 30; // a feed whose clock is a little behind
        tick.close = 91'000'000;
        f.cm.updateBar(tick);
        QCOMPARE(f.cm.getRawBarsLength(), 50);
        QCOMPARE(f.cm.rawBars().back().time, bars.back().time);
        // In a line chart the series holds one value per bar, the close, so the tick must reach
        // the model as well as the raw bars.
        QCOMPARE(f.cm.model().seriesData(f.cm.mainSeries()).back().value, 91'000'000.0);
        OHLCVBar late = bars[40];
        // An absurd close makes it obvious if the late tick were wrongly applied to the last bar.
        late.close = 1;
        f.cm.updateBar(late); // ten intervals back: dropped
        QCOMPARE(f.cm.rawBars().back().close, 91'000'000.0);
        OHLCVBar next = bars.back();
        // One full interval later starts a new bar instead of changing the last one, and the
        // volume series must grow along with the raw bars.
        next.time += 60;
        f.cm.updateBar(next);
        QCOMPARE(f.cm.getRawBarsLength(), 51);
        QCOMPARE(f.cm.model().seriesData(f.cm.volumeSeries()).size(), std::size_t(51));
        // Clearing removes the bars and the main series, so a tick of the old symbol that arrives
        // afterwards has nothing to attach to and must not start a new list.
        f.cm.clearForSymbolChange();
        f.cm.updateBar(next); // no main series: ignored
        QCOMPARE(f.cm.getRawBarsLength(), 0);
        QVERIFY(!f.cm.hasMainSeries());
    }

    void indicatorRefreshIsThrottled() {
        Fixture f;
        Counting hooks;
        // Attached before the data, as the counts below cover the chart's whole life.
        f.cm.setIndicatorHooks(&hooks);
        BarList bars = walk(30);
        f.cm.setData(bars, ChartType::Candlestick, QStringLiteral("dark"));
        for (int i = 0; i < 5; ++i) {
            OHLCVBar t = bars.back();
            // Each tick starts from the original bar, so the closes are the original plus 0 to 4
            // and the last one wins.
            t.close += i;
            f.cm.updateBar(t);
        }
        // None of the five ticks refreshes directly; they only schedule the work.
        QCOMPARE(hooks.refreshes, 0);
        QTRY_COMPARE_WITH_TIMEOUT(hooks.refreshes, 1, 1000);
        // The single refresh reads the bars when it runs, so it sees the fifth tick's close and
        // not the one that scheduled it.
        QCOMPARE(hooks.lastClose, bars.back().close + 4);
        // Long enough for another throttled refresh to appear if the ticks had queued more than
        // one.
        QTest::qWait(400);
        QCOMPARE(hooks.refreshes, 1);
        OHLCVBar n = bars.back();
        n.time += 60;
        // Appending skips the delay, since indicators need a point for the new bar; the hook
        // already sees 31 bars.
        f.cm.appendBar(n); // a new bar refreshes at once
        QCOMPARE(hooks.refreshes, 2);
        QCOMPARE(hooks.lastSize, std::size_t(31));
        // The bar exists already, so this tick only schedules a refresh. Replacing the data right
        // after must drop it, otherwise the count would reach 3 during the wait.
        f.cm.updateBar(n);
        f.cm.setData(bars, ChartType::Candlestick, QStringLiteral("dark")); // cancels the pending refresh
        QTest::qWait(450);
        QCOMPARE(hooks.refreshes, 2);
    }

    void clickTiming() {
        Fixture f;
        f.cm.setData(walk(300), ChartType::Candlestick, QStringLiteral("dark"));
        addPaneIndicator(f.cm, QStringLiteral("ind_rsi"), f.cm.firstIndicatorPane());
        QStringList singles, doubles;
        connect(&f.cm, &ChartManager::seriesClicked, &f.cm, [&](const QString& e, QPointF) { singles << e; });
        connect(&f.cm, &ChartManager::seriesDoubleClicked, &f.cm,
                [&](const QString& e, QPointF) { doubles << e; });
        // The pane's place depends on the height distribution, so the click position is computed
        // from the layout instead of being fixed.
        const auto rsi = f.cm.getIndicatorPaneScreenLayout(QStringLiteral("ind_rsi")).value();
        const QPoint inRsi(300, int(rsi.top + rsi.height / 2));
        const QPoint inCandles(300, 100);
        QTest::mouseClick(f.cm.widget(), Qt::LeftButton, {}, inRsi);
        // Two clicks 300 ms apart on the same entry count as one double click. That no single
        // click is reported shows that the first one is held back until it is clear whether a
        // second follows.
        QTest::qWait(300);
        QTest::mouseClick(f.cm.widget(), Qt::LeftButton, {}, inRsi);
        QTest::qWait(600);
        QCOMPARE(doubles, QStringList{QStringLiteral("ind_rsi")});
        QCOMPARE(singles, QStringList());
        doubles.clear();
        QTest::mouseClick(f.cm.widget(), Qt::LeftButton, {}, inRsi);
        // Much closer together than before, yet on different entries: the clicks must not pair up.
        // Both are reported as single clicks, in the order they were made.
        QTest::qWait(100);
        QTest::mouseClick(f.cm.widget(), Qt::LeftButton, {}, inCandles);
        // Outlasts the delay with which a single click is reported.
        QTest::qWait(600);
        QCOMPARE(singles, (QStringList{QStringLiteral("ind_rsi"), ChartManager::kMainEntry}));
        QCOMPARE(doubles, QStringList());
    }

    void paneIndicesAndHeights() {
        // With these options there is no volume pane, so the first indicator goes directly below
        // the candles at index 1. The default chart further down has volume there and starts its
        // indicators at 2.
        Fixture without(QStringLiteral("dark"), ChartManagerOptions{std::nullopt, false, false});
        without.cm.setData(walk(100), ChartType::Candlestick, QStringLiteral("dark"));
        QCOMPARE(without.cm.firstIndicatorPane(), 1);
        addPaneIndicator(without.cm, QStringLiteral("a"), without.cm.firstIndicatorPane());
        QCOMPARE(without.cm.getIndicatorPaneIndex(QStringLiteral("a")), 1);

        Fixture f;
        f.cm.setData(walk(300), ChartType::Candlestick, QStringLiteral("dark"));
        addPaneIndicator(f.cm, QStringLiteral("a"), 2);
        addPaneIndicator(f.cm, QStringLiteral("b"), 3);
        // Returns the height the panes need; four panes fit into the 700 pixels offered, so that
        // is what comes back.
        const int required = f.cm.resetPaneHeights(700);
        QCOMPARE(required, 700);
        const auto layouts = f.cm.getPaneLayouts();
        QCOMPARE(layouts.size(), std::size_t(4));
        // Main 60 %, volume 60 px, two equal indicator panes; the time axis takes its share.
        QVERIFY(std::abs(layouts[2].height - layouts[3].height) <= 1);
        // Of 700 pixels, 60 % is 420 and volume takes 60, leaving 220, or 110 for each indicator.
        // That is a ratio of about 3.8, and the bound of 2.5 leaves room for the part the time
        // axis takes.
        QVERIFY(layouts[0].height > 2.5 * layouts[2].height);
        // Main and volume panes are not part of this list.
        QCOMPARE(f.cm.getIndicatorSubPaneLayouts().size(), std::size_t(2));
        // The indicators are collapsed and hidden but stay registered, which is what lets the
        // restore below bring them back without adding them again.
        f.cm.applyCandleOnlyLayout();
        QVERIFY(f.cm.model().paneGeometry(2)->rect.height() < 1);
        QVERIFY(
            !f.cm.model().series(f.cm.indicatorEntry(QStringLiteral("a"))->series[0].series)->opts.visible);
        // With only the candle pane left there is no separate band; it exists again once other
        // panes lie below the candles.
        QVERIFY(!f.cm.getCandlePaneTimeAxisBand().has_value());
        f.cm.restoreFromCandleFullscreen();
        QVERIFY(
            f.cm.model().series(f.cm.indicatorEntry(QStringLiteral("a"))->series[0].series)->opts.visible);
        const auto band = f.cm.getCandlePaneTimeAxisBand().value();
        QCOMPARE(band.height, 22.0);
        const auto labels = f.cm.getCandlePaneTimeAxisOverlay();
        QVERIFY(labels.size() >= 3);
        // Labels must come strictly from left to right, so no two share a position.
        for (std::size_t i = 1; i < labels.size(); ++i)
            QVERIFY(labels[i].x > labels[i - 1].x);
        f.cm.removeIndicator(QStringLiteral("b"));
        QCOMPARE(f.cm.getIndicatorSubPaneLayouts().size(), std::size_t(1));

        // A year of daily bars in a narrow chart still gets only a handful of labels.
        Fixture narrow;
        // The fixture has already shown the container at its usual size, so this also exercises a
        // resize of a live chart.
        narrow.container.resize(360, 700);
        narrow.cm.setData(walk(300, 1'700'000'000, 86400), ChartType::Candlestick, QStringLiteral("dark"));
        addPaneIndicator(narrow.cm, QStringLiteral("a"), narrow.cm.firstIndicatorPane());
        narrow.cm.fitContent();
        // Gives the event loop time to deliver the resize and layout before labels are measured.
        QTest::qWait(50);
        const auto daily = narrow.cm.getCandlePaneTimeAxisOverlay();
        // Some labels must remain, so an empty result does not count as a solution to crowding.
        QVERIFY2(!daily.empty() && daily.size() <= 6, qPrintable(QString::number(daily.size())));
    }

    void hitTestsAndPriceWheel() {
        Fixture f;
        const BarList bars = walk(300);
        f.cm.setData(bars, ChartType::Candlestick, QStringLiteral("dark"));
        // The chart shows the last 200 of 300 bars, indices 100 to 299, so bar 280 is on screen.
        const auto& b = bars[280];
        const double x = f.cm.timeToX(b.time).value();
        const double top = f.cm.getPaneTopY(0).value();
        // priceToY() measures from the top of the pane, while the hit tests take chart
        // coordinates, hence the pane's top is added.
        const double mid = top + f.cm.priceToY((b.high + b.low) / 2).value();
        QVERIFY(f.cm.isClickOnMainSeries(x, mid));
        // Twenty bar heights above the high is a clear miss at the same x, so the test looks at
        // the price and not only at the time.
        QVERIFY(!f.cm.isClickOnMainSeries(x, top + f.cm.priceToY(b.high + 20 * (b.high - b.low)).value()));
        QCOMPARE(f.cm.resolveEntryAtChartPoint(x, mid), ChartManager::kMainEntry);
        QVERIFY(f.cm.getTradePriceAtChartPoint(x, mid).value() > 0);
        // With a width of 1000, x = 995 lies in the axis strip. It has a height that could be
        // turned into a price, but a click there is not a trade price.
        QVERIFY(!f.cm.getTradePriceAtChartPoint(995, mid).has_value()); // on the price axis
        QVERIFY(f.cm.isCandlePanePriceAxis(995, mid));
        QVERIFY(f.cm.isOnTimeAxis(695));
        // This method expects global screen coordinates, unlike the ones above.
        QCOMPARE(f.cm.resolveNearestBarIndexAtClientPoint(f.cm.widget()->mapToGlobal(QPointF(x, mid))), 280);

        const double anchorY = 150;
        const double priceBefore = f.cm.yToPrice(anchorY).value();
        QVERIFY(f.cm.zoomMainPriceByWheel(120, anchorY));
        QVERIFY(f.cm.hasManualMainPriceRange());
        // Zooming keeps the price under the wheel position in place. The tolerance is relative
        // because prices are in the tens of millions.
        QVERIFY(std::abs(f.cm.yToPrice(anchorY).value() - priceBefore) < 1e-6 * priceBefore);
        QVERIFY(!f.cm.isMainPriceScaleLikelyCorrupt());
        // A manual price range no longer follows the bars, so a drag far beyond the chart's height
        // moves them completely out of view. This is the state the check must recognise and
        // autoScale() must undo.
        f.cm.panByPixelDelta(0, -40000);
        QVERIFY(f.cm.isMainPriceScaleLikelyCorrupt());
        f.cm.autoScale();
        QVERIFY(!f.cm.isMainPriceScaleLikelyCorrupt());

        f.cm.setCrosshairAtTime(b.time);
        QVERIFY(f.cm.model().crosshair().visible);
        QCOMPARE(f.cm.model().crosshair().index, 280);
        // The crosshair needs an exact bar time; one second off leaves it where it was instead of
        // hiding it or snapping.
        f.cm.setCrosshairAtTime(b.time + 1); // no bar at that time: no change
        QCOMPARE(f.cm.model().crosshair().index, 280);
    }

    void viewportOperations() {
        Fixture f;
        f.cm.setData(walk(500), ChartType::Candlestick, QStringLiteral("dark"));
        // Read afresh on each call, as every operation below changes it.
        auto span = [&] { return f.cm.getVisibleLogicalRange()->span(); };
        const double s0 = span();
        f.cm.zoomIn();
        QVERIFY(std::abs(span() - s0 * 0.8) < 1e-6);
        // From a span of 199 bars, this many steps of 0.8 would shrink the view to about 0.02. The
        // result of 5 shows the lower limit.
        for (int i = 0; i < 40; ++i)
            f.cm.zoomIn();
        QVERIFY(std::abs(span() - 5) < 1e-6);
        f.cm.zoomOut();
        // Zooming out is the inverse factor: 5 / 0.8 = 6.25.
        QVERIFY(std::abs(span() - 6.25) < 1e-6);
        const double from = f.cm.getVisibleLogicalRange()->from;
        f.cm.scrollLeft();
        // One step scrolls a fifth of the visible span: 6.25 / 5 = 1.25 bars towards older data.
        QVERIFY(std::abs(f.cm.getVisibleLogicalRange()->from - (from - 1.25)) < 1e-6);
        f.cm.zoomToXRange(600, 200); // ends in either order
        const auto r = f.cm.getVisibleLogicalRange().value();
        QVERIFY(r.to > r.from);
        // The width of the plotting area, not of the widget, is what the visible span is spread
        // over.
        const double width = f.cm.model().timeScale().width();
        f.cm.fitContent();
        const auto fit = f.cm.getVisibleLogicalRange().value();
        // Dragging right by a tenth of the width shows older data, so the start falls by a tenth
        // of the span. With 500 bars fitted the span is 499 and the shift 49.9.
        f.cm.panByPixelDelta(width / 10, 0);
        QVERIFY(std::abs(f.cm.getVisibleLogicalRange()->from - (fit.from - fit.span() / 10)) < 1e-6);
    }

    void alertsAndFibonacci() {
        Fixture f;
        const BarList bars = walk(200);
        f.cm.setData(bars, ChartType::Candlestick, QStringLiteral("dark"));
        f.cm.addAlert(92'500'000);
        f.cm.addAlert(91'000'000, QStringLiteral("지지선"));
        QCOMPARE(f.cm.getAlerts().size(), std::size_t(2));
        const auto* main = f.cm.model().series(f.cm.mainSeries());
        QCOMPARE(main->priceLines.size(), std::size_t(2));
        // An alert without text gets a title made from its price with thousands separators.
        QCOMPARE(main->priceLines[0].opts.title, QStringLiteral("Alert 92,500,000"));
        // The axis follows the exchange's KRW display rule unless a market sets its own.
        QCOMPARE(main->opts.priceFormat.formatter(1.005), QStringLiteral("1.01"));
        f.cm.setPriceFormatter([](double p) { return QString::number(p, 'f', 8); });
        QCOMPARE(f.cm.model().series(f.cm.mainSeries())->opts.priceFormat.formatter(0.5),
                 QStringLiteral("0.50000000"));
        // An empty function means back to the default rule, not no formatting; it shows 45.27 with
        // one decimal.
        f.cm.setPriceFormatter({});
        QCOMPARE(f.cm.model().series(f.cm.mainSeries())->opts.priceFormat.formatter(45.27),
                 QStringLiteral("45.3"));
        // Alerts are matched by price within a small tolerance, since a price that has been
        // through pixel or text conversion is rarely identical. The line on the chart must go
        // together with the alert.
        f.cm.removeAlert(92'500'000.00005);
        QCOMPARE(f.cm.getAlerts().size(), std::size_t(1));
        QCOMPARE(f.cm.model().series(f.cm.mainSeries())->priceLines.size(), std::size_t(1));
        f.cm.drawAutoFib(80);
        f.cm.drawAutoFib(80); // earlier lines go first
        // One remaining alert plus nine Fibonacci lines. If the second call did not remove the
        // first set, there would be 19.
        QCOMPARE(f.cm.model().series(f.cm.mainSeries())->priceLines.size(), std::size_t(10));
        f.cm.clearDrawings();
        // Clearing drawings must leave the alert's line, although both kinds hang on the same
        // series.
        QCOMPARE(f.cm.model().series(f.cm.mainSeries())->priceLines.size(), std::size_t(1));
    }

    void screenshots_data() {
        QTest::addColumn<QString>("theme");
        QTest::addColumn<QString>("type");
        // Theme and type together name the output file, so each row has a combination of its own
        // and does not overwrite another's picture.
        QTest::newRow("dark") << "dark"
                              << "candlestick";
        QTest::newRow("light") << "light"
                               << "candlestick";
        QTest::newRow("blue") << "blue"
                              << "candlestick";
        QTest::newRow("light-bar") << "light"
                                   << "bar";
        QTest::newRow("dark-area") << "dark"
                                   << "area";
        QTest::newRow("blue-baseline") << "blue"
                                       << "baseline";
    }
    void screenshots() {
        QFETCH(QString, theme);
        QFETCH(QString, type);
        Fixture f(theme);
        // Of 260 bars the last 200 are visible, from index 60, so the markers at 150, 170 and 185
        // and the crosshair at 200 all fall inside the picture.
        const BarList bars = walk(260, 1'716'163'200, 3600);
        f.cm.setData(bars, chartTypeFromString(type), theme);
        f.cm.setDisplayTimezone(QStringLiteral("Asia/Seoul"), QStringLiteral("1h"),
                                QStringLiteral("MM-dd HH:mm"));
        addPaneIndicator(f.cm, QStringLiteral("ind_rsi"), f.cm.firstIndicatorPane());
        f.cm.setPriceExtremeLabelsVisible(true);
        f.cm.setBacktestMarkers({{bars[150].time, QStringLiteral("BUY"), bars[150].close},
                                 {bars[170].time, QStringLiteral("SELL"), bars[170].close},
                                 {bars[185].time, QStringLiteral("PARTIAL_SELL"), bars[185].close}});
        // One percent above the last close keeps the line near the visible prices; its colour is
        // counted below.
        f.cm.addAlert(bars.back().close * 1.01, QStringLiteral("알림 목표가"));
        f.cm.setCrosshairAtTime(bars[200].time);
        const QImage img = f.cm.screenshotImage();
        QVERIFY(!img.isNull());
        const QString path =
            QDir(kxtest::outputDir()).filePath(QStringLiteral("chart-%1-%2.png").arg(theme, type));
        QVERIFY(img.save(path));
        const ChartTheme t = chartTheme(theme);
        // The corner pixel must have the theme's exact background, so nothing may be drawn there.
        QCOMPARE(img.pixelColor(5, 5).rgb(), t.background.rgb());
        // The other chart types are not held to this, as they need not paint large areas in both
        // the rising and the falling colour.
        if (type == QLatin1String("candlestick"))
            QVERIFY(countColor(img, t.up) > 200 && countColor(img, t.down) > 200);
        QVERIFY(countColor(img, QColor(0xFF, 0xB3, 0x00)) > 100); // the alert line
        // The text form must be a data URL, which a page can use directly as an image source.
        QVERIFY(f.cm.screenshot().startsWith(QStringLiteral("data:image/png;base64,")));
    }

    void screenshotZoomedOutLog() {
        Fixture f(QStringLiteral("dark"));
        // With 100,000 bars on a chart 1000 pixels wide, about a hundred or more share each pixel
        // column, which tests drawing that has to combine bars.
        BarList bars = walk(100'000, 1'600'000'000, 60, 50'000);
        f.cm.setData(bars, ChartType::Candlestick, QStringLiteral("dark"));
        f.cm.setLogScale(true);
        f.cm.fitContent();
        const QImage img = f.cm.screenshotImage();
        QVERIFY(img.save(QDir(kxtest::outputDir()).filePath(QStringLiteral("chart-dark-100k-log.png"))));
        // Fitting shows the full history from index 0 to 99,999; the limit on the initial view
        // does not apply here.
        QCOMPARE(f.cm.getVisibleLogicalRange()->span(), 99'999.0);
    }
};

// Supplies main() with an application object, which the widgets need. The generated moc file is
// included below because the test class is declared in this source file and not in a header.
QTEST_MAIN(ChartManagerTest)
#include "ChartManagerTest.moc"
