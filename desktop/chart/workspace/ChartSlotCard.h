#pragma once
// One chart of the chart page: the chart view with its live feed and, in a grid, a header
// with the market's Korean name (a click asks for the market search), the live price and
// change, the "시간봉" selector, "로딩…" while the feed loads, the live badge whose dots
// light for 600 ms after each live bar, and the full-view button. The card follows its
// chart of the ChartWorkspace and reports the chart's crosshair, ranges and paints back to
// it. GUI thread only.

#include "desktop/chart/history/ChartLiveQuote.h"
#include "desktop/market/realtime/RealtimeTypes.h"

#include <QFrame>
#include <QTimer>

class QComboBox;
class QLabel;
class QPushButton;

namespace kx {

class ChartRealtimeData;
class ChartWorkspace;
class TradingChart;
class WindowContext;
struct TickerData;

class ChartSlotCard : public QFrame {
    Q_OBJECT
public:
    static constexpr int kLiveDotMs = 600;

    ChartSlotCard(WindowContext& ctx, ChartWorkspace& workspace, int index, QWidget* parent = nullptr);
    ~ChartSlotCard() override;

    int index() const { return m_index; }
    TradingChart* chart() const { return m_chart; }
    ChartRealtimeData* feed() const { return m_feed; }

    // Header shown (grid) or not (single chart).
    void setHeaderVisible(bool on);
    void setActive(bool on);
    bool isActive() const { return m_active; }
    // Whether the card is part of the current layout; feeds of other cards stay off.
    void setInLayout(bool on);
    void setTheme(const QString& theme);
    void setReceiveHighlight(bool on);
    void setRealtimeSource(const QString& source);
    // The ticker of the card's market (may be null) for the header's price and change.
    void setTicker(const TickerData* ticker);
    // Re-reads the chart's state from the workspace (market, timeframe, indicators, ...).
    void syncFromWorkspace();
    void updateFeed();

    bool isLiveLit() const { return m_liveTimer.isActive(); }
    ChartLiveQuote quote() const;
    QString priceText() const;
    QString changeText() const;
    QString titleText() const;

signals:
    void activated(int index);
    void marketSearchRequested(int index, QWidget* anchor);
    void fullViewRequested(int index);

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    void onLiveBar();
    void refreshHeader();
    void refreshFrame();

    WindowContext& m_ctx;
    ChartWorkspace& m_ws;
    const int m_index;
    ChartRealtimeData* m_feed;
    TradingChart* m_chart;
    QWidget* m_header;
    QPushButton* m_title;
    QLabel* m_price;
    QLabel* m_change;
    QComboBox* m_timeframe;
    QLabel* m_loading;
    QLabel* m_live;
    QPushButton* m_fullView;
    QTimer m_liveTimer;
    QString m_theme = QStringLiteral("dark");
    QString m_source;
    bool m_active = false;
    bool m_inLayout = false;
    bool m_highlight = false;
    std::optional<double> m_tickerPrice;
    std::optional<double> m_tickerChange;
    // Symbols that are not exchange markets show generated bars, without feed or history.
    bool m_demo = false;
    QString m_demoKey;
    BarList m_demoBars;
    ChartFeedParams m_lastParams;
};

} // namespace kx
