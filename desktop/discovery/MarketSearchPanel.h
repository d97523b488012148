#pragma once
// The market search panel: every Korean-won market with live price, change and traded value,
// filtered as the user types and sorted by a header click; a star toggles a favourite (the
// shared FavoritesCache, server first) without choosing the row. Opened from the chart
// toolbar (drop-down), from a grid slot (over the slot below its 30 px header), from other
// pages (default place), or embedded inline in another screen (no price columns, nothing
// closes it but its owner). In add mode a button per row adds or removes an investment
// target instead of the star; the owner keeps the set of added markets.
//
// On every opening the market list is loaded (back end, else the exchange) and tickers of
// the listed markets follow at once and then every 5 s (25 s in a window at most 1024 px
// wide) while the panel is shown. Enter in the search field chooses the first row, Escape
// closes. Choosing selects the market (marketSelected) and closes the panel unless
// embedded; closing hides it and emits closed().
// GUI thread only; the panel belongs to one window.

#include "desktop/app/WindowContext.h"
#include "desktop/discovery/MarketLists.h"

#include <QFrame>
#include <QPointer>
#include <QSet>
#include <QTimer>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kx::discovery {

class MarketTableView;
class SearchTableModel;

struct MarketSearchOptions {
    bool embedded = false;
    bool addMode = false;
};

enum class SearchPlacement { Default, OverSlot, DropDown };

class MarketSearchPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int kSlotHeaderPx = 30;
    static constexpr int kTickerMs = 5000;
    static constexpr int kNarrowTickerMs = 25000;
    static constexpr int kNarrowWindowPx = 1024;

    MarketSearchPanel(WindowContext& ctx, MarketSearchOptions options = {}, QWidget* parent = nullptr);
    ~MarketSearchPanel() override;

    // Placement inside the parent widget (or as its own window without a parent), then shown,
    // raised and loaded.
    void openDefault();
    void openOverSlot(QWidget* slot);
    void openDropDown(QWidget* anchor);
    // Hides the panel and emits closed() (embedded: emits closed() only).
    void close();
    SearchPlacement placement() const { return m_placement; }

    void setCurrentMarket(const QString& market);
    void setTheme(const QString& theme);
    // The controlled query: sets the field (queryChanged is emitted on every change).
    void setQuery(const QString& text);
    QString query() const;

    // Add mode: markets already added, and whether no more may be added.
    void setAddedMarkets(const QSet<QString>& markets);
    void setMaxReached(bool reached);

    // What is listed, top to bottom, and the current order.
    QStringList visibleMarkets() const;
    SortState sortState() const { return m_sort; }
    // The same as a click on the column's header.
    void clickSort(SortKey key);
    bool isLoading() const { return m_loading; }
    // Interval of the next ticker refresh, by the window's width now.
    int tickerIntervalMs() const;

    // Texts of the header cell and its tooltip ("현재가 정렬", "내림차순 정렬", ...).
    QString headerTitle(SortKey key) const;
    QString headerToolTip(SortKey key) const;

signals:
    void marketSelected(const QString& market);
    void closed();
    void queryChanged(const QString& text);
    // Add mode: the owner adds or removes the target and then updates setAddedMarkets.
    void addRequested(const QString& market, const QString& koreanName, const QString& englishName);
    void removeRequested(const QString& market);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void open(SearchPlacement placement, const QRect& geometry);
    void load();
    void refreshTickers();
    void scheduleTickers();
    void rebuild();
    void onCellClicked(int row, int column);
    void choose(qsizetype index);
    void toggleStar(qsizetype index);
    void onAction(qsizetype index);
    void updateStatus();
    void applyRowHeight();

    WindowContext& m_ctx;
    MarketSearchOptions m_options;
    SearchPlacement m_placement = SearchPlacement::Default;
    MarketSearchIndex m_index;
    SortState m_sort;
    QString m_current;
    QString m_theme = QStringLiteral("dark");
    QSet<QString> m_added;
    bool m_maxReached = false;
    bool m_loading = false;
    bool m_loadedOnce = false;
    quint64 m_generation = 0;
    QLineEdit* m_search;
    QPushButton* m_clear;
    MarketTableView* m_view;
    SearchTableModel* m_model;
    QLabel* m_status;
    QTimer m_tickerTimer;
    QPointer<QWidget> m_anchor;
};

} // namespace kx::discovery
