#pragma once
// The chart page (MenuPage::Chart): the ChartWorkspace's charts as one large chart or a
// grid of slot cards, a small page toolbar (market, timeframe, layout picker with the sync
// switches, full screen), the market search, keyboard shortcuts and screenshots. Created
// once and kept while other pages show; while hidden its feeds are paused (chartVisible
// false) but the charts and their data stay. GUI thread only.

#include "desktop/chart/workspace/ChartWorkspace.h"

#include <QPointer>
#include <QWidget>
#include <array>
#include <optional>

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;

namespace kx {

class ChartSlotCard;
class LayoutPicker;
class MarketTicker;
class PageRegistry;
namespace discovery {
class MarketPanel;
class WatchlistPanel;
} // namespace discovery
class WindowContext;

class ChartPage : public QWidget {
    Q_OBJECT
public:
    explicit ChartPage(WindowContext& ctx, QWidget* parent = nullptr);
    ~ChartPage() override;

    ChartWorkspace& workspace() { return m_ws; }
    ChartSlotCard* card(int index) const { return m_cards[std::size_t(index)]; }
    LayoutPicker* layoutPicker() const { return m_picker; }
    QPushButton* layoutButton() const { return m_layoutButton; }
    QComboBox* timeframeBox() const { return m_timeframe; }
    QPushButton* marketPanelToggle() const { return m_marketToggle; }
    discovery::MarketPanel* marketPanel() const { return m_marketPanel; }
    discovery::WatchlistPanel* watchlistPanel() const { return m_watchPanel; }
    bool isLoadingCoverShown() const;
    // Folder screenshots are written to; default: the user's pictures folder.
    void setScreenshotDir(const QString& dir) { m_screenshotDir = dir; }
    // Saves the current chart as PNG; the path written, or empty on failure.
    QString saveScreenshot();
    // Opens the market search for a chart (the toolbar's market button: -1).
    void openMarketSearch(int index, QWidget* anchor);

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void buildToolbar();
    void rebuildGrid();
    void refreshToolbar();
    void refreshActive();
    void refreshCover();
    void applyTheme(const QString& theme);
    void applySettings();
    // Pane separators, price-extreme labels and the crosshair magnet on every chart view.
    void applyChartDisplay();
    void setSidePanelsOpen(bool on);
    void refreshTickers();
    void takePendingMarket();
    bool typingInTextField() const;

    WindowContext& m_ctx;
    ChartWorkspace& m_ws;
    QWidget* m_toolbar = nullptr;
    QPushButton* m_marketButton = nullptr;
    QComboBox* m_timeframe = nullptr;
    QPushButton* m_layoutButton = nullptr;
    QPushButton* m_marketToggle = nullptr;
    QPushButton* m_fullScreen = nullptr;
    discovery::MarketPanel* m_marketPanel = nullptr;
    discovery::WatchlistPanel* m_watchPanel = nullptr;
    LayoutPicker* m_picker = nullptr;
    QWidget* m_gridHost = nullptr;
    QGridLayout* m_grid = nullptr;
    QLabel* m_cover = nullptr;
    std::array<ChartSlotCard*, MAX_CHART_SLOTS> m_cards{};
    MarketTicker* m_ticker = nullptr;
    QPointer<QWidget> m_search;
    QString m_theme = QStringLiteral("dark");
    QString m_screenshotDir;
    QString m_displayKey;
    std::optional<bool> m_magnetApplied;
};

// Registers the chart page for MenuPage::Chart (kept alive, created once).
void registerChartPage(PageRegistry& pages);

} // namespace kx
