// IndicatorPlotter: which pane each indicator lives in, and tidying panes after changes.
#include "desktop/chart/plotting/IndicatorPlotter.h"
#include "desktop/chart/plotting/PaneRules.h"
#include "desktop/chart/plotting/PlotLooks.h"

#include <cmath>

namespace kx {

using namespace chart;
using namespace plotting;
using namespace Qt::StringLiterals;

// The lookup keeps two cases apart for paneHostOf: nullopt means no such indicator is on the
// chart, an empty string means it exists but is not merged into another one.
QString IndicatorPlotter::paneHost(const QString& id) const {
    return paneHostOf(id, [this](const QString& x) -> std::optional<QString> {
        const Entry* e = entry(x);
        if (!e) return std::nullopt;
        return e->config.mergedWith.value_or(QString());
    });
}

bool IndicatorPlotter::paneHoldsIndicator(int pane) const {
    const auto& m = chart_->model();
    for (const auto& e : entries_)
        for (const auto& s : e.series)
            if (m.seriesPane(s.series) == pane) return true;
    return false;
}

// Takes the first pane from firstIndicatorPane() on that holds no indicator series. When all are
// held the result is paneCount(), one past the last pane: with the first at 1, three panes and
// both 1 and 2 held, it returns 3.
int IndicatorPlotter::nextFreePane() const {
    int p = chart_->firstIndicatorPane();
    while (p < chart_->model().paneCount() && paneHoldsIndicator(p))
        ++p;
    return p;
}

// The model decides where a series sits; Entry::pane is a copy that goes stale after a move or a
// pane removal. An ordinary entry without series keeps its old number.
void IndicatorPlotter::readBackPanes() {
    const auto& m = chart_->model();
    for (auto& e : entries_) {
        if (e.overlay || e.markerType) {
            e.pane = 0;
        } else if (!e.series.empty()) {
            e.pane = m.seriesPane(e.series.front().series);
        }
    }
}

void IndicatorPlotter::removeEmptyIndicatorPanes() {
    auto& m = chart_->model();
    // Goes from the last pane down, so a removal cannot shift the index of a pane still to be
    // checked.
    for (int p = m.paneCount() - 1; p >= chart_->firstIndicatorPane(); --p)
        if (m.paneSeries(p).empty()) m.removePane(p);
}

void IndicatorPlotter::applyObvScale(const Entry& e) {
    if (e.series.empty()) return;
    auto& m = chart_->model();
    const QString scaleId = u"obv-"_s + e.config.id;
    PriceScaleOptions so;
    so.visible = true;
    so.marginTop = 0.12;
    so.marginBottom = 0.12;
    // The options are set for the pane that holds the first series at this moment, so the series
    // must already be in place.
    m.setPriceScaleOptions(m.seriesPane(e.series.front().series), scaleId, so);
    std::vector<SeriesId> ids;
    for (const auto& s : e.series)
        ids.push_back(s.series);
    // The provider runs long after this function returns, so it copies the ids and looks each
    // series up again on every call; an id that no longer resolves is skipped.
    const ChartModel* model = &m;
    // Both lines scale to their joint extremes with some air, so nothing else in the pane
    // can flatten them.
    auto provider =
        [model, ids](LogicalRange visible,
                     const std::function<std::optional<PriceRange>()>& base) -> std::optional<PriceRange> {
        PriceRange r;
        // Rounded outwards so bars cut by the edge count too: 10.4 to 20.2 covers bars 10 to 21.
        const int i0 = int(std::floor(visible.from)), i1 = int(std::ceil(visible.to));
        for (SeriesId id : ids)
            if (const Series* s = model->series(id)) r.merge(s->rangeOver(i0, i1));
        if (const auto own = base()) r.merge(*own);
        if (!r.valid()) return std::nullopt;
        return obvPaddedRange(r);
    };
    for (SeriesId id : ids)
        m.setSeriesAutoscaleProvider(id, provider);
}

// The order matters: empty panes go first and numbers are read back, because the collision check
// compares Entry::pane.
void IndicatorPlotter::finishPaneLayout() {
    if (!chart_) return;
    auto& m = chart_->model();
    const int first = chart_->firstIndicatorPane();
    removeEmptyIndicatorPanes();
    readBackPanes();
    const bool anyPane = std::any_of(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return !e.overlay && !e.markerType && !e.series.empty() && e.pane >= first;
    });
    if (anyPane) {
        // Two unrelated indicators sharing a pane: all but the first host move out.
        std::vector<PaneOccupant> occupants;
        for (const auto& e : entries_)
            if (!e.overlay && !e.markerType && !e.series.empty())
                occupants.push_back({e.config.id, paneHost(e.config.id), e.pane});
        for (const auto& group : splitCollisions(occupants)) {
            // Read anew for each group, so a pane opened for the previous group is counted and two
            // groups do not land together.
            const int fresh = m.paneCount();
            for (const auto& id : group)
                if (const Entry* e = entry(id))
                    for (const auto& s : e->series)
                        m.moveSeriesToPane(s.series, fresh);
        }
        // One indicator's series all in one pane: the deepest of them.
        for (auto& e : entries_) {
            if (e.overlay || e.markerType || e.series.size() < 2) continue;
            // Starting at `first` keeps the target out of the panes above the indicators. Series
            // in panes 1 and 3 all go to 3.
            int deepest = first;
            for (const auto& s : e.series)
                deepest = std::max(deepest, m.seriesPane(s.series));
            bool moved = false;
            for (const auto& s : e.series)
                if (m.seriesPane(s.series) != deepest) {
                    m.moveSeriesToPane(s.series, deepest);
                    moved = true;
                }
            if (moved && e.config.type == "OBV"_L1) applyObvScale(e);
        }
        // The moves may have emptied panes, and removing those renumbers the rest, so the numbers
        // are read back before applyStyle runs.
        removeEmptyIndicatorPanes();
        readBackPanes();
        // Number formats and labels follow the pane.
        for (auto& e : entries_)
            applyStyle(e);
    }
    for (const auto& e : entries_)
        registerEntry(e);
    chart_->resetPaneHeights();
}

} // namespace kx
