#pragma once
// The catalogue of chart layouts of the chart page: one chart or a grid of up to eight
// slots. Each layout names its grid tracks (fractions) and the area of each slot; slot i
// occupies the cells holding the i-th letter ("a" … "h"). Pure data, thread-safe.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kx {

struct LayoutDef {
    QString id;
    int count = 1;
    QList<int> cols; // track sizes in fractions ("2fr 1fr" → {2, 1})
    QList<int> rows;
    QStringList areas; // one text per grid row, cells separated by blanks ("a a", "b c")
    QString label;
};

// Where one slot sits in the grid (zero-based cell coordinates).
struct SlotPlacement {
    int row = 0;
    int col = 0;
    int rowSpan = 1;
    int colSpan = 1;
    friend bool operator==(const SlotPlacement&, const SlotPlacement&) = default;
};

inline const QString SINGLE_LAYOUT_ID = QStringLiteral("1");

// The 21 layouts in catalogue order.
const QList<LayoutDef>& LAYOUTS();
const LayoutDef* findLayout(const QString& id);
bool isKnownLayout(const QString& id);
// The slot counts that occur, ascending (the picker shows one row per count).
QList<int> layoutCounts();
// How many slots the areas place: slots 0 … n-1. "4-big" counts four slots but its areas
// name three, so it shows three (a fourth chart would have nowhere to go).
int shownSlotCount(const LayoutDef& layout);
// The placement of each shown slot, index = slot. A letter's cells are taken as the
// bounding box of all its occurrences.
QList<SlotPlacement> slotPlacements(const LayoutDef& layout);

} // namespace kx
