#pragma once
// The market panel beside the chart (also the market-list widget): tabs "원화" (every
// Korean-won market, KRW prices), "BTC" (the same in US dollars through the ticker service's
// usdRate), "보유" (markets the user marked as held) and "관심" (favourites); a search field;
// sort headers for name, price and change; rows with a favourite star, the name with a
// direction triangle, price, change and a holdings button. A row whose price moves flashes
// in the rising or falling colour for 700 ms. Clicking a row selects its market.
//
// Data comes from the window's MarketTicker (owned by the chart workspace), favourites from
// FavoritesCache (toggled server first), holdings from HoldingsCache. GUI thread only.

#include "desktop/app/WindowContext.h"
#include "desktop/discovery/MarketLists.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QHash>
#include <QTimer>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kx {
class MarketTicker;
}

namespace kx::discovery {

class MarketTableView;
class PanelTableModel;

enum class MarketPanelTab { Krw, Usd, Holdings, Favorites };

class MarketPanel : public QFrame {
    Q_OBJECT
public:
    static constexpr int kFlashMs = 700;
    static constexpr int kHoldingSearchLimit = 10;

    MarketPanel(WindowContext& ctx, MarketTicker& ticker, QWidget* parent = nullptr);
    ~MarketPanel() override;

    void setCurrentMarket(const QString& market);
    void setTheme(const QString& theme);

    MarketPanelTab tab() const { return m_tab; }
    // Switching clears the search.
    void setTab(MarketPanelTab tab);
    void setSearchText(const QString& text);

    QStringList visibleMarkets() const;
    SortState sortState() const { return m_sort; }
    void clickSort(SortKey key);
    // "한글명 ⇅", "현재가 ▼", …
    QString headerText(SortKey key) const;
    // The text shown instead of rows, empty while rows are shown.
    QString emptyText() const;
    bool isFlashing(const QString& market) const;

    // The holdings search under "+ 보유 종목 추가": opens it with `text` and answers the
    // markets it lists (at most 10).
    QStringList holdingSearch(const QString& text);
    void chooseHoldingSearchResult(int row);

signals:
    void marketSelected(const QString& market);

protected:
    void showEvent(QShowEvent* e) override;

private:
    void rebuild();
    void onTickerChanged();
    void onCellClicked(int row, int column);
    void updateTabs();
    void updateHoldingResults();
    QList<PanelRow> sourceRows() const;

    WindowContext& m_ctx;
    MarketTicker& m_ticker;
    MarketPanelTab m_tab = MarketPanelTab::Krw;
    SortState m_sort;
    QString m_current;
    QString m_theme = QStringLiteral("dark");
    QHash<QString, double> m_lastPrice;
    struct Flash {
        qint64 until = 0;
        bool up = false;
    };
    QHash<QString, Flash> m_flash;
    QElapsedTimer m_clock;
    QTimer m_flashTimer;
    QList<QPushButton*> m_tabButtons;
    QLineEdit* m_search;
    QPushButton* m_addHolding;
    QWidget* m_holdingBox;
    QLineEdit* m_holdingSearch;
    QListWidget* m_holdingResults;
    MarketTableView* m_view;
    PanelTableModel* m_model;
    QLabel* m_empty;
};

} // namespace kx::discovery
