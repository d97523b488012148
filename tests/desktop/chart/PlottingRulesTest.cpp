// Pure rules of indicator plotting: fill geometry, colours, the OBV scale, pane hosts and
// the overlay switches.
#include "core/indicators/IndicatorNormalize.h"
#include "desktop/chart/plotting/FillGeometry.h"
#include "desktop/chart/plotting/OverlayState.h"
#include "desktop/chart/plotting/PaneRules.h"
#include "desktop/chart/plotting/PlotLooks.h"

#include <QtTest>
#include <cmath>

using namespace kx;
using namespace kx::plotting;
using namespace kx::indicators;
using namespace Qt::StringLiterals;

namespace {
// Sets just the identity, the type and the optional host; every other field keeps the struct's
// default. Tests that need levels, plots or visibility switches pass the result through
// enrichIndicatorConfig first.
IndicatorConfig cfg(const QString& id, const QString& type,
                    std::optional<QString> mergedWith = std::nullopt) {
    IndicatorConfig c;
    c.id = id;
    c.type = type;
    c.mergedWith = mergedWith;
    return c;
}

// Writes the vertices in their stored order, so one text comparison checks count, order and
// coordinates together. The 'g' format with 10 significant digits drops trailing zeros, which lets
// the tables write 70 rather than 70.000000.
QString polyText(const QPolygonF& p) {
    QStringList parts;
    for (const auto& pt : p)
        parts << QStringLiteral("%1,%2").arg(pt.x(), 0, 'g', 10).arg(pt.y(), 0, 'g', 10);
    return parts.join(u' ');
}
} // namespace

// Each slot ending in _data fills the table for the slot of the same name, which Qt Test then runs
// once per row. The class has no members, so no test depends on the state another one left behind.
class PlottingRulesTest : public QObject {
    Q_OBJECT
private slots:
    // An RSI-like line over x = 0…5 against the three usual levels.
    void zones_data() {
        QTest::addColumn<double>("level");
        QTest::addColumn<bool>("above");
        QTest::addColumn<QStringList>("expected");
        // Line: (0,60) (1,80) (2,75) (3,40) (4,20) (5,35)
        QTest::newRow("above 70: one run, both crossings interpolated")
            << 70.0 << true << QStringList{u"0.5,70 1,80 2,75 2.142857,70"_s};
        // From (3,40) to (4,20) the level 30 lies 10/20 of the way, giving x 3.5. From (4,20) to
        // (5,35) it lies 10/15 of the way, giving x 4.666667.
        QTest::newRow("below 30: one run from 3.5 to 4.67")
            << 30.0 << false << QStringList{u"3.5,30 4,20 4.666667,30"_s};
        // The first point is already above the level, so there is no crossing to interpolate and
        // the polygon drops straight to the level at x 0. The far end does cross: 25/35 of the way
        // from 75 to 40, x 2.714286.
        QTest::newRow("above 50: starts inside at x 0")
            << 50.0 << true << QStringList{u"0,50 0,60 1,80 2,75 2.714286,50"_s};
        // The line ends at 35, still below 50, so the run is closed by a corner at the last x,
        // (5,50).
        QTest::newRow("below 50: runs to the last point")
            << 50.0 << false << QStringList{u"2.714286,50 3,40 4,20 5,35 5,50"_s};
        // A level that is not reached gives an empty list, not a list with an empty polygon in it.
        QTest::newRow("above 90: nothing") << 90.0 << true << QStringList{};
    }
    void zones() {
        QFETCH(double, level);
        QFETCH(bool, above);
        QFETCH(QStringList, expected);
        const std::vector<QPointF> line{{0, 60}, {1, 80}, {2, 75}, {3, 40}, {4, 20}, {5, 35}};
        const auto polys = zonePolygons(line, level, above);
        QStringList got;
        for (const auto& p : polys) {
            // Crossings such as 2 + 5/35 have endless decimals, while polyText prints ten digits.
            // Rounding x to six places makes them match the table; y needs no rounding because it
            // is either an input value or the level.
            QPolygonF rounded;
            for (const auto& pt : p)
                rounded << QPointF(std::round(pt.x() * 1e6) / 1e6, pt.y());
            got << polyText(rounded);
        }
        QCOMPARE(got, expected);
    }

