// The indicator, drawing and alert-line operations of the chart workspace.

#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorRegistry.h"
#include "desktop/app/WindowContext.h"
#include "desktop/app/settings/UiPreferencesStore.h"
#include "desktop/chart/workspace/ChartWorkspace.h"
#include "desktop/indicators/IndicatorDefaults.h"
#include "desktop/indicators/IndicatorLists.h"
#include "desktop/indicators/IndicatorSettings.h"
#include "desktop/indicators/PaneOperations.h"

using namespace Qt::StringLiterals;

namespace kx {

using indicators::IndicatorConfig;
using IndicatorList = QList<IndicatorConfig>;

// An index out of range reads chart 0, as chart() does. The hidden flag is not tested here, so an
// indicator switched off with toggleIndicatorHidden() is still in the result. The list order is
// kept.
QList<IndicatorConfig> ChartWorkspace::engineIndicators(int index) const {
    const ChartState& c = chart(index);
    // Focus narrows the current chart alone. With slot 2 active and an indicator focused,
    // engineIndicators(1) still returns slot 1's list filtered by timeframe only.
    const bool focusHere = !m_focusedId.isEmpty() && clampIndex(index) == currentChartIndex();
    IndicatorList out;
    for (const IndicatorConfig& ind : c.indicators) {
        // A timeframe without an entry counts as visible: a map holding just {"1m": false} hides
        // the indicator on 1m and nowhere else.
        if (ind.timeframeVisibility && !ind.timeframeVisibility->value(c.timeframe, true)) continue;
        if (focusHere) {
            const indicators::IndicatorDef* def = indicators::getIndicatorDef(ind.type);
            // An unregistered type has no definition, so in focus mode it stays only if its pane
            // is the focused one.
            const bool always = def && (def->overlay || def->returnsMarkers);
            if (!always && !indicators::isIndicatorPaneFocused(c.indicators, ind, m_focusedId)) continue;
        }
        out.append(ind);
    }
    return out;
}

// The indicator edits below all end here, so the focus rule is kept in one place. The check must
// follow mutateChart() because it reads the new list. A focus left on a removed id would make
// engineIndicators() go on filtering for a pane that no longer exists.
void ChartWorkspace::setIndicatorsOf(int index, IndicatorList list) {
    mutateChart(index, Plain, [&](ChartState& c) { c.indicators = std::move(list); });
    if (!m_focusedId.isEmpty() && clampIndex(index) == currentChartIndex()) {
        const auto& now = chart(index).indicators;
        const bool present = std::any_of(now.begin(), now.end(),
                                         [&](const IndicatorConfig& c) { return c.id == m_focusedId; });
        if (!present) setFocusedIndicator({});
    }
}

bool ChartWorkspace::addIndicator(const QString& type) {
    const int index = currentChartIndex();
    const IndicatorList& existing = chart(index).indicators;
    if (!m_indicators) return false;
    IndicatorList added = indicators::buildIndicatorConfigsFromTypes(
        {type}, existing, m_indicators->defaults(), [this] { return newIndicatorId(); });
    // An empty result means there is nothing to add. The chart is left untouched and the caller
    // gets false.
    if (added.isEmpty()) return false;
    IndicatorConfig fresh = added.front();
    if (fresh.type == u"SMA") {
        // Filled in only when absent, so plot visibility that came with the type's defaults wins.
        if (!fresh.plotVisibility) fresh.plotVisibility = indicators::createDefaultSmaPlotVisibility();
        fresh = indicators::normalizeSmaConfig(fresh);
    } else if (fresh.type == u"IchimokuCloud") {
        fresh = indicators::normalizeIchimokuConfig(fresh);
    }
    // `existing` refers to the chart's own list, so the new entry goes into a copy and the chart
    // changes only through setIndicatorsOf(). The sort then moves the appended entry to its type's
    // place.
    IndicatorList next = existing;
    next.append(fresh);
    setIndicatorsOf(index, indicators::sortIndicatorsByTypeOrder(next, indicatorTypeOrder()));
    return true;
}

// The old instances are not consulted. If the focused id is not among the new ones,
// setIndicatorsOf() ends the focus.
void ChartWorkspace::applyIndicatorTab(const QStringList& types) {
    if (!m_indicators) return;
    setIndicatorsOf(currentChartIndex(),
                    indicators::replaceIndicatorConfigsFromTypes(types, m_indicators->defaults(),
                                                                 [this] { return newIndicatorId(); }));
}

void ChartWorkspace::removeIndicator(const QString& id) {
    const int index = currentChartIndex();
    setIndicatorsOf(index, indicators::removeIndicatorFromList(chart(index).indicators, id));
}

void ChartWorkspace::removeIndicatorType(const QString& type) {
    const int index = currentChartIndex();
    setIndicatorsOf(index, indicators::removeIndicatorTypeFromList(chart(index).indicators, type));
}

// An id that matches nothing leaves the list equal, yet it still passes through setIndicatorsOf().
void ChartWorkspace::toggleIndicatorHidden(const QString& id) {
    const int index = currentChartIndex();
    IndicatorList list = chart(index).indicators;
    for (IndicatorConfig& c : list)
        if (c.id == id) c.hidden = !c.isHidden();
    setIndicatorsOf(index, list);
}

// A new id is drawn on every call, even if `id` turns out not to be on the chart.
void ChartWorkspace::duplicateIndicator(const QString& id) {
    const int index = currentChartIndex();
    setIndicatorsOf(index,
                    indicators::duplicateIndicatorInList(chart(index).indicators, id, newIndicatorId()));
}

void ChartWorkspace::reorderIndicator(const QString& fromId, const QString& beforeId) {
    const int index = currentChartIndex();
    setIndicatorsOf(index, indicators::reorderIndicatorGroup(chart(index).indicators, fromId, beforeId));
}

void ChartWorkspace::mergeIndicator(const QString& fromId, const QString& intoId) {
    const int index = currentChartIndex();
    setIndicatorsOf(index, indicators::mergeIndicators(chart(index).indicators, fromId, intoId));
}

void ChartWorkspace::splitIndicatorPane(const QString& id) {
    const int index = currentChartIndex();
    setIndicatorsOf(index, indicators::splitIndicatorPane(chart(index).indicators, id));
}

void ChartWorkspace::setIndicators(const IndicatorList& list) {
    setIndicatorsOf(currentChartIndex(), list);
}

// The defaults are stored before the chart is edited, and that happens even when `id` matches no
// instance. Without the settings object neither step runs.
void ChartWorkspace::saveIndicatorSettings(const QString& id, const IndicatorConfig& edited) {
    if (!m_indicators) return;
    m_indicators->saveFromChart(edited);
    const int index = currentChartIndex();
    setIndicatorsOf(index, indicators::applyEditedConfigToChart(chart(index).indicators, id, edited));
}

// An empty id ends the focus; other ids are not checked against the chart's list. No chart field
// changes, but chartChanged is still needed because engineIndicators() now gives a different
// result.
void ChartWorkspace::setFocusedIndicator(const QString& id) {
    if (id == m_focusedId) return;
    m_focusedId = id;
    emit sessionStateChanged();
    emit chartChanged(currentChartIndex());
}

// --- drawings -------------------------------------------------------------------------------

void ChartWorkspace::setDrawings(const QJsonArray& drawings) {
    // Drawings belong to chart 0 whatever slot is active. An equal list returns early, so a widget
    // echoing back what it was given neither adds an undo step nor loses the redo steps.
    if (drawings == m_charts[0].drawings) return;
    // Each stack entry is a whole list, not a difference. Going from [] to [a] to [a, b] leaves []
    // and [a] on the undo stack; one undo shows [a] and puts [a, b] on the redo stack.
    m_undo.append(m_charts[0].drawings);
    // A new edit starts another branch, so the undone states can no longer be reached.
    m_redo.clear();
    mutateChart(0, Plain, [&](ChartState& c) { c.drawings = drawings; });
    emit drawingsHistoryChanged();
}

void ChartWorkspace::undoDrawings() {
    if (m_undo.isEmpty()) return;
    // The current list must be pushed before mutateChart() overwrites it, or redo would have
    // nothing to return to. Going through setDrawings() instead would clear the redo stack.
    m_redo.append(m_charts[0].drawings);
    const QJsonArray previous = m_undo.takeLast();
    mutateChart(0, Plain, [&](ChartState& c) { c.drawings = previous; });
    emit drawingsHistoryChanged();
}

void ChartWorkspace::redoDrawings() {
    if (m_redo.isEmpty()) return;
    m_undo.append(m_charts[0].drawings);
    const QJsonArray next = m_redo.takeLast();
    mutateChart(0, Plain, [&](ChartState& c) { c.drawings = next; });
    emit drawingsHistoryChanged();
}

// This cannot be undone, as the removed list is not pushed. The history signal goes out even if
// everything was already empty.
void ChartWorkspace::clearDrawings() {
    m_undo.clear();
    m_redo.clear();
    mutateChart(0, Plain, [](ChartState& c) { c.drawings = QJsonArray(); });
    emit drawingsHistoryChanged();
}

// Locking and visibility are not part of the history, so undo never changes them.
void ChartWorkspace::setDrawingsLocked(bool on) {
    mutateChart(0, Plain, [&](ChartState& c) { c.drawingsLocked = on; });
}

void ChartWorkspace::setDrawingsVisible(bool on) {
    mutateChart(0, Plain, [&](ChartState& c) { c.drawingsVisible = on; });
}

// --- session-only state ---------------------------------------------------------------------

void ChartWorkspace::setTool(const QString& tool) {
    // An empty name keeps the present tool. Other names are accepted unchecked, unlike the modes
    // in setMagnetMode().
    if (tool.isEmpty() || tool == m_tool) return;
    m_tool = tool;
    emit sessionStateChanged();
}

void ChartWorkspace::setMagnetMode(const QString& mode) {
    if ((mode != u"off" && mode != u"weak" && mode != u"strong") || mode == m_magnet) return;
    m_magnet = mode;
    emit sessionStateChanged();
}

// Unlike the log scale, this lives outside ChartState, so observers hear of it through
// sessionStateChanged and not chartChanged.
void ChartWorkspace::setPercentScale(bool on) {
    if (on == m_percentScale) return;
    m_percentScale = on;
    emit sessionStateChanged();
}

void ChartWorkspace::setGridVisible(bool on) {
    if (on == m_gridVisible) return;
    m_gridVisible = on;
    emit sessionStateChanged();
}

// --- alert lines ----------------------------------------------------------------------------

QList<double> ChartWorkspace::alertPrices(const QString& market) const {
    // A missing key at any level turns into an empty object or array, so a market without alerts
    // gives an empty list.
    const QJsonValue stored = uiPreferences(m_ctx)
                                  .get()
                                  .value(u"chart"_s)
                                  .toObject()
                                  .value(u"alertPrices"_s)
                                  .toObject()
                                  .value(market);
    QList<double> out;
    // Filters stored data as well as new input: [100, "x", -5, 0] is read as 100 alone.
    for (const QJsonValue& v : stored.toArray())
        if (v.isDouble() && v.toDouble() > 0) out.append(v.toDouble());
    return out;
}

void ChartWorkspace::setAlertPrices(const QString& market, const QList<double>& prices) {
    if (market.isEmpty()) return;
    QJsonArray arr;
    // Zero, negative and NaN prices all fail this test and are dropped. If none remain, an empty
    // array is written for the market, which alertPrices() reads back as no lines.
    for (double p : prices)
        if (p > 0) arr.append(p);
    uiPreferences(m_ctx).patch({{u"chart"_s, QJsonObject{{u"alertPrices"_s, QJsonObject{{market, arr}}}}}});
    emit sessionStateChanged();
}

} // namespace kx
