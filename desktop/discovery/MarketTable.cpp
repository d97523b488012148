/*
 * Supplies the shared parts of the market lists: cell data for stars, colours and sort keys, a
 * table view that turns mouse events into cell clicks, the delegate that paints the cells, and the
 * panels' style sheet. The view keeps two pieces of mouse state: the hovered row, which the
 * delegate reads back while painting, and the pressed market and column, which a release must
 * match before cellClicked is emitted. Everything else the delegate draws comes from the model's
 * roles and the current theme.
 */
#include "desktop/discovery/MarketTable.h"

#include "core/util/Log.h"
#include "desktop/discovery/FavoritesCache.h"
#include "desktop/ui/ThemeStyle.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <utility>

namespace kx::discovery {

// The same last column sorts by traded value or not at all, depending on lastIsValue. Columns
// outside the enum, such as -1, also give None.
SortKey columnSortKey(int column, bool lastIsValue) {
    switch (column) {
    case ColName:
        return SortKey::Name;
    case ColPrice:
        return SortKey::Price;
    case ColChange:
        return SortKey::Change;
    case ColLast:
        return lastIsValue ? SortKey::Value : SortKey::None;
    default:
        return SortKey::None;
    }
}

QVariant starCellData(bool favourite, int role, const QString& theme, const QString& onTitle,
                      const QString& offTitle) {
    switch (role) {
    case Qt::DisplayRole:
        return favourite ? QStringLiteral("★") : QStringLiteral("☆");
    case Qt::ToolTipRole:
        return favourite ? onTitle : offTitle;
    case Qt::ForegroundRole:
        return favourite ? QColor(0xf5, 0xc5, 0x42) : ui::themePalette(theme).color(QStringLiteral("muted"));
    case Qt::TextAlignmentRole:
        // Stored as a plain int because paint() reads the alignment back with toInt().
        return int(Qt::AlignCenter);
    default:
        return {};
    }
}

// A rate of exactly 0, or NaN, fails both comparisons and gets the neutral text colour.
QColor changeColor(double changeRate, const QString& theme) {
    const ui::ThemePalette& pal = ui::themePalette(theme);
    return pal.color(changeRate > 0   ? QStringLiteral("rise")
                     : changeRate < 0 ? QStringLiteral("fall")
                                      : QStringLiteral("text"));
}

void toggleFavoriteFromList(WindowContext& ctx, const QString& market, const QString& koreanName,
                            const QString& englishName, QObject* context, const char* module) {
    // The callback captures module as a bare pointer, not a copy of the text, so the string must
    // still exist when the result arrives; a string literal meets this.
    FavoritesCache::forWindow(ctx).toggleFavorite(
        ctx, market, koreanName, englishName, context, [module](bool ok, const QStringList&) {
            if (!ok) logWarn(module, QStringLiteral("watchlist toggle failed"));
        });
}

MarketTableView::MarketTableView(QWidget* parent)
    : QTableView(parent) {
    setSelectionMode(QAbstractItemView::NoSelection);
    // Clicking a row leaves the keyboard focus where it was, for instance in a search field.
    setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setWordWrap(false);
    // Without tracking, move events arrive only while a button is held, and the hovered row would
    // not follow the pointer.
    setMouseTracking(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setSortIndicatorShown(false);
    // setItemDelegate() does not take ownership; the delegate is freed as a child of this view.
    // setTheme() casts to this type, so any replacement must derive from MarketCellDelegate.
    setItemDelegate(new MarketCellDelegate(this));
    setRowHeight(36);
}

void MarketTableView::setRowHeight(int px) {
    verticalHeader()->setMinimumSectionSize(px);
    verticalHeader()->setDefaultSectionSize(px);
}

void MarketTableView::setTheme(const QString& theme) {
    // The delegate only stores the theme, so the repaint has to be asked for here.
    static_cast<MarketCellDelegate*>(itemDelegate())->setTheme(theme);
    viewport()->update();
}

// Remembers the market code rather than the row number, since a row can hold another market by the
// time of the release. A press with another button or outside the cells stores column -1, which no
// valid cell can match. The base class is not called, so its own press handling does not run.
void MarketTableView::mousePressEvent(QMouseEvent* e) {
    const QModelIndex at = indexAt(e->position().toPoint());
    const bool left = e->button() == Qt::LeftButton && at.isValid();
    m_pressedMarket = left ? at.data(roles::Market).toString() : QString();
    m_pressedColumn = left ? at.column() : -1;
    e->accept();
}

void MarketTableView::mouseReleaseEvent(QMouseEvent* e) {
    const QModelIndex at = indexAt(e->position().toPoint());
    // The press is taken and cleared before the signal goes out, so it can yield one click at
    // most, whatever the connected slot does. Example: market A is pressed in row 3 and a re-sort
    // puts B there; the release finds B, the codes differ and nothing is emitted.
    const QString pressedMarket = std::exchange(m_pressedMarket, QString());
    const int pressedColumn = std::exchange(m_pressedColumn, -1);
    e->accept();
    if (e->button() == Qt::LeftButton && at.isValid() && at.column() == pressedColumn &&
        at.data(roles::Market).toString() == pressedMarket)
        emit cellClicked(at.row(), at.column());
}

void MarketTableView::mouseMoveEvent(QMouseEvent* e) {
    const QModelIndex at = indexAt(e->position().toPoint());
    setHovered(at.isValid() ? at.row() : -1);
    const bool onButton = at.isValid() && at.data(roles::Button).toBool();
    viewport()->setCursor(onButton || at.isValid() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QTableView::mouseMoveEvent(e);
}

void MarketTableView::leaveEvent(QEvent* e) {
    // No move event follows once the pointer has left, so the last row would otherwise stay lit.
    setHovered(-1);
    QTableView::leaveEvent(e);
}

void MarketTableView::setHovered(int row) {
    // Moves within one row stop here and cost no repaint. A real change repaints the whole
    // viewport, because both the old and the new row change in every column.
    if (row == m_hovered) return;
    m_hovered = row;
    viewport()->update();
}

MarketCellDelegate::MarketCellDelegate(MarketTableView* view)
    : QStyledItemDelegate(view)
    , m_view(view) {}

void MarketCellDelegate::setTheme(const QString& theme) {
    m_theme = theme;
}

// Paints in layers: row background, flash, bottom line, then either a button or lead mark, text
// and sub text. The base paint is not called, so only what is drawn here appears. The painter is
// shared between cells, so each way out must restore it.
void MarketCellDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const ui::ThemePalette& pal = ui::themePalette(m_theme);
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing, true);

    // The current market's colour wins over hover; with neither, the colour stays invalid and the
    // view's own background shows through.
    QColor bg;
    if (index.data(roles::Highlight).toBool())
        bg = pal.color(QStringLiteral("selected"));
    else if (index.row() == m_view->hoveredRow())
        bg = pal.color(QStringLiteral("hover"));
    if (bg.isValid()) p->fillRect(r, bg);
    const QVariant flash = index.data(roles::Flash);
    if (flash.isValid()) {
        QColor wash = flash.value<QColor>();
        // Alpha 56 of 255 is about 22 %, so the highlight or hover colour stays visible beneath.
        wash.setAlpha(56);
        p->fillRect(r, wash);
    }
    p->setPen(pal.color(QStringLiteral("border")));
    p->drawLine(r.bottomLeft(), r.bottomRight());

    QFont font = option.font;
    const QString text = index.data(Qt::DisplayRole).toString();
    const QVariant fg = index.data(Qt::ForegroundRole);
    const QColor textColor = fg.isValid() ? fg.value<QColor>() : pal.color(QStringLiteral("text"));
    const Qt::Alignment align = Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt());
    const QRect inner = r.adjusted(8, 0, -8, 0);

