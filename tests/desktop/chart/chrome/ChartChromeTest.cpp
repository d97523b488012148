// The overlays over a real chart (offscreen): separator settings and geometry, legend
// labels and values, the drag decision between merging and moving panes, the ratio handle,
// candle-only mode, signal label stacking, the loupe, region capture and file-name parts,
// plus screenshots for a person to look at.
#include "desktop/chart/chrome/ChartChrome.h"

#include "desktop/chart/chrome/CandlePaneControls.h"
#include "desktop/chart/chrome/LegendRules.h"
#include "desktop/chart/chrome/Loupe.h"
#include "desktop/chart/chrome/PaneLegendLayer.h"
#include "desktop/chart/chrome/PaneSeparatorLayer.h"
#include "desktop/chart/chrome/RatioHandle.h"
#include "desktop/chart/chrome/RegionCapture.h"
#include "desktop/chart/chrome/SafeFileName.h"
#include "desktop/chart/chrome/SignalLabelLayer.h"
#include "desktop/chart/chrome/TimeBandLayer.h"
#include "desktop/chart/plotting/IndicatorPlotter.h"
#include "tests/desktop/chart/ChartTestBars.h"
#include "tests/support/TestEnv.h"

#include <QDir>
#include <QJsonDocument>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using namespace kx;
using namespace kx::chrome;
using namespace kx::indicators;
using namespace Qt::StringLiterals;

namespace {

constexpr qint64 kStart = 1'716'163'200;

BarList walk(int n) {
    return kxtest::hourlyWalk(n, 777);
}
using kxtest::cfg;

// JSON written with single quotes, which keeps the tables readable.
QJsonValue json(const char* text) {
    // The swap is blind, so the table text cannot contain an apostrophe. Text that fails to parse
    // becomes an empty object without an error, so a typo in a row behaves like a setting with no
    // fields.
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).object();
}

// A chart with RSI and MACD panes below the candles and volume, and the chrome over it.
struct Fixture {
    // The order of the members matters. The chart is built on the host and the plotter on the
    // chart, and destruction runs backwards, so the chrome goes before the three objects it was
    // given pointers to.
    QWidget host;
    ChartManager cm;
    IndicatorPlotter plotter;
    std::unique_ptr<ChartChrome> chrome;
    BarList bars = walk(300);
    explicit Fixture(const QString& theme = u"dark"_s, QList<IndicatorConfig> indicators = defaults())
        : cm(&host, theme)
        , plotter(&cm, IndicatorPlotterOptions{u"KRW-BTC"_s, u"1h"_s, nullptr, {}, nullptr}) {
        // The fixed size is what gives the pixel distances in the drag, ratio and loupe tests
        // enough room.
        host.resize(1000, 720);
        host.show();
        cm.setData(bars, ChartType::Candlestick, theme);
        // The indicators finish in the background, so settle has to come before the chrome is
        // created; otherwise the chrome would be built over panes that may not be there yet.
        plotter.addIndicatorsBatch(indicators);
        settle();
        chrome = std::make_unique<ChartChrome>(&cm, &plotter, &host);
        chrome->refresh();
    }
    // MACD comes first, so its pane lies above RSI. The drag, legend and separator tests rely on
    // that order.
    static QList<IndicatorConfig> defaults() { return {cfg(u"macd"_s, u"MACD"_s), cfg(u"rsi"_s, u"RSI"_s)}; }
    // Keeps the event loop running, because background results arrive through it, until neither
    // the plotter nor the chart is busy. After 10 s it simply goes on, so a hang shows up as a
    // failed comparison later. The last wait and the flush let queued work and the final layout
    // take effect.
    void settle() {
        QElapsedTimer t;
        t.start();
        while ((plotter.isBusy() || cm.indicatorRefreshRunning()) && t.elapsed() < 10000)
            QTest::qWait(5);
        QTest::qWait(20);
        cm.widget()->flushPaint();
    }
    LegendRow* row(const QString& id) const { return chrome->legendLayer()->row(id); }
    // Centre of the pane of an indicator, host coordinates.
    std::optional<PaneLayout> pane(const QString& id) const { return cm.getIndicatorPaneScreenLayout(id); }
    // Grabs the whole top-level window, because the chart widget alone would miss the overlays
    // that lie over it.
    QImage composite() {
        cm.widget()->flushPaint();
        return host.window()->grab().toImage();
    }
};

} // namespace