    void zoneTouchingTheLevelIsNotInside() {
        // Points exactly on the level belong to no zone; a run may end on one.
        const std::vector<QPointF> line{{0, 70}, {1, 72}, {2, 70}, {3, 70}};
        const auto polys = zonePolygons(line, 70, true);
        // Only (1,72) is strictly above 70. Its neighbours on the level close the run at x 0 and x
        // 2, and the flat stretch from x 2 to x 3 must not add a second polygon without area.
        QCOMPARE(polys.size(), std::size_t(1));
        QCOMPARE(polyText(polys[0]), u"0,70 1,72 2,70"_s);
    }

    void band() {
        const double nan = std::nan("");
        // Each entry is x followed by the two band values. A missing value on either side breaks
        // the band: x 2 lacks the first and x 6 the second, which leaves the runs 0–1 and 3–5.
        const std::vector<PairPoint> pts{{0, 3, 1}, {1, 4, 2}, {2, nan, 1}, {3, 5, 2},
                                         {4, 6, 1}, {5, 7, 2}, {6, 8, nan}};
        const auto polys = bandPolygons(pts);
        QCOMPARE(polys.size(), std::size_t(2));
        // A polygon follows the first edge from left to right and returns along the second from
        // right to left. Any other order would make the outline cross itself.
        QCOMPARE(polyText(polys[0]), u"0,3 1,4 1,2 0,1"_s);
        QCOMPARE(polyText(polys[1]), u"3,5 4,6 5,7 5,2 4,1 3,2"_s);
        // One point spans no area, so it yields no polygon.
        QVERIFY(bandPolygons(std::vector<PairPoint>{{0, 2, 1}}).empty());
    }

    void cloud() {
        // A over B, crossing between x 1 and 2, then B over A; a missing point breaks it.
        const double nan = std::nan("");
        // The side is chosen per quad, the strip between two neighbouring points, by comparing the
        // sums of A and B at its two ends. Quad 0→1 has 5 + 4 = 9 against 1 + 2 = 3 and is
        // therefore bullish.
        const std::vector<PairPoint> pts{{0, 5, 1},   {1, 4, 2}, {2, 1, 4}, {3, 0, 5},
                                         {4, nan, 1}, {5, 2, 1}, {6, 3, 1}};
        const auto polys = cloudPolygons(pts);
        QCOMPARE(polys.size(), std::size_t(3)); // the lone point before x 5 gives nothing
        QVERIFY(polys[0].bullish);
        QCOMPARE(polyText(polys[0].polygon), u"0,5 1,4 1,2 0,1"_s);
        // Quad 1→2: 4 + 1 = 5 against 2 + 4 = 6: bearish, merged with quad 2→3.
        QVERIFY(!polys[1].bullish);
        // The quad is not split where the lines cross between x 1 and 2; it goes whole to the side
        // with the larger sum. The points at x 1 appear in this polygon and in the one before it,
        // so no gap opens between the two colours.
        QCOMPARE(polyText(polys[1].polygon), u"1,4 2,1 3,0 3,5 2,4 1,2"_s);
        QVERIFY(polys[2].bullish);
        QCOMPARE(polyText(polys[2].polygon), u"5,2 6,3 6,1 5,1"_s);
        QVERIFY(cloudPolygons(std::vector<PairPoint>{{0, 2, 1}}).empty());
        // Empty input is accepted as well and gives an empty result.
        QVERIFY(cloudPolygons({}).empty());
    }