    if (index.data(roles::Button).toBool()) {
        const bool disabled = index.data(roles::Disabled).toBool();
        const QFontMetrics fm(font);
        // The button hugs its text but stays inside the cell: in a 36 px row its height is capped
        // at 26 px, so a font 22 px high gives 26, not 28.
        const int w = qMin(inner.width(), fm.horizontalAdvance(text) + 14);
        const int h = qMin(r.height() - 10, fm.height() + 6);
        QRect pill(0, 0, w, h);
        pill.moveCenter(r.center());
        QColor edge = disabled ? pal.color(QStringLiteral("border")) : textColor;
        QColor fill = pal.color(QStringLiteral("surfaceRaised"));
        // Hover is tracked by row, so the button lights up wherever in its row the pointer is.
        if (index.row() == m_view->hoveredRow() && !disabled) fill = pal.color(QStringLiteral("selected"));
        p->setPen(edge);
        p->setBrush(fill);
        // The half-pixel inset centres the 1 px outline on whole pixels, which keeps it sharp
        // under antialiasing.
        p->drawRoundedRect(QRectF(pill).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        p->setPen(disabled ? pal.color(QStringLiteral("muted")) : textColor);
        p->setFont(font);
        p->drawText(pill, Qt::AlignCenter, text);
        p->restore();
        return;
    }

    int x = inner.left();
    const QString lead = index.data(roles::LeadMark).toString();
    if (!lead.isEmpty()) {
        const QVariant lc = index.data(roles::LeadColor);
        p->setPen(lc.isValid() ? lc.value<QColor>() : textColor);
        QFont small = font;
        // pixelSize() is -1 for a font set in points, hence the fixed 9. A 12 px font gives 9, a
        // 10 px font the floor of 8.
        small.setPixelSize(qMax(8, font.pixelSize() > 0 ? font.pixelSize() - 3 : 9));
        p->setFont(small);
        const QRect leadRect(x, r.top(), QFontMetrics(small).horizontalAdvance(lead) + 4, r.height());
        p->drawText(leadRect, Qt::AlignVCenter | Qt::AlignLeft, lead);
        x = leadRect.right() + 2;
    }
    const QString sub = index.data(roles::SubText).toString();
    QRect textRect(x, r.top(), inner.right() - x, r.height());
    // Bold must be set before the metrics are taken, or eliding and the sub text's position would
    // use the narrower regular widths.
    if (!sub.isEmpty()) font.setBold(true);
    p->setFont(font);
    p->setPen(textColor);
    const QFontMetrics fm(font);
    const QString shown = fm.elidedText(text, Qt::ElideRight, textRect.width());
    // A missing alignment role reads as 0 and falls back to left and centred. A given value is
    // used whole, so it must include the vertical flag or the text sits at the top.
    p->drawText(textRect, int(align ? align : (Qt::AlignVCenter | Qt::AlignLeft)), shown);
    if (!sub.isEmpty()) {
        // Assumes left-aligned text. With 120 px of room and 70 px of text, the sub text starts at
        // 76 and gets 44 px; at 12 px or less it is dropped.
        const int used = fm.horizontalAdvance(shown) + 6;
        QFont subFont = option.font;
        subFont.setPixelSize(qMax(9, option.font.pixelSize() > 0 ? option.font.pixelSize() - 2 : 10));
        p->setFont(subFont);
        p->setPen(pal.color(QStringLiteral("muted")));
        const QRect subRect(textRect.left() + used, r.top(), textRect.width() - used, r.height());
        if (subRect.width() > 12)
            p->drawText(subRect, Qt::AlignVCenter | Qt::AlignLeft,
                        QFontMetrics(subFont).elidedText(sub, Qt::ElideRight, subRect.width()));
    }
    p->restore();
}

QString discoveryStyleSheet(const QString& theme) {
    const ui::ThemePalette& t = ui::themePalette(theme);
    const auto c = [&](const char* name) { return t.color(QString::fromLatin1(name)).name(); };
    // The first arg() call fills %1 to %9 in one pass and the second fills %10 to %12, lowest
    // number first, so new placeholders must keep numbers and arguments in step. The colours go in
    // as #rrggbb, without alpha.
    return QStringLiteral(
               "QFrame[kxRole=\"discoveryPanel\"] { background: %1; border: 1px solid %2; border-radius: "
               "6px; }"
               "QLabel { color: %3; background: transparent; border: none; }"
               "QLabel[kxRole=\"muted\"] { color: %4; }"
               "QLabel[kxRole=\"panelTitle\"] { color: %5; font-weight: 700; }"
               "QLineEdit { background: %6; color: %3; border: 1px solid %2; border-radius: 4px; "
               "padding: 5px 8px; selection-background-color: %7; }"
               "QLineEdit:focus { border-color: %8; }"
               "QPushButton { background: %9; color: %3; border: 1px solid %2; border-radius: 4px; "
               "padding: 4px 10px; }"
               "QPushButton:hover { background: %10; }"
               "QPushButton[active=\"true\"] { background: %7; color: %5; border-color: %8; font-weight: "
               "700; }"
               "QTableView, QListWidget { background: %1; color: %3; border: none; outline: none; }"
               "QListWidget::item { padding: 6px 8px; }"
               "QListWidget::item:hover { background: %10; }"
               "QHeaderView::section { background: %11; color: %4; border: none; "
               "border-bottom: 1px solid %2; padding: 6px 8px; font-size: 12px; }"
               "QHeaderView::section:hover { color: %3; }"
               "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
               "QScrollBar::handle:vertical { background: %12; border-radius: 4px; min-height: 24px; }"
               "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
               "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
        .arg(c("surface"), c("border"), c("text"), c("muted"), c("textStrong"), c("inputBg"), c("selected"),
             c("accent"), c("surfaceRaised"))
        .arg(c("hover"), c("bgDeep"), c("borderStrong"));
}

} // namespace kx::discovery