// The first tests check rule functions on plain numbers, without a chart. The later ones each
// build their own Fixture, send mouse and key events to the overlay widgets, and watch the
// chrome's signals. No state passes from one test to the next.
class ChartChromeTest : public QObject {
    Q_OBJECT private slots : void separatorSettings_data() {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("mainVisible");
        QTest::addColumn<QColor>("mainColor");
        QTest::addColumn<int>("mainWidth");
        QTest::addColumn<int>("mainStyle");
        QTest::addColumn<bool>("betweenVisible");
        QTest::addColumn<int>("betweenWidth");
        QTest::addColumn<int>("betweenStyle");
        // Line styles travel through the table as int, which Qt Test can store and print without
        // registering the enum.
        const int solid = int(chart::LineStyle::Solid), dashed = int(chart::LineStyle::Dashed),
                  dotted = int(chart::LineStyle::Dotted);
        QTest::newRow("nothing stored, dark")
            << QJsonValue() << u"dark"_s << true << QColor(122, 162, 247, 38) << 1 << solid << true << 1
            << solid;
        QTest::newRow("nothing stored, light")
            << QJsonValue() << u"light"_s << true << QColor(0, 0, 0, 20) << 1 << solid << true << 1 << solid;
        QTest::newRow("nothing stored, blue") << QJsonValue() << u"blue"_s << true << QColor(94, 181, 255, 38)
                                              << 1 << solid << true << 1 << solid;
        // The older format has one set of values for both boundaries. Width 9 is cut to the
        // maximum of 4, and the missing colour comes from the theme.
        QTest::newRow("older single style applies to both")
            << json("{'visible':false,'width':9,'lineStyle':'dotted'}") << u"dark"_s << false
            << QColor(122, 162, 247, 38) << 4 << dotted << false << 4 << dotted;
        // Both styles are read separately. Width 0 is raised to 1, and the second style, which
        // names no line style, becomes solid.
        QTest::newRow("two styles")
            << json("{'mainToIndicator':{'visible':true,'color':'#ff0000','width':2,'lineStyle':'dashed'},"
                    "'indicatorToIndicator':{'visible':false,'color':'rgba(0, 255, 0, 0.5)','width':0}}")
            << u"dark"_s << true << QColor(255, 0, 0) << 2 << dashed << false << 1 << solid;
        // A bad value affects its own field alone, so the remaining fields get their usual
        // defaults instead of the setting being rejected.
        QTest::newRow("unreadable colour keeps the theme's")
            << json("{'mainToIndicator':{'color':'banana'}}") << u"light"_s << true << QColor(0, 0, 0, 20)
            << 1 << solid << true << 1 << solid;
    }
    void separatorSettings() {
        QFETCH(QJsonValue, stored);
        QFETCH(QString, theme);
        const PaneSeparatorOptions o = parsePaneSeparatorOptions(stored, theme);
        QTEST(o.mainToIndicator.visible, "mainVisible");
        QTEST(o.mainToIndicator.color, "mainColor");
        QTEST(o.mainToIndicator.width, "mainWidth");
        QTEST(int(o.mainToIndicator.lineStyle), "mainStyle");
        QTEST(o.indicatorToIndicator.visible, "betweenVisible");
        QTEST(o.indicatorToIndicator.width, "betweenWidth");
        QTEST(int(o.indicatorToIndicator.lineStyle), "betweenStyle");
    }

    void separatorGeometry() {
        PaneSeparatorOptions o = defaultPaneSeparatorOptions(u"dark"_s);
        o.mainToIndicator.width = 2;
        o.indicatorToIndicator.lineStyle = chart::LineStyle::Dashed;
        // Candles, volume, three indicator panes of which the middle one is collapsed.
        const std::vector<PaneLayout> panes{
            {0, 0, 300}, {1, 301, 50}, {2, 352, 100}, {3, 453, 5}, {4, 459, 100}};
        // Panes are given as index, top and height. The second argument is the index of the first
        // indicator pane: 2 with a volume pane, 1 without one. It decides which boundary gets the
        // main style.
        const auto lines = paneSeparatorLines(panes, 2, o);
        QCOMPARE(lines.size(), std::size_t(2));
        // The volume pane ends at 301 + 50 = 351. The y value is the middle of the stroke, so a 2
        // px line lies wholly below that edge.
        QCOMPARE(lines[0].y, 351 + 1.0); // below the volume pane, shifted by half of 2 px
        QCOMPARE(lines[0].style.width, 2);
        // Pane 2 ends at 352 + 100 = 452, plus half of the 1 px width. Pane 3 is 5 px high and
        // counts as collapsed, so panes 2 and 4 share a single line instead of two lines lying
        // close together.
        QCOMPARE(lines[1].y, 452 + 0.5); // the collapsed pane is skipped
        QCOMPARE(lines[1].style.lineStyle, chart::LineStyle::Dashed);
        // No volume pane: the candle pane meets the first indicator directly.
        const auto noVolume = paneSeparatorLines({{0, 0, 300}, {1, 301, 100}}, 1, o);
        QCOMPARE(noVolume.size(), std::size_t(1));
        // The only boundary gets the main style, recognisable by its width of 2.
        QCOMPARE(noVolume[0].style.width, 2);
        // Hidden styles draw nothing; the candle/volume boundary never gets a line.
        o.mainToIndicator.visible = o.indicatorToIndicator.visible = false;
        QVERIFY(paneSeparatorLines(panes, 2, o).empty());
        // QPen measures dashes in pen widths, so {3, 2} at width 2 means dashes of 6 px with gaps
        // of 4 px. The dotted pattern at width 1 gives 2 px and 3 px directly.
        QCOMPARE(separatorDashPattern(chart::LineStyle::Dashed, 2), (QList<qreal>{3, 2}));
        QCOMPARE(separatorDashPattern(chart::LineStyle::Dotted, 1), (QList<qreal>{2, 3}));
        QVERIFY(separatorDashPattern(chart::LineStyle::Solid, 1).isEmpty());
    }

