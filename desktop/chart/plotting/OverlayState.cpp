/*
 * Decides what is drawn of each overlay and of the candles, from an indicator's own settings, the
 * group switches and the two custom slots. effectivelyVisible is the gate that the plot, band fill
 * and cloud queries pass first. After it, an active slot takes the place of the indicator's own
 * plot settings for the types a slot covers, and of the group switch for the candles. The slot
 * selections can be written to JSON and read back, with anything absent read as shown.
 */
#include "desktop/chart/plotting/OverlayState.h"

#include "core/indicators/IndicatorRegistry.h"

namespace kx {

using namespace indicators;
using namespace Qt::StringLiterals;

namespace {
// The types for which a custom slot has switches of its own; the others keep following their group
// and their own settings while a slot is active.
bool isSlotType(const QString& type) {
    return type == "SMA"_L1 || type == "BollingerBands"_L1 || type == "IchimokuCloud"_L1;
}
bool flag(const QJsonObject& o, const QString& key, bool def) {
    const auto v = o.value(key);
    // A value that is not a JSON boolean, such as 1 or "true", gives the default.
    return v.isBool() ? v.toBool() : def;
}
} // namespace

bool ChartOverlayVisibility::value(const QString& key) const {
    if (key == "ma"_L1) return ma;
    if (key == "bollinger"_L1) return bollinger;
    if (key == "ichimoku"_L1) return ichimoku;
    if (key == "candle"_L1) return candle;
    // An unknown key reads as visible, whereas set() rejects it with false.
    return true;
}

bool ChartOverlayVisibility::set(const QString& key, bool on) {
    bool* f = key == "ma"_L1          ? &ma
              : key == "bollinger"_L1 ? &bollinger
              : key == "ichimoku"_L1  ? &ichimoku
              : key == "candle"_L1    ? &candle
                                      : nullptr;
    if (!f) return false;
    *f = on;
    return true;
}

// The keys must match those in value() and set(). The list is built once, so the reference stays
// valid.
const QList<OverlayGroupInfo>& chartOverlayGroups() {
    static const QList<OverlayGroupInfo> groups = {
        {u"ma"_s, u"이동평균선"_s},
        {u"bollinger"_s, u"볼린저 밴드"_s},
        {u"ichimoku"_s, u"일목균형표"_s},
        {u"candle"_s, u"캔들차트"_s},
    };
    return groups;
}

QString overlayGroupOf(const QString& type) {
    if (type == "BollingerBands"_L1) return u"bollinger"_s;
    if (type == "IchimokuCloud"_L1) return u"ichimoku"_s;
    const IndicatorDef* def = getIndicatorDef(type);
    // SMA arrives here too, through its registry category. A moving average that is not an overlay
    // has no group, and the empty result means no group switch applies.
    if (def && def->overlay && def->category == IndicatorCategory::MovingAverages) return u"ma"_s;
    return {};
}

CustomOverlaySelection CustomOverlaySelection::defaults() {
    CustomOverlaySelection s;
    // Fills plot0 up to plot(SMA_MA_COUNT - 1) so that toJson writes every average explicitly.
    for (int i = 0; i < SMA_MA_COUNT; ++i)
        s.smaPlots.insert(u"plot"_s + QString::number(i), true);
    return s;
}

CustomOverlaySelection CustomOverlaySelection::fromJson(const QJsonObject& o) {
    // Starting from the defaults keeps averages that the JSON leaves out visible.
    CustomOverlaySelection s = defaults();
    const QJsonObject sma = o.value("smaPlots"_L1).toObject();
    // Entries that are not boolean are skipped; ids beyond the default ones are kept.
    for (auto it = sma.begin(); it != sma.end(); ++it)
        if (it.value().isBool()) s.smaPlots.insert(it.key(), it.value().toBool());
    // A missing or wrongly typed section becomes an empty object, so its flags all fall back to
    // true.
    const QJsonObject bb = o.value("bollinger"_L1).toObject();
    s.bollinger.basis = flag(bb, u"basis"_s, true);
    s.bollinger.upper = flag(bb, u"upper"_s, true);
    s.bollinger.lower = flag(bb, u"lower"_s, true);
    s.bollinger.background = flag(bb, u"background"_s, true);
    const QJsonObject ic = o.value("ichimoku"_L1).toObject();
    s.ichimoku.conversion = flag(ic, u"conversion"_s, true);
    s.ichimoku.base = flag(ic, u"base"_s, true);
    s.ichimoku.lagging = flag(ic, u"lagging"_s, true);
    s.ichimoku.spanA = flag(ic, u"spanA"_s, true);
    s.ichimoku.spanB = flag(ic, u"spanB"_s, true);
    s.ichimoku.bullishCloud = flag(ic, u"bullishCloud"_s, true);
    s.ichimoku.bearishCloud = flag(ic, u"bearishCloud"_s, true);
    s.candle = flag(o, u"candle"_s, true);
    return s;
}

// Writes the keys that fromJson reads, so a key has to be renamed in both or the saved choice
// falls back to shown.
QJsonObject CustomOverlaySelection::toJson() const {
    QJsonObject sma;
    for (auto it = smaPlots.begin(); it != smaPlots.end(); ++it)
        sma.insert(it.key(), it.value());
    const auto& b = bollinger;
    const auto& i = ichimoku;
    return QJsonObject{
        {u"smaPlots"_s, sma},
        {u"bollinger"_s, QJsonObject{{u"basis"_s, b.basis},
                                     {u"upper"_s, b.upper},
                                     {u"lower"_s, b.lower},
                                     {u"background"_s, b.background}}},
        {u"ichimoku"_s, QJsonObject{{u"conversion"_s, i.conversion},
                                    {u"base"_s, i.base},
                                    {u"lagging"_s, i.lagging},
                                    {u"spanA"_s, i.spanA},
                                    {u"spanB"_s, i.spanB},
                                    {u"bullishCloud"_s, i.bullishCloud},
                                    {u"bearishCloud"_s, i.bearishCloud}}},
        {u"candle"_s, candle},
    };
}

// Plot ids are positional, so this mapping has to follow the order in which the indicator returns
// its plots. Ids without a switch count as selected.
bool CustomOverlaySelection::selects(const QString& type, const QString& plotId) const {
    if (type == "SMA"_L1) return smaPlots.value(plotId, true);
    if (type == "BollingerBands"_L1) {
        if (plotId == "plot0"_L1) return bollinger.basis;
        if (plotId == "plot1"_L1) return bollinger.upper;
        if (plotId == "plot2"_L1) return bollinger.lower;
        return true;
    }
    if (type == "IchimokuCloud"_L1) {
        if (plotId == "plot0"_L1) return ichimoku.conversion;
        if (plotId == "plot1"_L1) return ichimoku.base;
        if (plotId == "plot2"_L1) return ichimoku.lagging;
        if (plotId == "plot3"_L1) return ichimoku.spanA;
        if (plotId == "plot4"_L1) return ichimoku.spanB;
        return true;
    }
    return true;
}

int customSlotIndex(const QString& slot) {
    if (slot == "custom"_L1) return 0;
    if (slot == "custom1"_L1) return 1;
    // customActive, setCustomActive and setSelection ignore -1, but selection() answers it with
    // slot 0.
    return -1;
}

bool OverlayState::customActive(int slot) const {
    return slot >= 0 && slot < 2 && active_[slot];
}

void OverlayState::setCustomActive(int slot, bool active) {
    if (slot < 0 || slot > 1) return;
    active_[slot] = active;
    // Turning one slot on turns the other off. Turning a slot off does not bring the other back.
    if (active) active_[1 - slot] = false;
}

std::optional<int> OverlayState::activeSlot() const {
    if (active_[1]) return 1;
    if (active_[0]) return 0;
    return std::nullopt;
}

const CustomOverlaySelection& OverlayState::selection(int slot) const {
    // Any index other than 1 reads slot 0, so there is no out-of-range access.
    return selection_[slot == 1 ? 1 : 0];
}

void OverlayState::setSelection(int slot, const CustomOverlaySelection& s) {
    if (slot == 0 || slot == 1) selection_[slot] = s;
}

bool OverlayState::effectivelyVisible(const IndicatorConfig& c) const {
    if (c.isHidden()) return false;
    // An active slot overrides the group switch: with "ma" off an SMA still shows, while other
    // overlays of that group stay hidden. An indicator's own hidden flag wins over both.
    if (activeSlot() && isSlotType(c.type)) return true;
    const QString group = overlayGroupOf(c.type);
    return group.isEmpty() || groups.value(group);
}

bool OverlayState::plotVisible(const IndicatorConfig& c, const QString& plotId) const {
    if (!effectivelyVisible(c)) return false;
    // Per-plot settings do not apply to OBV; its plots show whenever the indicator does.
    if (c.type == "OBV"_L1) return true;
    if (const auto slot = activeSlot(); slot && isSlotType(c.type))
        return selection(*slot).selects(c.type, plotId);
    return c.isPlotVisible(plotId);
}

bool OverlayState::candlesVisible() const {
    if (const auto slot = activeSlot()) return selection(*slot).candle;
    return groups.candle;
}

// The fill lies between plot1 and plot2, so it needs both edges shown as well as its own switch.
// The type is not checked here, so the caller has to pass a Bollinger config.
bool OverlayState::bandFillVisible(const IndicatorConfig& c) const {
    if (!effectivelyVisible(c)) return false;
    if (const auto slot = activeSlot()) {
        const auto& b = selection(*slot).bollinger;
        return b.background && b.upper && b.lower;
    }
    // A config without background settings counts as having the fill on.
    const bool background = !c.bandBackground || c.bandBackground->visible;
    return background && c.isPlotVisible(u"plot1"_s) && c.isPlotVisible(u"plot2"_s);
}

CloudSides OverlayState::cloudSides(const IndicatorConfig& c) const {
    if (!effectivelyVisible(c)) return {false, false};
    if (const auto slot = activeSlot()) {
        // The slot's cloud switches apply on their own: hiding spanA or spanB does not hide the
        // cloud.
        const auto& i = selection(*slot).ichimoku;
        return {i.bullishCloud, i.bearishCloud};
    }
    return ichimokuCloudSides(c);
}

} // namespace kx
