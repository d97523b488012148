#pragma once
// Loads older candles when the user scrolls a chart towards its left edge.
//
// The loader watches the chart's visible logical range: while fewer than LOAD_MORE_TRIGGER
// bars remain left of the view it calls loadMore(), which (re)starts a 300 ms debounce so a
// load runs only when scrolling pauses. A load asks the back end for 200 candles of the
// chart's candle type ending before the oldest bar, and prepends them
// (ChartManager::prependBars keeps the same bars on screen). One load at a time; an empty
// answer or any failure ends loading for this market and timeframe (a console note only)
// until setSource() changes them. Demonstration symbols (isUpbit false) never load.
//
// GUI thread only. The chart may be destroyed before the loader.

#include "core/market/OHLCVBar.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <optional>

namespace kx {

class BackendClient;
class ChartManager;

inline constexpr int LOAD_MORE_TRIGGER = 30;

struct HistoryLoaderOptions {
    int debounceMs = 300;
    int pageCount = 200;
};

// The `to` of a scroll load: the chart's oldest bar time. The back end reads `to` as an
// exclusive bound, so this asks for exactly the bars before the chart; stepping back one more
// bar would leave a one-candle hole at every page join. Nothing without bars.
std::optional<std::int64_t> historyScrollCursor(const BarList& bars);

class HistoryLoader : public QObject {
    Q_OBJECT
public:
    explicit HistoryLoader(BackendClient& backend, QObject* parent = nullptr,
                           HistoryLoaderOptions options = {});

    // The chart whose visible range is watched and to which older bars are prepended; null
    // detaches. Changing the chart resets the loader.
    void setChart(ChartManager* chart);
    ChartManager* chart() const;
    // Market (or demonstration symbol), chart timeframe code and whether the symbol is an
    // exchange market. A change resets: more history is assumed available again, a load under
    // way is forgotten, the debounce is cancelled.
    void setSource(const QString& symbol, const QString& timeframe, bool isUpbit);

    // Restarts the debounce; the load runs when it fires.
    void loadMore();

    bool isLoadingMore() const { return m_loading; }
    bool moreAvailable() const { return m_moreAvailable; }
    QString symbol() const { return m_symbol; }
    QString timeframe() const { return m_timeframe; }

signals:
    // Some older bars were prepended: how many, and the chart's bar count afterwards.
    void barsPrepended(int added, int total);
    void isLoadingMoreChanged(bool loading);

private:
    void reset();
    void onVisibleRangeChanged();
    void runLoad();
    void setLoading(bool on);

    BackendClient& m_backend;
    HistoryLoaderOptions m_options;
    QPointer<ChartManager> m_chart;
    QString m_symbol;
    QString m_timeframe;
    bool m_isUpbit = false;
    bool m_moreAvailable = true;
    bool m_loading = false;
    quint64 m_generation = 0;
    QTimer m_debounce;
};

} // namespace kx
