// The plain rules of the chart page: the layout catalogue and where each slot sits, the
// stored sync switches, and the screenshot file name.

#include "desktop/chart/workspace/ChartLayouts.h"
#include "desktop/chart/workspace/WorkspaceState.h"

#include <QtTest>

using namespace kx;
using namespace Qt::StringLiterals;

// A test data column stores its values by metatype, and the placements test has a column of this
// list type. The macro specialises a template, so it stands outside any namespace and ahead of
// that column.
Q_DECLARE_METATYPE(QList<kx::SlotPlacement>)

class WorkspaceRulesTest : public QObject {
    Q_OBJECT
private slots:
    // Checks the area text of each layout against the numbers beside it: one text row per entry in
    // rows, and one blank-separated cell per entry in cols.
    void catalogue() {
        QCOMPARE(LAYOUTS().size(), 21);
        // The slot counts on offer, ascending and without repeats; no layout has seven slots.
        QCOMPARE(layoutCounts(), (QList<int>{1, 2, 3, 4, 5, 6, 8}));
        QSet<QString> ids;
        for (const LayoutDef& d : LAYOUTS()) {
            ids.insert(d.id);
            // Every slot letter occurs and nothing else does.
            QSet<QChar> letters;
            for (const QString& row : d.areas) {
                const QStringList cells = row.split(u' ', Qt::SkipEmptyParts);
                QCOMPARE(cells.size(), d.cols.size());
                // The first character of a cell is its slot letter. A slot that spans several
                // cells repeats its letter, and the set counts it once.
                for (const QString& cell : cells)
                    letters.insert(cell.at(0));
            }
            QCOMPARE(d.areas.size(), d.rows.size());
            QCOMPARE(letters.size(), shownSlotCount(d));
            // 4-big is the one layout that shows a different number of slots than its count says.
            QCOMPARE(shownSlotCount(d), d.id == u"4-big" ? 3 : d.count);
        }
        // The set drops repeats, so 21 entries for 21 layouts means no id occurs twice.
        QCOMPARE(ids.size(), 21);
        QVERIFY(!isKnownLayout(u"7-gone"_s));
        QCOMPARE(findLayout(u"4-big"_s)->cols, (QList<int>{2, 1}));
    }

    // A placement reads row, column, row span, column span, listed in slot order. In 3-1t2b the
    // first slot is {0, 0, 1, 2}: top left, one row high, two columns wide.
    void placements_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QList<SlotPlacement>>("expected");
        QTest::newRow("single") << u"1"_s << QList<SlotPlacement>{{0, 0, 1, 1}};
        QTest::newRow("2h") << u"2h"_s << QList<SlotPlacement>{{0, 0, 1, 1}, {1, 0, 1, 1}};
        QTest::newRow("1 top 2 bottom")
            << u"3-1t2b"_s << QList<SlotPlacement>{{0, 0, 1, 2}, {1, 0, 1, 1}, {1, 1, 1, 1}};
        QTest::newRow("2 left 1 right")
            << u"3-2l1r"_s << QList<SlotPlacement>{{0, 0, 1, 1}, {1, 0, 1, 1}, {0, 1, 2, 1}};
        QTest::newRow("1 big 2 right (three shown)")
            << u"4-big"_s << QList<SlotPlacement>{{0, 0, 2, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}};
        // Slots two and three share the top row, and the fourth lies below them across both
        // columns, hence {1, 1, 1, 2}.
        QTest::newRow("1L 3R") << u"4-1l3r"_s
                               << QList<SlotPlacement>{
                                      {0, 0, 2, 1}, {0, 1, 1, 1}, {0, 2, 1, 1}, {1, 1, 1, 2}};
        QTest::newRow("3 top 2 bottom")
            << u"5-3t2b"_s
            << QList<SlotPlacement>{{0, 0, 1, 1}, {0, 1, 1, 1}, {0, 2, 1, 1}, {1, 0, 1, 2}, {1, 2, 1, 1}};
        QTest::newRow("4x2 grid") << u"8-4x2"_s
                                  << QList<SlotPlacement>{{0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1},
                                                          {1, 1, 1, 1}, {2, 0, 1, 1}, {2, 1, 1, 1},
                                                          {3, 0, 1, 1}, {3, 1, 1, 1}};
    }
    // The lookup result is dereferenced unchecked, so an id in the data rows has to be a known
    // layout.
    void placements() {
        QFETCH(QString, id);
        QFETCH(QList<SlotPlacement>, expected);
        QCOMPARE(slotPlacements(*findLayout(id)), expected);
    }

    void syncOptionsFromStoredJson() {
        QCOMPARE(SyncOptions::fromJson({}), SyncOptions{});
        // Nothing but a JSON true switches an option on: the text "yes", the number 1 and the
        // absent keys all read as false.
        const SyncOptions s = SyncOptions::fromJson(QJsonObject{
            {u"symbol"_s, true}, {u"crosshair"_s, false}, {u"time"_s, u"yes"_s}, {u"dateRange"_s, 1}});
        QCOMPARE(s, (SyncOptions{true, false, false, false, false}));
    }

    void screenshotFileName_data() {
        QTest::addColumn<QString>("market");
        QTest::addColumn<QString>("timeframe");
        QTest::addColumn<QString>("expected");
        QTest::newRow("market") << u"KRW-BTC"_s << u"1D"_s << u"chart_KRW-BTC_1D_1700000000123.png"_s;
        QTest::newRow("demo symbol") << u"DEMO_1"_s << u"15m"_s << u"chart_DEMO_1_15m_1700000000123.png"_s;
        // Dots and slashes go while the letters between them stay, so "../../etc/KRW-X" shrinks to
        // "etcKRW-X" and the name cannot point into another folder.
        QTest::newRow("path parts removed")
            << u"../../etc/KRW-X"_s << u"1h"_s << u"chart_etcKRW-X_1h_1700000000123.png"_s;
        QTest::newRow("separators and blanks")
            << u"KRW /BTC\\:*"_s << u"1W"_s << u"chart_KRWBTC_1W_1700000000123.png"_s;
    }
    void screenshotFileName() {
        QFETCH(QString, market);
        QFETCH(QString, timeframe);
        QFETCH(QString, expected);
        // The time in milliseconds is passed in rather than read from the clock, so the expected
        // name is fixed.
        QCOMPARE(chartScreenshotFileName(market, timeframe, 1700000000123), expected);
    }
};

// No widgets are used here, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(WorkspaceRulesTest)
#include "WorkspaceRulesTest.moc"