    void legendLabels_data() {
        QTest::addColumn<QJsonObject>("config");
        QTest::addColumn<QString>("label");
        QTest::newRow("Bollinger") << QJsonObject{{"id", "b"}, {"type", "BollingerBands"}}
                                   << u"BB 20 2 0 SMA"_s;
        // Saved parameters replace the defaults one at a time: length and mult change, while the
        // offset 0 and the average type SMA still come from the defaults.
        QTest::newRow("Bollinger, own parameters")
            << QJsonObject{{"id", "b"},
                           {"type", "BollingerBands"},
                           {"params", QJsonObject{{"length", 30}, {"mult", 2.5}}}}
            << u"BB 30 2.5 0 SMA"_s;
        // Plot n belongs to the parameter period n + 1, so plot1 and plot2 take their lengths from
        // period2 and period3. The plots not listed here add nothing to the label.
        QJsonObject vis{
            {"plot0", false}, {"plot1", true}, {"plot2", true}, {"plot3", false}, {"plot4", false}};
        QTest::newRow("SMA, two shown averages")
            << QJsonObject{{"id", "s"},
                           {"type", "SMA"},
                           {"params", QJsonObject{{"period2", 20}, {"period3", 60}}},
                           {"plotVisibility", vis}}
            << u"MA20일 · MA60일"_s;
        // All eleven averages are listed as off, because leaving one out would let its default
        // decide. With none to name, the label falls back to the plain type.
        QJsonObject none;
        for (int i = 0; i < 11; ++i)
            none.insert(u"plot"_s + QString::number(i), false);
        QTest::newRow("SMA, none shown")
            << QJsonObject{{"id", "s"}, {"type", "SMA"}, {"plotVisibility", none}} << u"SMA"_s;
        QTest::newRow("RSI 14 with its signal length")
            << QJsonObject{{"id", "r"}, {"type", "RSI"}, {"params", QJsonObject{{"length", 14}}}}
            << u"RSI 14, 14"_s;
        QTest::newRow("MACD 12, 26, 9") << QJsonObject{{"id", "m"}, {"type", "MACD"}} << u"MACD 12, 26, 9"_s;
        // OBV also has parameters holding text, and those would only clutter the label, so just
        // the number 9 remains.
        QTest::newRow("text parameters are left out")
            << QJsonObject{{"id", "o"}, {"type", "OBV"}} << u"OBV 9"_s;
        QTest::newRow("Korean chart title")
            << QJsonObject{{"id", "p"}, {"type", "Psychological"}} << u"심리도 12"_s;
    }
    void legendLabels() {
        QFETCH(QJsonObject, config);
        // The config comes straight from JSON and is not enriched, so the label function has to
        // find the missing parameters by itself.
        QTEST(paneLegendLabel(IndicatorConfig::fromJson(config)), "label");
    }