    void decimationKeepsColumnExtremes() {
        // The sine stays within ±1, so 99 and −5 are single-sample spikes at x 5.03 and 7.77.
        // Keeping every n-th point could easily lose them; keeping the extremes of each column
        // cannot.
        std::vector<QPointF> line;
        for (int i = 0; i < 1000; ++i)
            line.emplace_back(i * 0.01, i == 503 ? 99 : (i == 777 ? -5 : std::sin(i * 0.1)));
        decimateLine(line, 10);
        // The line is thinned in place. The bound allows four points for each of 10 columns, down
        // from 1000 points over x 0 to 9.99.
        QVERIFY(line.size() <= 40);
        double hi = -1e9, lo = 1e9;
        for (const auto& p : line) {
            hi = std::max(hi, p.y());
            lo = std::min(lo, p.y());
        }
        QCOMPARE(hi, 99.0);
        QCOMPARE(lo, -5.0);
    }

    void lineColors_data() {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("plot");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QString>("expected"); // #AARRGGBB
        QTest::newRow("saved six digits") << "RSI"
                                          << "plot0"
                                          << "#112233"
                                          << "#ff112233";
        // Saved colours carry alpha in the last two digits, while QColor's text form puts it
        // first, so the trailing 80 turns up at the front of the expected value.
        QTest::newRow("saved with alpha 50 %") << "RSI"
                                               << "plot0"
                                               << "#11223380"
                                               << "#80112233";
        // Alpha 05 is 5 of 255, about 2 %. A line that faint could not be seen, so the saved
        // colour is passed over, including its red, green and blue parts.
        QTest::newRow("alpha 2 % falls back to the catalogue") << "RSI"
                                                               << "plot0"
                                                               << "#FF000005"
                                                               << "#ff7e57c2";
        QTest::newRow("nothing saved") << "MACD"
                                       << "plot1"
                                       << ""
                                       << "#ff2962ff";
        QTest::newRow("unknown plot, nothing saved") << "RSI"
                                                     << "plot9"
                                                     << ""
                                                     << "#ff2962ff";
        // The expected colour differs from the one the two rows above share, so this row fails if
        // the lookup by type and plot is skipped in favour of a general default.
        QTest::newRow("OBV signal") << "OBV"
                                    << "plot1"
                                    << ""
                                    << "#ffff9800";
    }
    void lineColors() {
        QFETCH(QString, type);
        QFETCH(QString, plot);
        QFETCH(QString, saved);
        QFETCH(QString, expected);
        PlotDef p;
        p.id = plot;
        p.color = saved;
        // QColor::HexArgb writes lower-case digits and includes alpha even when the colour is
        // opaque, hence the ff in front of the plain colours.
        QCOMPARE(plotLineColor(type, p).name(QColor::HexArgb), expected);
    }

    void histogramColors_data() {
        QTest::addColumn<bool>("macdStyle");
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("previous");
        QTest::addColumn<QString>("expected");
        // In this style the sign alone decides. −0.1 is a rise from −0.3 and still gets the down
        // colour, and 0.2 in the next row is a fall from 0.5 and still gets the up colour.
        QTest::newRow("macd −0.1 after −0.3: down") << true << -0.1 << -0.3 << "#88ef5350";
        QTest::newRow("macd 0.2 after 0.5: up") << true << 0.2 << 0.5 << "#8826a69a";
        QTest::newRow("generic 2 after 3: down") << false << 2.0 << 3.0 << "#88ef5350";
        QTest::newRow("generic 3 after 2: up in the plot colour") << false << 3.0 << 2.0 << "#88ff9800";
        // A generic histogram compares with the previous value, but a value below 0 is drawn as
        // down even when it has risen, as −1 after −2 shows.
        QTest::newRow("generic −1 after −2: below 0, down") << false << -1.0 << -2.0 << "#88ef5350";
    }
    void histogramColors() {
        QFETCH(bool, macdStyle);
        QFETCH(double, value);
        QFETCH(double, previous);
        QFETCH(QString, expected);
        PlotDef p;
        p.id = u"plot0"_s;
        p.type = u"histogram"_s;
        // The colorizer sees nothing but the plot, so the style has to come from these fields. The
        // generic plot sets no up or down colour: its rises use the plot colour and its falls a
        // built-in red.
        if (macdStyle) {
            p.color = u"#26A69A"_s;
            p.histogramUpColor = u"#26A69A"_s;
            p.histogramDownColor = u"#EF5350"_s;
        } else {
            p.color = u"#FF9800"_s;
        }
        HistogramColorizer h(p);
        // colorFor returns a packed QRgb. fromRgba keeps the alpha byte, 88 here, whereas fromRgb
        // would force the colour opaque and break the comparison.
        QCOMPARE(QColor::fromRgba(h.colorFor(value, previous)).name(QColor::HexArgb), expected);
        // Asked again after another colour: the cached texts do not mix up.
        h.colorFor(macdStyle ? -value : value + 10, value);
        QCOMPARE(QColor::fromRgba(h.colorFor(value, previous)).name(QColor::HexArgb), expected);
    }

