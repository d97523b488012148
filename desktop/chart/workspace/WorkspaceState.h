#pragma once
// The values the chart page keeps per chart and for the whole workspace, with their
// defaults and their stored JSON forms. Pure values, usable anywhere.

#include "core/indicators/IndicatorTypes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace kx {

class SlotDto;

inline constexpr int MAX_CHART_SLOTS = 8;

// The watch list before the server's list arrives.
const QStringList& DEFAULT_WATCHLIST();
// The eleven chart timeframes with their Korean labels ("1분" … "월봉"), in menu order.
const QList<QPair<QString, QString>>& TIMEFRAME_LABELS();
// The six candle colours (up/down, border up/down, wick up/down).
QJsonObject DEFAULT_MAIN_CHART_STYLE();

struct SyncOptions {
    bool symbol = false;
    bool interval = false;
    bool crosshair = true;
    bool time = false;
    bool dateRange = false;

    // Boolean members over the defaults; anything else is ignored.
    static SyncOptions fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    friend bool operator==(const SyncOptions&, const SyncOptions&) = default;
};

// One chart of the page. Index 0 is the single chart and also the first slot of every grid
// (it is slot 0 of the stored workspace); slots 1 and up use only market, timeframe,
// indicators and candle colours, and are stored with fixed values for the rest.
struct ChartState {
    QString symbol = QStringLiteral("KRW-BTC");
    QString timeframe = QStringLiteral("1D");
    QString chartType = QStringLiteral("candlestick");
    QString mode = QStringLiteral("chart"); // "chart" | "trading"
    bool logScale = false;
    QList<indicators::IndicatorConfig> indicators;
    QJsonArray drawings;
    bool drawingsLocked = false;
    bool drawingsVisible = true;
    QJsonObject mainChartStyle = DEFAULT_MAIN_CHART_STYLE();

    friend bool operator==(const ChartState&, const ChartState&) = default;
};

QJsonArray indicatorsToJson(const QList<indicators::IndicatorConfig>& list);
QList<indicators::IndicatorConfig> indicatorsFromJson(const QJsonArray& array);

// Slot 0 of the whole-workspace save: every field of the single chart.
QJsonObject singleChartSlotJson(const ChartState& chart);
// The body of a grid slot's own save (slots 1 and up): market, timeframe, indicators and
// candle colours; fixed values for everything a grid slot does not keep.
QJsonObject gridSlotSaveBody(int slotIndex, const ChartState& chart);

// The screenshot file name: "chart_" + market + "_" + timeframe + "_" + ms + ".png", with
// the market reduced to letters, digits, "-" and "_" so it cannot name another folder.
QString chartScreenshotFileName(const QString& market, const QString& timeframe, qint64 nowMs);

} // namespace kx
