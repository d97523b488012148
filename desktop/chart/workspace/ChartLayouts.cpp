/*
 * Holds the fixed table of chart layouts and turns a layout's letter map into grid positions. Each
 * entry goes through make, which splits a compact area text into one string per grid row; LAYOUTS
 * builds the table on its first call, and the lookups read it from there. slotPlacements sizes its
 * result with shownSlotCount, so the two agree on how many slots have a place.
 */
#include "desktop/chart/workspace/ChartLayouts.h"

#include <algorithm>

namespace kx {

namespace {

LayoutDef make(const char* id, int count, QList<int> cols, QList<int> rows, const char* areas,
               const char* label) {
    LayoutDef d;
    d.id = QString::fromLatin1(id);
    d.count = count;
    d.cols = std::move(cols);
    d.rows = std::move(rows);
    // "a a / b c" becomes the rows "a a" and "b c"; trimming drops the blanks around the slash.
    for (const QString& row : QString::fromLatin1(areas).split(u'/'))
        d.areas.append(row.trimmed());
    d.label = QString::fromLatin1(label);
    return d;
}

} // namespace

const QList<LayoutDef>& LAYOUTS() {
    // A function-local static is built once, on the first call, even when several threads call
    // together. It is const and lives until exit, so the pointers findLayout hands out stay valid.
    static const QList<LayoutDef> layouts{
        make("1", 1, {1}, {1}, "a", "Single"),
        make("2v", 2, {1, 1}, {1}, "a b", "2 Vertical"),
        make("2h", 2, {1}, {1, 1}, "a / b", "2 Horizontal"),
        make("3v", 3, {1, 1, 1}, {1}, "a b c", "3 Vertical"),
        make("3h", 3, {1}, {1, 1, 1}, "a / b / c", "3 Horizontal"),
        make("3-1t2b", 3, {1, 1}, {1, 1}, "a a / b c", "1 Top 2 Bottom"),
        make("3-2t1b", 3, {1, 1}, {1, 1}, "a b / c c", "2 Top 1 Bottom"),
        make("3-1l2r", 3, {1, 1}, {1, 1}, "a b / a c", "1 Left 2 Right"),
        make("3-2l1r", 3, {1, 1}, {1, 1}, "a c / b c", "2 Left 1 Right"),
        make("4", 4, {1, 1}, {1, 1}, "a b / c d", "4 Grid"),
        make("4v", 4, {1, 1, 1, 1}, {1}, "a b c d", "4 Vertical"),
        make("4h", 4, {1}, {1, 1, 1, 1}, "a / b / c / d", "4 Horizontal"),
        make("4-1l3r", 4, {1, 1, 1}, {1, 1}, "a b c / a d d", "1L 3R"),
        make("4-big", 4, {2, 1}, {1, 1}, "a b / a c", "1 Big 2 Right"),
        make("5v", 5, {1, 1, 1, 1, 1}, {1}, "a b c d e", "5 Vertical"),
        make("5-2t3b", 5, {1, 1, 1}, {1, 1}, "a a b / c d e", "2 Top 3 Bottom"),
        make("5-3t2b", 5, {1, 1, 1}, {1, 1}, "a b c / d d e", "3 Top 2 Bottom"),
        make("6-2x3", 6, {1, 1, 1}, {1, 1}, "a b c / d e f", "2x3 Grid"),
        make("6-3x2", 6, {1, 1}, {1, 1, 1}, "a b / c d / e f", "3x2 Grid"),
        make("8-2x4", 8, {1, 1, 1, 1}, {1, 1}, "a b c d / e f g h", "2x4 Grid"),
        make("8-4x2", 8, {1, 1}, {1, 1, 1, 1}, "a b / c d / e f / g h", "4x2 Grid"),
    };
    return layouts;
}

const LayoutDef* findLayout(const QString& id) {
    for (const LayoutDef& d : LAYOUTS())
        if (d.id == id) return &d;
    return nullptr;
}

bool isKnownLayout(const QString& id) {
    return findLayout(id) != nullptr;
}

QList<int> layoutCounts() {
    QList<int> counts;
    for (const LayoutDef& d : LAYOUTS())
        if (!counts.contains(d.count)) counts.append(d.count);
    std::sort(counts.begin(), counts.end());
    return counts;
}

int shownSlotCount(const LayoutDef& layout) {
    int shown = 0;
    // The highest letter decides, capped at count: "a b / a c" with count 4 gives 3. A layout
    // without areas gives 0.
    for (const QString& row : layout.areas)
        for (const QString& cell : row.split(u' ', Qt::SkipEmptyParts))
            shown = std::max(shown, std::min(layout.count, cell.at(0).unicode() - u'a' + 1));
    return shown;
}

QList<SlotPlacement> slotPlacements(const LayoutDef& layout) {
    QList<SlotPlacement> out(shownSlotCount(layout));
    // A default placement looks just like a real one at row 0, column 0, so the first sighting of
    // a slot needs its own flag.
    QList<bool> seen(layout.count, false);
    for (int r = 0; r < layout.areas.size(); ++r) {
        const QStringList cells = layout.areas[r].split(u' ', Qt::SkipEmptyParts);
        for (int c = 0; c < cells.size(); ++c) {
            const int slot = cells[c].at(0).unicode() - u'a';
            if (slot < 0 || slot >= out.size()) continue;
            SlotPlacement& p = out[slot];
            if (!seen[slot]) {
                p = SlotPlacement{r, c, 1, 1};
                seen[slot] = true;
                continue;
            }
            // Grows the box to take in this cell. In "a a b" slot 0 starts at column 0 with span
            // 1; the second a gives left 0 and right 1, so colSpan becomes 2.
            const int top = std::min(p.row, r), left = std::min(p.col, c);
            const int bottom = std::max(p.row + p.rowSpan - 1, r), right = std::max(p.col + p.colSpan - 1, c);
            p = SlotPlacement{top, left, bottom - top + 1, right - left + 1};
        }
    }
    return out;
}

} // namespace kx