    void fillColors() {
        HlinesBackground bg;
        bg.color = u"#42A5F580"_s; // alpha 128
        // A zone scales the alpha it is given: 128 × 0.4 = 51.2, rounded to 51. An opaque colour
        // below becomes 102 by the same rule.
        QCOMPARE(zoneBackgroundColor(bg).alpha(), int(std::lround(128 * 0.4)));
        QCOMPARE(zoneBackgroundColor(std::nullopt), QColor(120, 123, 134, 20));
        bg.color = u"#42A5F5"_s;
        QCOMPARE(zoneBackgroundColor(bg).alpha(), int(std::lround(255 * 0.4)));
        // The band treats the same setting differently. An opaque colour gets a fixed 15 %, 38 of
        // 255, while a colour that brings its own alpha keeps it unscaled, as 0x28 does below.
        QCOMPARE(bandFillColor(bg).alpha(), int(std::lround(0.15 * 255)));
        bg.color = u"#42A5F528"_s;
        QCOMPARE(bandFillColor(bg).alpha(), 0x28);
        IndicatorConfig ichi = cfg(u"i"_s, u"IchimokuCloud"_s);
        // Without configured cloud colours the bullish side gets a built-in red at alpha 0x33,
        // which is 20 %.
        QCOMPARE(cloudBullishColor(ichi), QColor(0xEF, 0x53, 0x50, 0x33));
        ichi.cloudColors = IchimokuCloudColors{u"rgba(1,2,3,0.5)"_s, u"#0000FF"_s, {}, {}, {}};
        // Cloud colours are used as given, with no extra fading: 0.5 becomes alpha 0x80, and a
        // colour without alpha stays opaque.
        QCOMPARE(cloudBullishColor(ichi).name(QColor::HexArgb), u"#80010203"_s);
        QCOMPARE(cloudBearishColor(ichi), QColor(0, 0, 255));
    }

    void zoneSpecFromLines() {
        IndicatorConfig rsi = enrichIndicatorConfig(cfg(u"r"_s, u"RSI"_s));
        ZoneFillSpec spec = zoneFillSpec(rsi);
        // Enriching supplies three levels, yet just the outer two make zones: entry 0 shades above
        // it and entry 2 below it. The middle level shades nothing.
        QCOMPARE(spec.zones.size(), std::size_t(2));
        QCOMPARE(spec.zones[0].price, 70.0);
        QVERIFY(spec.zones[0].above);
        QCOMPARE(spec.zones[0].color.name(QColor::HexArgb), u"#40ef5350"_s);
        QCOMPARE(spec.zones[1].price, 30.0);
        QVERIFY(!spec.zones[1].above);
        // The band runs between the two outer levels, so it exists only while both of them are
        // visible.
        QVERIFY(spec.band && spec.band->first == 70 && spec.band->second == 30);
        // Hidden over line: no zone above, no band; the band background switch alone keeps
        // the fill attached.
        (*rsi.hlines)[0].visible = false;
        // The spec is a copy worked out from the config, so it has to be asked for again after
        // each change to the levels.
        spec = zoneFillSpec(rsi);
        QCOMPARE(spec.zones.size(), std::size_t(1));
        QVERIFY(!spec.band);
        rsi.hlinesBackground = HlinesBackground{false, {}, {}};
        QVERIFY(wantsZoneFill(rsi)); // the under line still shades
        (*rsi.hlines)[2].visible = false;
        // With both outer levels hidden and the background switched off there is nothing left to
        // draw.
        QVERIFY(!wantsZoneFill(rsi));
    }

