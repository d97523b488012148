#pragma once
// Session-only overlay switches of one chart: the candle-pane visibility groups and the
// two custom overlay slots, and the visibility rules that follow from them. Nothing here is
// stored; a chart starts with every group on and no slot active.

#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorTypes.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

namespace kx {

// Keys "ma", "bollinger", "ichimoku", "candle".
struct ChartOverlayVisibility {
    bool ma = true;
    bool bollinger = true;
    bool ichimoku = true;
    bool candle = true;
    bool value(const QString& key) const;  // unknown keys read as on
    bool set(const QString& key, bool on); // false for an unknown key
    friend bool operator==(const ChartOverlayVisibility&, const ChartOverlayVisibility&) = default;
};

struct OverlayGroupInfo {
    QString key;
    QString label; // as the right-hand toolbar shows it
};
// "ma" "이동평균선", "bollinger" "볼린저 밴드", "ichimoku" "일목균형표", "candle" "캔들차트".
const QList<OverlayGroupInfo>& chartOverlayGroups();
// The group an indicator type belongs to: "ma" for every moving-average type drawn on the
// candles, "bollinger", "ichimoku"; empty for the rest.
QString overlayGroupOf(const QString& type);

struct CustomBollingerSelection {
    bool basis = true, upper = true, lower = true, background = true;
    friend bool operator==(const CustomBollingerSelection&, const CustomBollingerSelection&) = default;
};
struct CustomIchimokuSelection {
    bool conversion = true, base = true, lagging = true, spanA = true, spanB = true;
    bool bullishCloud = true, bearishCloud = true;
    friend bool operator==(const CustomIchimokuSelection&, const CustomIchimokuSelection&) = default;
};

// What a custom slot shows of "SMA", "BollingerBands" and "IchimokuCloud" and whether it
// shows the candles.
struct CustomOverlaySelection {
    QMap<QString, bool> smaPlots; // plot id → shown, one per moving-average line
    CustomBollingerSelection bollinger;
    CustomIchimokuSelection ichimoku;
    bool candle = true;

    static CustomOverlaySelection defaults(); // everything shown
    // Fields missing from `o` take the defaults.
    static CustomOverlaySelection fromJson(const QJsonObject& o);
    QJsonObject toJson() const;
    // Whether the slot shows `plotId` of `type` (true for other types).
    bool selects(const QString& type, const QString& plotId) const;
    friend bool operator==(const CustomOverlaySelection&, const CustomOverlaySelection&) = default;
};

// "custom" → 0, "custom1" → 1, anything else → −1.
int customSlotIndex(const QString& slot);

class OverlayState {
public:
    ChartOverlayVisibility groups;

    bool customActive(int slot) const;
    // Activating a slot deactivates the other one.
    void setCustomActive(int slot, bool active);
    // The slot in charge: "custom1" wins should both ever be marked.
    std::optional<int> activeSlot() const;
    const CustomOverlaySelection& selection(int slot) const;
    void setSelection(int slot, const CustomOverlaySelection& s);

    // An indicator is drawn unless hidden or its group is off; while a slot is active the
    // three slot types ignore their group.
    bool effectivelyVisible(const indicators::IndicatorConfig& c) const;
    // A plot's series: the indicator is drawn and the active slot selects it (slot types)
    // or its plotVisibility is not false. OBV's two lines follow the indicator alone.
    bool plotVisible(const indicators::IndicatorConfig& c, const QString& plotId) const;
    bool candlesVisible() const;
    // The Bollinger band background (plot1 upper, plot2 lower).
    bool bandFillVisible(const indicators::IndicatorConfig& c) const;
    // The Ichimoku cloud sides.
    indicators::CloudSides cloudSides(const indicators::IndicatorConfig& c) const;

private:
    bool active_[2] = {false, false};
    CustomOverlaySelection selection_[2] = {CustomOverlaySelection::defaults(),
                                            CustomOverlaySelection::defaults()};
};

} // namespace kx
