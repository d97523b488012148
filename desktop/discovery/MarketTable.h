#pragma once
// The list view the market panels share: a table of uniform rows (only the visible rows are
// painted), no selection, the hovered row lit, and clicks reported per cell so that a star
// or a button cell acts without choosing the row. Rows paint themselves from the model's
// roles with the colours of the current theme. GUI thread only.

#include "desktop/app/WindowContext.h"
#include "desktop/discovery/MarketLists.h"

#include <QStyledItemDelegate>
#include <QTableView>

namespace kx::discovery {

namespace roles {
// Extra model roles the delegate reads.
inline constexpr int SubText = Qt::UserRole + 1;   // QString painted muted after the text
inline constexpr int Button = Qt::UserRole + 2;    // bool: the cell is a button
inline constexpr int Disabled = Qt::UserRole + 3;  // bool: a button that cannot be used
inline constexpr int Highlight = Qt::UserRole + 4; // bool: the row is the current market
inline constexpr int Flash = Qt::UserRole + 5;     // QColor washed over the row
inline constexpr int Market = Qt::UserRole + 6;    // QString: the row's market code
inline constexpr int LeadMark = Qt::UserRole + 7;  // QString painted before the text
inline constexpr int LeadColor = Qt::UserRole + 8; // QColor of the lead mark
} // namespace roles

// The columns both market lists share; the last one is the traded value in the search panel
// and the holdings button in the market panel.
enum MarketColumn { ColAction, ColName, ColPrice, ColChange, ColLast, MarketColumnCount };
// The sort a header click on `column` asks for (SortKey::None for the star and button columns).
SortKey columnSortKey(int column, bool lastIsValue);

// The star cell of a market: "★" or "☆" with the given tooltips, gold when a favourite.
QVariant starCellData(bool favourite, int role, const QString& theme, const QString& onTitle,
                      const QString& offTitle);
// Rising red, falling blue, else the text colour of the theme.
QColor changeColor(double changeRate, const QString& theme);

// Toggles a favourite from a list; a refusal is logged as "[{module}] watchlist toggle failed".
void toggleFavoriteFromList(WindowContext& ctx, const QString& market, const QString& koreanName,
                            const QString& englishName, QObject* context, const char* module);

class MarketTableView : public QTableView {
    Q_OBJECT
public:
    explicit MarketTableView(QWidget* parent = nullptr);

    void setRowHeight(int px);
    void setTheme(const QString& theme);
    int hoveredRow() const { return m_hovered; }

signals:
    // A left click released on the cell it was pressed on (the same market and column, so a
    // list re-sorted between press and release does not act on another market).
    void cellClicked(int row, int column);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    void setHovered(int row);

    QString m_pressedMarket;
    int m_pressedColumn = -1;
    int m_hovered = -1;
};

class MarketCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit MarketCellDelegate(MarketTableView* view);
    void setTheme(const QString& theme);
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    MarketTableView* m_view;
    QString m_theme = QStringLiteral("dark");
};

// The style of the discovery panels' inputs, buttons, headers and scroll bars in `theme`.
QString discoveryStyleSheet(const QString& theme);

} // namespace kx::discovery