    void legendValues_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        // From a magnitude of 1000 upwards, values are grouped and get at most one decimal: .891
        // becomes .9, and a whole number such as −5000 shows none.
        QTest::newRow("large, grouped, one decimal") << 1234567.891 << u"1,234,567.9"_s;
        QTest::newRow("large whole") << -5000.0 << u"-5,000"_s;
        QTest::newRow("small, two decimals") << 12.3456 << u"12.35"_s;
        // This value stays on the small side of the limit even after rounding, so it shows two
        // decimals and no separator.
        QTest::newRow("just below 1000") << 999.994 << u"999.99"_s;
        // A gap in the data shows as empty text, not as "nan".
        QTest::newRow("not a number") << std::nan("") << QString();
    }
    void legendValues() {
        QFETCH(double, value);
        QTEST(formatLegendValue(value), "text");
    }

    void dropDecision_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<double>("y");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("target");
        const int none = int(PaneDrop::Kind::None), merge = int(PaneDrop::Kind::Merge),
                  reorder = int(PaneDrop::Kind::Reorder);
        // Panes top to bottom: MACD 400–500, RSI 501–601, CCI 602–702.
        QTest::newRow("RSI over the middle of MACD merges") << u"rsi"_s << 450.0 << merge << u"macd"_s;
        // A reorder names the pane to insert in front of. The zone that merges is the middle part
        // of a pane; y 405 and y 427 are both too near the top edge of MACD to count.
        QTest::newRow("RSI at the top edge of MACD moves") << u"rsi"_s << 405.0 << reorder << u"macd"_s;
        QTest::newRow("just outside the merge band") << u"rsi"_s << 427.0 << reorder << u"macd"_s;
        QTest::newRow("RSI over its own pane stays") << u"rsi"_s << 550.0 << none << QString();
        // Going in front of CCI is where RSI already stands, so no request is made that would
        // change nothing.
        QTest::newRow("RSI at the top of CCI stays") << u"rsi"_s << 605.0 << none << QString();
        // y 690 is in the lower part of CCI, past its merging zone, so MACD goes behind it. No
        // pane follows there, and an empty target means the end.
        QTest::newRow("MACD below everything goes to the end") << u"macd"_s << 690.0 << reorder << QString();
        QTest::newRow("CCI below everything stays") << u"cci"_s << 800.0 << none << QString();
        QTest::newRow("CCI above the panes goes first") << u"cci"_s << 100.0 << reorder << u"macd"_s;
    }
    void dropDecision() {
        QFETCH(QString, from);
        QFETCH(double, y);
        const std::vector<LegendPane> panes{
            {u"macd"_s, 400, 100}, {u"rsi"_s, 501, 100}, {u"cci"_s, 602, 100}};
        const PaneDrop d = decidePaneDrop(panes, from, y);
        QTEST(int(d.kind), "kind");
        QTEST(d.targetId, "target");
    }

    void ratioBounds_data() {
        QTest::addColumn<double>("y");
        QTest::addColumn<double>("candle");
        QTest::newRow("free") << 300.0 << 0.6;
        // Dragging to 40 would leave 40 px of candles. The position is raised to 100, and 100 /
        // 500 = 0.2.
        QTest::newRow("candle area at least 100 px") << 40.0 << 0.2;
        // The indicators keep 60 px, so the position stops at 440, and 440 / 500 = 0.88.
        QTest::newRow("indicator area at least 60 px") << 480.0 << 0.88;
    }
    void ratioBounds() {
        QFETCH(double, y);
        QFETCH(double, candle);
        const auto r = ratioForDrag(y, 0, 500);
        QVERIFY(r);
        QCOMPARE(r->first, candle);
        QCOMPARE(r->first + r->second, 1.0);
        // The two minimums add up to 160 px. At 159 px no split can satisfy both, so the function
        // returns no ratio rather than breaking one of them.
        QVERIFY(!ratioForDrag(100, 0, 159)); // cannot hold both minimums
    }

    void regionMapping_data() {
        QTest::addColumn<QRectF>("selection");
        QTest::addColumn<QRect>("image");
        QTest::addColumn<QString>("error");
        // A 400 × 300 window captured at pixel ratio 2.
        QTest::newRow("scaled by the pixel ratio")
            << QRectF(10, 10, 100, 50) << QRect(20, 20, 200, 100) << QString();
        // A rectangle built from the lower right to the upper left corner has negative width and
        // height. It must be normalised before scaling, so that it matches the row above.
        QTest::newRow("dragged up and left")
            << QRectF(QPointF(110, 60), QPointF(10, 10)) << QRect(20, 20, 200, 100) << QString();
        // The part inside the window runs from 350 to 400 and from 250 to 300. Those 50 px a side
        // become 100 at ratio 2.
        QTest::newRow("clamped to the window")
            << QRectF(350, 250, 200, 200) << QRect(700, 500, 100, 100) << QString();
        QTest::newRow("a click is too small") << QRectF(50, 50, 0.4, 0.4) << QRect() << u"REGION_TOO_SMALL"_s;
        // Clamping leaves nothing of a selection that lies wholly outside, so it ends in the same
        // error as a click.
        QTest::newRow("outside the window is too small")
            << QRectF(500, 10, 50, 50) << QRect() << u"REGION_TOO_SMALL"_s;
    }
    void regionMapping() {
        QFETCH(QRectF, selection);
        QFETCH(QString, error);
        const ImageRegion r = windowRegionToImage(selection, QSizeF(400, 300), QSize(800, 600));
        // The result holds either a rectangle or an error, and each branch checks its side before
        // dereferencing it.
        if (error.isEmpty()) {
            QVERIFY(r.rect);
            QTEST(*r.rect, "image");
        } else {
            QVERIFY(r.error);
            QCOMPARE(r.error->code, error);
            QCOMPARE(r.error->message, u"선택 영역이 너무 작습니다. 다시 드래그해 주세요."_s);
        }
    }

    void regionCaptureOverWindow() {
        QWidget window;
        window.resize(300, 200);
        // One flat colour lets a single pixel in the middle tell whether the picture shows the
        // window itself or a tint from the capture overlay.
        window.setStyleSheet(u"background:#2050a0;"_s);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTemporaryDir dir;
        auto* capture = RegionCapture::start(&window, dir.path());
        QVERIFY(capture);
        // The spies must exist before the first mouse event, since a spy does not record signals
        // sent before it was attached.
        QSignalSpy captured(capture, &RegionCapture::captured);
        QSignalSpy failed(capture, &RegionCapture::failed);
        // A click without a drag is refused and the overlay waits for another drag.
        QTest::mousePress(capture, Qt::LeftButton, {}, QPoint(40, 40));
        QTest::mouseRelease(capture, Qt::LeftButton, {}, QPoint(40, 40));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), u"REGION_TOO_SMALL"_s);
        QTest::mousePress(capture, Qt::LeftButton, {}, QPoint(20, 30));
        QTest::mouseMove(capture, QPoint(80, 60));
        // The release point ends the selection, not the last move: (20,30) to (120,90) is 100 ×
        // 60, the size expected below.
        QTest::mouseRelease(capture, Qt::LeftButton, {}, QPoint(120, 90));
        QCOMPARE(captured.size(), 1);
        const QString path = captured[0][0].toString();
        QVERIFY(QFileInfo(path).fileName().startsWith(u"screen-capture-"_s));
        QVERIFY(path.endsWith(u".png"_s));
        const QImage png(path);
        const qreal dpr = window.devicePixelRatio();
        // The file holds device pixels, so on a scaled screen it is larger than the selection.
        QCOMPARE(png.size(), QSize(qRound(100 * dpr), qRound(60 * dpr)));
        QCOMPARE(QColor(png.pixel(png.width() / 2, png.height() / 2)), QColor(0x20, 0x50, 0xa0));

        // Escape cancels without a file.
        auto* second = RegionCapture::start(&window, dir.path());
        QSignalSpy cancelled(second, &RegionCapture::cancelled);
        QTest::keyClick(second, Qt::Key_Escape);
        QCOMPARE(cancelled.size(), 1);
        // Still the one file from the good drag: neither the refused click nor the cancelled
        // capture has written anything.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 1);

        // A folder that cannot be made fails with the general message.
        QFile blocker(dir.filePath(u"not-a-folder"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const SavedRegion saved = saveRegionPng(png, QRect(0, 0, 10, 10), blocker.fileName() + u"/x"_s, 1);
        QVERIFY(saved.error);
        QCOMPARE(saved.error->message, u"화면 캡처에 실패했습니다."_s);
    }

    void safeFileNameParts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("safe");
        QTest::newRow("market code") << u"KRW-BTC"_s << u"KRW-BTC"_s;
        // Dots and slashes are removed rather than replaced, so the rest runs together and no path
        // step survives.
        QTest::newRow("path steps") << u"../../etc/passwd"_s << u"etcpasswd"_s;
        QTest::newRow("blanks and dots") << u"KRW BTC.v2"_s << u"KRWBTCv2"_s;
        QTest::newRow("underscore kept") << u"DEMO_1"_s << u"DEMO_1"_s;
        QTest::newRow("separators of other systems") << u"a\\b:c*d?e|f"_s << u"abcdef"_s;
        // A name made only of dropped characters becomes empty, so a caller cannot count on
        // getting any text back.
        QTest::newRow("nothing left") << u"/.."_s << QString();
    }
    void safeFileNameParts() {
        QFETCH(QString, text);
        QTEST(safeFileNamePart(text), "safe");
        // The result is cut at 64 characters, which keeps the combined file name within bounds
        // however long the input is.
        QCOMPARE(safeFileNamePart(QString(200, u'A')).size(), 64);
    }

    void signalLabelStacking() {
        // The text width is passed in as a function. A fixed 8 px per character makes the clusters
        // independent of the fonts installed: a sell label of 6 characters is 48 px wide, so
        // labels 8 px apart overlap.
        auto width = [](const QString& s) { return 8.0 * s.size(); };
        // Two sells on one bar and a third 8 px away share a cluster: three lanes downwards.
        const auto sells = layoutStackedSignalLabels({{100, 10, 5, u"매도 : 5"_s, 0},
                                                      {100, 10, 4, u"매도 : 4"_s, 1},
                                                      {108, 11, 6, u"매도 : 6"_s, 2},
                                                      {400, 20, 6, u"매도 : 6"_s, 3}},
                                                     10, true, width);
        QCOMPARE(sells.size(), std::size_t(4));
        // Places are looked up by the index each input carried, because the layout may return them
        // in another order.
        std::map<int, StackedLabelPlace> byIndex;
        for (const auto& p : sells)
            byIndex[p.index] = p;
        QCOMPARE(byIndex[1].lane, 0); // lower price first within the bar
        QCOMPARE(byIndex[0].lane, 1);
        QCOMPARE(byIndex[2].lane, 2);
        QCOMPARE(byIndex[2].x, 100.0); // the cluster keeps its first x
        // Each lane is 15 px high, so the third one sits at 10 + 30 = 40.
        QCOMPARE(byIndex[2].y, 10 + 2 * 15.0);
        QCOMPARE(byIndex[3].lane, 0); // far away: its own first lane
        // Buys stack upwards from their anchor.
        const auto buys = layoutStackedSignalLabels({{50, 1, 1, u"매수"_s, 0}, {50, 1, 2, u"매수"_s, 1}}, 500,
                                                    false, width);
        // The second buy sits one lane of 15 px above the anchor at 500.
        QCOMPARE(buys[1].y, 500 - 15.0);
    }

    void legendsFollowPanes() {
        Fixture f;
        const auto rows = f.chrome->legendLayer()->rows();
        QCOMPARE(rows.size(), std::size_t(2));
        const auto macdPane = f.pane(u"macd"_s);
        const auto rsiPane = f.pane(u"rsi"_s);
        QVERIFY(macdPane && rsiPane);
        // Rows sit at the top of their panes, in screen order, with one dot per drawn plot.
        QCOMPARE(f.row(u"macd"_s)->data().label, u"MACD 12, 26, 9"_s);
        QVERIFY(qAbs(f.row(u"macd"_s)->y() - (macdPane->top + 4)) <= 1);
        QVERIFY(qAbs(f.row(u"rsi"_s)->y() - (rsiPane->top + 4)) <= 1);
        // The three dots stand for the two MACD lines and the histogram.
        QCOMPARE(f.row(u"macd"_s)->data().colors.size(), std::size_t(3));
        // Without a crosshair the values are the latest ones.
        const auto values = f.row(u"rsi"_s)->data().values;
        QCOMPARE(values.size(), std::size_t(2));
        QVERIFY(!values[0].isEmpty());
        // The displayed text can be read back as a number because RSI stays below 1000 and so has
        // no thousands separators.
        const double latest = values[0].toDouble();
        QVERIFY(latest > 0 && latest < 100);
        // The crosshair over an older bar shows that bar's values.
        auto pointAt = [&](int bar) {
            return f.cm.model().pointerEventAt(
                QPointF(*f.cm.timeToX(f.bars[std::size_t(bar)].time), rsiPane->top + rsiPane->height / 2));
        };
        emit f.cm.crosshairMoved(pointAt(150));
        // The expected value comes from the chart's own lookup for the same event, so the check
        // covers the path from the crosshair to the label and not the RSI formula.
        const auto at150 = f.cm.getIndicatorValuesByIdFromParams(pointAt(150)).value(u"rsi"_s);
        QCOMPARE(f.row(u"rsi"_s)->data().values[0], formatLegendValue(at150[0]));
        // Without this check, a legend that never left the latest bar could pass if both bars
        // happened to have the same value.
        QVERIFY(f.row(u"rsi"_s)->data().values[0] != values[0]);
        // Leaving the chart goes back to the latest values.
        emit f.cm.crosshairMoved(chart::ChartPointerEvent{});
        QCOMPARE(f.row(u"rsi"_s)->data().values, values);
        // Paused legends keep their text.
        f.chrome->setLegendsPaused(true);
        const auto frozen = f.row(u"rsi"_s)->data().values;
        emit f.cm.crosshairMoved(pointAt(250));
        // The crosshair signal still arrives during the pause, and the text must not follow it.
        QCOMPARE(f.row(u"rsi"_s)->data().values, frozen);
        f.chrome->setLegendsPaused(false);

        // Merged into MACD: one pane, the host's row first.
        auto rsi = cfg(u"rsi"_s, u"RSI"_s);
        rsi.mergedWith = u"macd"_s;
        // Reloading replaces the panes in the background, so settle runs first, and the retry then
        // gives the legend layer time to rebuild its rows.
        f.plotter.reloadIndicatorsOnly({cfg(u"macd"_s, u"MACD"_s), rsi, cfg(u"cci"_s, u"CCI"_s)});
        f.settle();
        QTRY_COMPARE(f.chrome->legendLayer()->rows().size(), std::size_t(3));
        QCOMPARE(f.row(u"rsi"_s)->data().hostId, u"macd"_s);
        QVERIFY(f.row(u"rsi"_s)->y() > f.row(u"macd"_s)->y());
        // CCI has to start below the shared pane; a pane left over from the unmerged RSI is not
        // what this measures.
        QVERIFY(f.row(u"cci"_s)->y() > f.pane(u"macd"_s)->top + f.pane(u"macd"_s)->height);
    }

    void draggingLegends() {
        Fixture f;
        QSignalSpy merge(f.chrome.get(), &ChartChrome::mergeRequested);
        QSignalSpy reorder(f.chrome.get(), &ChartChrome::reorderRequested);
        QSignalSpy settings(f.chrome.get(), &ChartChrome::settingsRequested);
        // The pointer is used for every drag below. That works because the drags end in signals
        // alone: nobody here acts on them, so the panes and their rows stay as they are.
        LegendRow* rsi = f.row(u"rsi"_s);
        const auto macd = *f.pane(u"macd"_s);
        const QPoint grip = rsi->gripRect().center();
        // Heights are given in host coordinates but the events go to the row, so the target is
        // mapped into the row's own system. It may lie far outside the row, as it does when a real
        // drag holds the mouse. Escape comes before the release, while the drag is still running.
        auto dragTo = [&](double hostY, bool escape) {
            QTest::mousePress(rsi, Qt::LeftButton, {}, grip);
            const QPoint target = rsi->mapFrom(&f.host, QPoint(rsi->x() + 30, int(hostY)));
            QTest::mouseMove(rsi, target);
            if (escape) QTest::keyClick(rsi, Qt::Key_Escape);
            QTest::mouseRelease(rsi, Qt::LeftButton, {}, target);
        };
        // MACD sits above RSI: the middle of MACD merges, its top edge moves RSI before it.
        dragTo(macd.top + macd.height / 2, false);
        QCOMPARE(merge.size(), 1);
        QCOMPARE(merge[0], (QVariantList{u"rsi"_s, u"macd"_s}));
        // 3 px below the top edge is outside the merging zone, so the same target pane now leads
        // to a move.
        dragTo(macd.top + 3, false);
        QCOMPARE(reorder.size(), 1);
        QCOMPARE(reorder[0], (QVariantList{u"rsi"_s, u"macd"_s}));
        // Its own pane, or Escape on the way: nothing.
        const auto own = *f.pane(u"rsi"_s);
        dragTo(own.top + own.height / 2, false);
        dragTo(macd.top + macd.height / 2, true);
        // Both counts are unchanged, so neither of the last two drags sent a request.
        QCOMPARE(merge.size(), 1);
        QCOMPARE(reorder.size(), 1);
        QVERIFY(!f.chrome->legendLayer()->dropHint()->isVisible());
        QTest::mouseDClick(rsi, Qt::LeftButton, {}, QPoint(rsi->width() / 2, 5));
        QCOMPARE(settings.size(), 1);
        QCOMPARE(settings[0][0].toString(), u"rsi"_s);
        QVERIFY(f.chrome->isInteractiveAt(rsi->geometry().center()));
        // A point over the candles must not count as interactive, since the chart underneath needs
        // the mouse there.
        QVERIFY(!f.chrome->isInteractiveAt(QPoint(500, 100)));
    }

    void ratioHandleAndCandleOnly() {
        Fixture f;
        RatioHandle* handle = f.chrome->ratioHandle();
        QVERIFY(handle->isVisible());
        const auto firstInd = f.cm.getIndicatorSubPaneLayouts().front();
        // The handle is centred on the boundary, not placed below it; the 4 px leave room for the
        // separator and for rounding.
        QVERIFY(qAbs(handle->geometry().center().y() - firstInd.top) <= 4);
        QSignalSpy ratio(f.chrome.get(), &ChartChrome::ratioChanged);
        // Dragged far up: the candle pane stops at its 100 px minimum.
        const QPoint c = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, c);
        QTest::mouseMove(handle, c - QPoint(0, 600));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, c - QPoint(0, 600));
        // The whole drag reports once, with the final ratio.
        QCOMPARE(ratio.size(), 1);
        const double candle = ratio[0][0].toDouble();
        const auto panes = f.cm.getPaneLayouts();
        // The ratio refers to the full height from the top of the first pane to the bottom of the
        // last, and the product with it gives the 100 px minimum back.
        const double area = panes.back().top + panes.back().height - panes.front().top;
        QVERIFY(qAbs(candle * area - 100) < 1);
        QCOMPARE(f.chrome->effectiveRatio()->first, candle);
        // The new ratio reaches the layout a little later, hence the retry.
        QTRY_VERIFY(f.cm.getPaneLayouts().front().height < 110);
        // The user's ratio stays until the host gives a different one.
        f.chrome->setHostRatio(std::make_pair(0.7, 0.3));
        QCOMPARE(f.chrome->effectiveRatio()->first, 0.7);

        // Candle-only through the button: indicator panes collapse, the handle goes.
        QToolButton* toggle = f.chrome->candleControls()->toggleButton();
        QVERIFY(toggle->isVisible());
        QCOMPARE(toggle->toolTip(), u"캔들 전체보기 (캔들 영역 오버레이 지표 유지, 하단 보조지표 숨김)"_s);
        QSignalSpy candleOnly(f.chrome.get(), &ChartChrome::candleOnlyChanged);
        toggle->click();
        QVERIFY(f.cm.isCandleOnlyLayout());
        QTRY_VERIFY(!handle->isVisible());
        QCOMPARE(toggle->toolTip(), u"기본 보기로 복원"_s);
        QVERIFY(f.chrome->legendLayer()->rows().empty());
        // The range is taken while still in candle-only view, and leaving that view must bring
        // back exactly this one.
        const auto range = f.cm.getVisibleLogicalRange();
        toggle->click();
        QCOMPARE(candleOnly.size(), 2);
        QVERIFY(!f.cm.isCandleOnlyLayout());
        // A stray pan right after leaving is undone by the restore passes.
        f.cm.scrollLeft();
        // The wait outlasts the restore passes. Checking earlier could catch the panned range
        // before it is put back.
        QTest::qWait(1100);
        QCOMPARE(f.cm.getVisibleLogicalRange()->from, range->from);
        QTRY_VERIFY(handle->isVisible());
        QCOMPARE(f.chrome->legendLayer()->rows().size(), std::size_t(2));
        // Locked: no toggle; focus mode shows its own exit.
        f.chrome->setCandleOnlyLocked(true);
        f.chrome->setFocusMode(true);
        f.chrome->refresh();
        // The lock removes the way into candle-only view, yet focus mode still needs a way out, so
        // its button appears independently of the lock.
        QVERIFY(!toggle->isVisible());
        QVERIFY(f.chrome->candleControls()->focusButton()->isVisible());
        QSignalSpy exitFocus(f.chrome.get(), &ChartChrome::focusModeExitRequested);
        f.chrome->candleControls()->focusButton()->click();
        QCOMPARE(exitFocus.size(), 1);
    }

    void timeBandSeparatorsAndSignalLabels() {
        Fixture f;
        // Two boundaries: volume → MACD (main to indicator), MACD → RSI.
        QCOMPARE(f.chrome->separatorLayer()->lines().size(), std::size_t(2));
        QCOMPARE(f.chrome->separatorLayer()->geometry(), f.cm.widget()->geometry());
        QVERIFY(f.chrome->timeBandLayer()->band());
        QVERIFY(f.chrome->timeBandLayer()->labels().size() >= 3);
        // Without panes below the candles there is no band.
        Fixture bare(u"light"_s, {});
        bare.cm.setVolumeVisible(false);
        bare.chrome->refresh();
        QVERIFY(!bare.chrome->timeBandLayer()->band());
        QVERIFY(bare.chrome->separatorLayer()->lines().empty());
        QVERIFY(!bare.chrome->ratioHandle()->isVisible());

        f.cm.setBacktestMarkers({{f.bars[280].time, u"BUY"_s, f.bars[280].close},
                                 {f.bars[290].time, u"SELL"_s, f.bars[290].close}});
        QTRY_COMPARE(f.chrome->signalLabelLayer()->drawn().size(), std::size_t(2));
        const auto candle = f.cm.getPaneLayouts().front();
        for (const auto& d : f.chrome->signalLabelLayer()->drawn()) {
            // Labels stack away from their bar, and without a limit they could run into the volume
            // pane or off the top.
            QVERIFY(d.textAnchor.y() >= candle.top && d.textAnchor.y() <= candle.top + candle.height);
            // The order of the drawn labels is not assumed; the side of each one tells which bar
            // it belongs to.
            QCOMPARE(d.textAnchor.x(), *f.cm.timeToX(d.isBuy ? f.bars[280].time : f.bars[290].time));
        }
        saveShot(f, u"chrome-dark"_s);
        // A theme change reaches the overlays with the chart's next paint.
        f.cm.setTheme(u"light"_s);
        f.cm.widget()->flushPaint();
        QTRY_COMPARE(f.row(u"rsi"_s)->textColor(), chartTheme(u"light"_s).text);
    }

    void loupe() {
        Fixture f(u"blue"_s);
        f.cm.setBacktestMarkers({{f.bars[285].time, u"BUY"_s, f.bars[285].close}});
        QSignalSpy visible(f.chrome.get(), &ChartChrome::loupeVisibleChanged);
        f.chrome->showLoupe();
        Loupe* loupe = f.chrome->loupe();
        QVERIFY(loupe && loupe->isVisible());
        QCOMPARE(loupe->size(), QSize(320, 270));
        QCOMPARE(loupe->xyFactor(), 2.5);
        QCOMPARE(loupe->yFactor(), 1.0);
        // The loupe is moved over the chart so that it has chart content below it to capture.
        loupe->move(f.cm.widget()->width() - 420, 60);
        QTRY_VERIFY(loupe->framesCaptured() > 2);
        // The frame covers the content area ÷ the factors (at the pixel ratio).
        const qreal dpr = loupe->frame().devicePixelRatio();
        // The content is narrower than the widget by 2 px and lower by 31 px. At factor 2.5 it
        // needs 318 / 2.5 ≈ 127 by 239 / 2.5 ≈ 96 source pixels, with 2 px allowed for rounding.
        QVERIFY(qAbs(loupe->frame().width() - (320 - 2) / 2.5 * dpr) <= 2 * dpr);
        QVERIFY(qAbs(loupe->frame().height() - (270 - 31) / 2.5 * dpr) <= 2 * dpr);
        loupe->setYFactor(3);
        // Capturing by hand makes the new factor take effect at once, without waiting for the next
        // regular frame.
        loupe->captureFrame();
        QVERIFY(loupe->frame().height() < loupe->frame().width());
        // A chart that redraws under the loupe lights the lamp; a still one lets it go out.
        QTRY_VERIFY_WITH_TIMEOUT(!loupe->lampLit(), 2000);
        f.cm.zoomIn();
        f.cm.widget()->flushPaint();
        QTRY_VERIFY(loupe->lampLit());
        // Resizing stops at the minimum size.
        const QPoint corner(loupe->width() - 2, loupe->height() - 2);
        QTest::mousePress(loupe, Qt::LeftButton, {}, corner);
        QTest::mouseMove(loupe, corner - QPoint(400, 400));
        QTest::mouseRelease(loupe, Qt::LeftButton, {}, corner - QPoint(400, 400));
        // Moving by 400 px would make both sides negative, so the size stops at the minimum.
        QCOMPARE(loupe->size(), QSize(180, 150));
        loupe->resize(320, 270);
        loupe->setYFactor(1);
        loupe->captureFrame();
        saveShot(f, u"chrome-loupe-blue"_s);
        f.chrome->hideLoupe();
        // The loupe object outlives hiding, so its counter can still be read through the same
        // pointer.
        const int frames = loupe->framesCaptured();
        QTest::qWait(150);
        QCOMPARE(loupe->framesCaptured(), frames); // no grabbing while hidden
        // Showing and hiding send one signal each; resizing and moving send none.
        QCOMPARE(visible.size(), 2);
        QCOMPARE(visible[1][0].toBool(), false);
    }

private:
    // A failing QVERIFY leaves just this helper. The test is marked as failed, but the calling
    // slot carries on with its next line.
    static void saveShot(Fixture& f, const QString& name) {
        QTest::qWait(50);
        const QImage img = f.composite();
        QVERIFY(!img.isNull());
        QVERIFY(img.save(QDir(kxtest::outputDir()).filePath(name + u".png"_s)));
    }
};

// Real widgets need a full QApplication, which this main creates before the tests run.
QTEST_MAIN(ChartChromeTest)
#include "ChartChromeTest.moc"