    void obvScale_data() {
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::newRow("span 100 → pad 8") << 100.0 << 200.0 << 92.0 << 208.0;
        // A flat series has no span to take 8 % of, so the padding comes from the size of the
        // value: 500 × 0.08 = 40 on each side.
        QTest::newRow("zero span: 8 % of the magnitude") << -500.0 << -500.0 << -540.0 << -460.0;
        // Here span and magnitude are both 0, and the fixed padding of 1 keeps the range from
        // collapsing to a single value.
        QTest::newRow("all zero: pad 1") << 0.0 << 0.0 << -1.0 << 1.0;
    }
    void obvScale() {
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, lo);
        QFETCH(double, hi);
        const auto r = obvPaddedRange({min, max});
        QCOMPARE(r.min, lo);
        QCOMPARE(r.max, hi);
    }

    void paneHosts() {
        // The table maps an id to the id it is merged with. c reaches a through b, a names no
        // host, d names one that has no entry, and x and y name each other.
        QHash<QString, QString> links{{u"a"_s, u""_s},   {u"b"_s, u"a"_s}, {u"c"_s, u"b"_s},
                                      {u"d"_s, u"zz"_s}, {u"x"_s, u"y"_s}, {u"y"_s, u"x"_s}};
        // The two kinds of nothing differ: nullopt says the id is not on the chart, an empty text
        // says it is there but not merged. The lambda refers to the local table, so it must not
        // outlive this test.
        const MergedWithLookup lookup = [&](const QString& id) -> std::optional<QString> {
            if (!links.contains(id)) return std::nullopt;
            return links.value(id);
        };
        QCOMPARE(paneHostOf(u"c"_s, lookup), u"a"_s);
        QCOMPARE(paneHostOf(u"d"_s, lookup), u"d"_s); // its host is not on the chart
        // Each member of a loop becomes its own host, so following the links ends and both
        // indicators keep a pane.
        QCOMPARE(paneHostOf(u"x"_s, lookup), u"x"_s); // a loop
        QCOMPARE(paneHostOf(u"y"_s, lookup), u"y"_s);

        const QList<IndicatorConfig> list{cfg(u"c"_s, u"RSI"_s, u"a"_s), cfg(u"m"_s, u"MACD"_s),
                                          cfg(u"a"_s, u"CCI"_s), cfg(u"d"_s, u"OBV"_s, u"zz"_s)};
        QStringList order;
        for (const auto& c : sortIndicatorsForPaneLoad(list))
            order << c.id;
        // A merged indicator needs its host's pane to exist first. c leads the list and pulls a in
        // front of it, ahead of m, although a comes third. The host of d is not in the list, so d
        // keeps its place.
        QCOMPARE(order, (QStringList{u"a"_s, u"c"_s, u"m"_s, u"d"_s}));
    }

    void collisions() {
        // Pane 2 holds host a (with b) and host c; pane 3 only d.
        const std::vector<PaneOccupant> occ{{u"a"_s, u"a"_s, 2},
                                            {u"c"_s, u"c"_s, 2},
                                            {u"b"_s, u"a"_s, 2},
                                            {u"d"_s, u"d"_s, 3},
                                            {u"e"_s, u"c"_s, 2}};
        const auto moves = splitCollisions(occ);
        QCOMPARE(moves.size(), std::size_t(1));
        // The first host seen in a pane keeps it, and later hosts move out with everything merged
        // into them. b stays with a, while c leaves and takes e along, with the host first in the
        // group.
        QCOMPARE(moves[0], (std::vector<QString>{u"c"_s, u"e"_s}));
    }

    void overlaySwitches() {
        // One state object runs through the whole test and each block builds on the switches set
        // before it, so moving a block changes what the later checks mean.
        OverlayState s;
        IndicatorConfig sma = enrichIndicatorConfig(cfg(u"s"_s, u"SMA"_s));
        IndicatorConfig ema = enrichIndicatorConfig(cfg(u"e"_s, u"EMA"_s));
        IndicatorConfig bb = enrichIndicatorConfig(cfg(u"b"_s, u"BollingerBands"_s));
        IndicatorConfig rsi = enrichIndicatorConfig(cfg(u"r"_s, u"RSI"_s));
        QVERIFY(s.plotVisible(sma, u"plot0"_s));
        QVERIFY(!s.plotVisible(sma, u"plot6"_s)); // MA7 is off by default
        // The group ma covers both SMA and EMA; RSI belongs to another group and is unaffected.
        s.groups.set(u"ma"_s, false);
        QVERIFY(!s.effectivelyVisible(sma));
        QVERIFY(!s.effectivelyVisible(ema));
        QVERIFY(s.effectivelyVisible(rsi));

        // An active slot decides the slot types whatever their group and plotVisibility.
        CustomOverlaySelection sel =
            CustomOverlaySelection::fromJson(QJsonObject{{u"smaPlots"_s, QJsonObject{{u"plot0"_s, false}}},
                                                         {u"bollinger"_s, QJsonObject{{u"upper"_s, false}}},
                                                         {u"candle"_s, false}});
        s.setSelection(1, sel);
        s.setCustomActive(0, true);
        s.setCustomActive(1, true);
        // At most one slot is active: switching on slot 1 switches slot 0 off.
        QVERIFY(!s.customActive(0));
        QCOMPARE(s.activeSlot(), std::optional<int>(1));
        QVERIFY(s.effectivelyVisible(sma));
        QVERIFY(!s.effectivelyVisible(ema)); // not a slot type: its group still rules
        QVERIFY(!s.plotVisible(sma, u"plot0"_s));
        // An entry missing from the selection counts as on. plot6 is not listed and therefore
        // shows, although the indicator's own default hides it.
        QVERIFY(s.plotVisible(sma, u"plot6"_s));
        // The selection names Bollinger edges by word, and upper stands for plot1. Losing that
        // edge also removes the fill between the edges.
        QVERIFY(!s.plotVisible(bb, u"plot1"_s));
        QVERIFY(!s.bandFillVisible(bb));
        QVERIFY(!s.candlesVisible());

        // Both off: per-indicator visibility again.
        s.setCustomActive(1, false);
        QVERIFY(!s.activeSlot());
        QVERIFY(!s.plotVisible(sma, u"plot6"_s));
        QVERIFY(s.candlesVisible());
        s.groups.set(u"bollinger"_s, true);
        QVERIFY(s.bandFillVisible(bb));
        // The map exists because enriching filled it; dereferencing an empty optional here would
        // be undefined. Hiding one edge through the indicator's own switches is again enough to
        // drop the fill.
        bb.plotVisibility->insert(u"plot2"_s, false);
        QVERIFY(!s.bandFillVisible(bb));

        IndicatorConfig ichi = enrichIndicatorConfig(cfg(u"i"_s, u"IchimokuCloud"_s));
        ichi.cloudColors = IchimokuCloudColors{{}, {}, false, false, {}};
        QVERIFY(s.cloudSides(ichi).bullish && s.cloudSides(ichi).bearish); // both off reads as damaged
        // Hiding the indicator outranks the rule for a damaged pair of switches, so neither side
        // is drawn.
        ichi.hidden = true;
        QVERIFY(!s.cloudSides(ichi).bullish && !s.cloudSides(ichi).bearish);

        // OBV lines follow the indicator alone.
        IndicatorConfig obv = enrichIndicatorConfig(cfg(u"o"_s, u"OBV"_s));
        obv.plotVisibility = QMap<QString, bool>{{u"plot1"_s, false}};
        QVERIFY(s.plotVisible(obv, u"plot1"_s));
    }
};

// The guiless main creates no GUI application. That suffices for colours, points and polygons, but
// a widget or pixmap test would not run here.
QTEST_GUILESS_MAIN(PlottingRulesTest)
#include "PlottingRulesTest.moc"
