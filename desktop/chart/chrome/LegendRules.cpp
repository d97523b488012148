/*
 * Holds the rules of the pane legends as functions without widgets or kept state: the label of an
 * indicator, the text of a value and the meaning of a pane drop. ChartChrome uses the first two
 * when it builds rows and refreshes values. The drop rule works only on the pane positions it is
 * given and returns a decision without carrying it out.
 */
#include "desktop/chart/chrome/LegendRules.h"

#include "core/indicators/IndicatorLabels.h"
#include "core/indicators/IndicatorRegistry.h"
#include "desktop/indicators/SettingsLayout.h"

#include <QLocale>
#include <cmath>

using namespace Qt::StringLiterals;

namespace kx::chrome {

using namespace kx::indicators;

QString paneLegendLabel(const IndicatorConfig& config) {
    const IndicatorDef* def = getIndicatorDef(config.type);
    // An unknown type has no defaults to combine with, so its own parameters are used alone.
    const QJsonObject params = def ? overlayParams(def->defaultParamsObject(), config.params) : config.params;
    const QString title = getIndicatorChartTitle(config.type);
    if (config.type == u"BollingerBands"_s) return formatBbLegendLabel(params);
    if (config.type == u"SMA"_s) {
        QStringList shown;
        for (int i = 0; i < 11; ++i) {
            const QString plotId = u"plot"_s + QString::number(i);
            const bool visible = config.plotVisibility && config.plotVisibility->contains(plotId)
                                     ? config.plotVisibility->value(plotId)
                                     : smaDefaultVisible(i);
            if (visible) shown << formatSmaMaDisplayLabel(params, i);
        }
        // With every average hidden, the title keeps the legend from being blank.
        return shown.isEmpty() ? title : shown.join(u" · "_s);
    }
    const int plotCount = config.plots ? int(config.plots->size()) : (def ? int(def->plots.size()) : 0);
    // Plot parameters come first, then global ones, each key once. The order matters, as only the
    // first three numbers reach the label: values 12, 26, a text, 9 and 5 give "12, 26, 9".
    QStringList keys;
    for (int i = 0; i < plotCount; ++i)
        for (const auto& k : getPlotParamKeys(config.type, i, params, plotCount))
            if (!keys.contains(k)) keys << k;
    for (const auto& k : getGlobalParamKeys(config.type, params, plotCount))
        if (!keys.contains(k)) keys << k;
    QStringList numbers;
    for (const auto& k : keys) {
        if (numbers.size() == 3) break;
        if (!params.value(k).isDouble()) continue;
        const double v = params.value(k).toDouble();
        if (std::isfinite(v)) numbers << formatParamNumber(v);
    }
    return numbers.isEmpty() ? title : title + u' ' + numbers.join(u", "_s);
}

// From 1000 up, one decimal with grouping, dropped when it is zero: 12345.67 gives "12,345.7" and
// 2000.04 gives "2,000". The limit is tested before rounding, so 999.996 gives "1000.00".
// Non-finite values give an empty text.
QString formatLegendValue(double v) {
    if (!std::isfinite(v)) return {};
    if (std::abs(v) >= 1000) {
        static const QLocale korean(QLocale::Korean, QLocale::SouthKorea);
        const double rounded = std::round(v * 10) / 10;
        const bool whole = rounded == std::floor(rounded);
        return korean.toString(rounded, 'f', whole ? 0 : 1);
    }
    return QString::number(v, 'f', 2);
}

// Expects panes from top to bottom. With A, B, C of height 100 from 0 and A dragged, 150 merges
// into B, 190 moves A before C, and 110 changes nothing.
PaneDrop decidePaneDrop(const std::vector<LegendPane>& panes, const QString& fromHostId, double pointerY) {
    int from = -1;
    for (std::size_t i = 0; i < panes.size(); ++i)
        if (panes[i].hostId == fromHostId) from = int(i);
    for (const auto& p : panes) {
        if (p.hostId == fromHostId || pointerY < p.top || pointerY >= p.top + p.height) continue;
        // The height is positive here, since no pointer position lies within a pane of zero
        // height.
        const double rel = (pointerY - p.top) / p.height;
        if (rel >= 0.28 && rel <= 0.72) return {PaneDrop::Kind::Merge, p.hostId};
    }
    // Finds the first pane whose centre is below the pointer; if there is none, the empty id
    // returned at the end means the end of the list.
    int before = int(panes.size());
    for (std::size_t i = 0; i < panes.size(); ++i)
        if (panes[i].top + panes[i].height / 2 > pointerY) {
            before = int(i);
            break;
        }
    // Before itself or before the pane right after it: the order stays as it is.
    if (from >= 0 && (before == from || before == from + 1)) return {};
    return {PaneDrop::Kind::Reorder,
            before < int(panes.size()) ? panes[std::size_t(before)].hostId : QString()};
}

} // namespace kx::chrome
