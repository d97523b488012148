/*
 * Keeps a set of overlay widgets lined up with one chart and feeds them its data. Notices from the
 * chart, the plotter and the event filter take one of two ways: a full layout, gathered through a
 * zero-interval timer, or a direct update of the moving layers or the legend values. The full
 * layout also rebuilds legendPlots_, which the value updates read to pick their numbers. Dragging
 * the ratio handle and toggling candle-only mode change the chart itself, while legend actions
 * only leave as signals.
 */
#include "desktop/chart/chrome/ChartChrome.h"

#include "core/indicators/IndicatorRegistry.h"
#include "desktop/chart/chrome/CandlePaneControls.h"
#include "desktop/chart/chrome/LegendRules.h"
#include "desktop/chart/chrome/Loupe.h"
#include "desktop/chart/chrome/PaneLegendLayer.h"
#include "desktop/chart/chrome/PaneSeparatorLayer.h"
#include "desktop/chart/chrome/RatioHandle.h"
#include "desktop/chart/chrome/SignalLabelLayer.h"
#include "desktop/chart/chrome/TimeBandLayer.h"
#include "desktop/chart/plotting/IndicatorPlotter.h"

#include <QEvent>
#include <QWidget>

namespace kx {

using namespace chrome;

namespace {
constexpr int kRatioHandleHeight = 7;
// Leaving candle-only mode: the panes and viewport are put back again after the chart had
// time to settle (about two frames, then 200, 500 and 1000 ms).
constexpr int kRestoreDelaysMs[] = {32, 200, 500, 1000};
} // namespace

// Creates only the layers the options ask for, so a null layer pointer is a normal state in the
// methods below. The candle controls are made regardless and are hidden through their state
// instead.
ChartChrome::ChartChrome(ChartManager* chart, IndicatorPlotter* plotter, QWidget* host,
                         ChartChromeOptions options)
    : QObject(host)
    , chart_(chart)
    , plotter_(plotter)
    , host_(host)
    , opts_(options) {
    if (opts_.separators) separators_ = new PaneSeparatorLayer(host);
    if (opts_.timeBand) timeBand_ = new TimeBandLayer(host);
    if (opts_.signalLabels) signals_ = new SignalLabelLayer(host);
    if (opts_.legends) {
        legends_ = new PaneLegendLayer(host);
        connect(legends_, &PaneLegendLayer::mergeRequested, this, &ChartChrome::mergeRequested);
        connect(legends_, &PaneLegendLayer::reorderRequested, this, &ChartChrome::reorderRequested);
        connect(legends_, &PaneLegendLayer::settingsRequested, this, &ChartChrome::settingsRequested);
    }
    if (opts_.ratioHandle) {
        ratio_ = new RatioHandle(host);
        ratio_->hide();
        // The chart follows the handle during the drag, but ratioChanged goes out once, at the
        // end, so a listener does not get each intermediate step.
        connect(ratio_, &RatioHandle::dragged, this, [this](double c, double a) { applyRatio(c, a); });
        connect(ratio_, &RatioHandle::dragFinished, this, [this](double c, double a) {
            applyRatio(c, a);
            emit ratioChanged(c, a);
        });
    }
    controls_ = new CandlePaneControls(host);
    connect(controls_, &CandlePaneControls::toggleClicked, this, [this] { setCandleOnly(!isCandleOnly()); });
    connect(controls_, &CandlePaneControls::focusExitClicked, this, &ChartChrome::focusModeExitRequested);

    // A single shot with no delay fires when control is back in the event loop, so a burst of
    // notices ends in one layout.
    layoutTimer_.setSingleShot(true);
    layoutTimer_.setInterval(0);
    connect(&layoutTimer_, &QTimer::timeout, this, &ChartChrome::layoutNow);

    if (chart_) {
        connect(chart_, &ChartManager::paneLayoutChanged, this, &ChartChrome::scheduleLayout);
        connect(chart_, &ChartManager::paneSeparatorOptionsChanged, this, &ChartChrome::scheduleLayout);
        connect(chart_, &ChartManager::visibleLogicalRangeChanged, this, &ChartChrome::refreshMoving);
        connect(chart_, &ChartManager::viewportChanged, this, &ChartChrome::refreshMoving);
        connect(chart_, &ChartManager::tradeSignalLabelsChanged, this, &ChartChrome::refreshMoving);
        connect(chart_, &ChartManager::crosshairMoved, this, &ChartChrome::updateLegendValues);
        if (chart_->widget()) chart_->widget()->installEventFilter(this);
    }
    if (plotter_) {
        connect(plotter_, &IndicatorPlotter::indicatorApplied, this, &ChartChrome::scheduleLayout);
        connect(plotter_, &IndicatorPlotter::settled, this, &ChartChrome::scheduleLayout);
        // While the crosshair is on the chart the legends show the values under it, and a live
        // update must not replace them. Otherwise the empty event makes updateLegendValues take
        // the latest values.
        connect(plotter_, &IndicatorPlotter::liveRefreshApplied, this, [this] {
            if (!crosshairInside_) updateLegendValues({});
        });
    }
    if (host_) host_->installEventFilter(this);
    // Children added to a host that is already shown stay hidden until told otherwise.
    for (QWidget* w : std::initializer_list<QWidget*>{separators_, timeBand_, signals_})
        if (w) w->show();
    // The first layout runs directly, so the overlays have their places before the constructor
    // returns.
    layoutNow();
}

// The overlays belong to the host's widget tree and not to the chrome, so they would stay behind
// if the chrome were deleted alone. Those the host has already destroyed read as null here, and
// deleting null does nothing.
ChartChrome::~ChartChrome() {
    delete legends_.data();
    for (QWidget* w :
         std::initializer_list<QWidget*>{separators_, timeBand_, signals_, ratio_, controls_, loupe_})
        delete w;
}

chrome::Loupe* ChartChrome::loupe() const {
    return loupe_;
}
chrome::PaneSeparatorLayer* ChartChrome::separatorLayer() const {
    return separators_;
}
chrome::PaneLegendLayer* ChartChrome::legendLayer() const {
    return legends_;
}
chrome::RatioHandle* ChartChrome::ratioHandle() const {
    return ratio_;
}
chrome::CandlePaneControls* ChartChrome::candleControls() const {
    return controls_;
}
chrome::TimeBandLayer* ChartChrome::timeBandLayer() const {
    return timeBand_;
}
chrome::SignalLabelLayer* ChartChrome::signalLabelLayer() const {
    return signals_;
}

void ChartChrome::refresh() {
    // Drops a pending layout, which would only repeat the one done now.
    layoutTimer_.stop();
    layoutNow();
}

void ChartChrome::scheduleLayout() {
    // A running timer is not restarted, so a steady stream of notices cannot keep pushing the
    // layout back.
    if (!layoutTimer_.isActive()) layoutTimer_.start();
}

// Only watches: the base class returns false, so each event goes on to its widget.
bool ChartChrome::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (chart_ && watched == chart_->widget()) {
        // The signal layer waits for the first paint with a main series. The filter runs before
        // the widget handles that paint, so the refresh is posted to come after it.
        if (type == QEvent::Paint && !painted_ && chart_->hasMainSeries()) {
            painted_ = true;
            QTimer::singleShot(0, this, &ChartChrome::refreshMoving);
        }
        // The chart tells nobody of a theme change, but it repaints: the overlays take the
        // new colours then.
        if (type == QEvent::Paint && chart_->theme().name != layoutTheme_) scheduleLayout();
        if (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show) scheduleLayout();
    } else if (watched == host_ && type == QEvent::Resize) {
        scheduleLayout();
    }
    return QObject::eventFilter(watched, event);
}

// The chart's rectangle in host coordinates, empty when either widget is gone. mapTo needs an
// ancestor as its target, so any other arrangement goes through global coordinates.
QRect ChartChrome::chartRectInHost() const {
    if (!chart_ || !host_ || !chart_->widget()) return {};
    QWidget* w = chart_->widget();
    const QPoint origin = host_->isAncestorOf(w) ? w->mapTo(host_.data(), QPoint(0, 0))
                                                 : host_->mapFromGlobal(w->mapToGlobal(QPoint(0, 0)));
    return QRect(origin, w->size());
}

// Raises from back to front: each call puts its widget above those raised before it, so the order
// of the calls is the stacking order.
void ChartChrome::raiseOverlays() {
    for (QWidget* w : std::initializer_list<QWidget*>{separators_, timeBand_})
        if (w) w->raise();
    if (legends_) legends_->raise();
    if (ratio_) ratio_->raise();
    if (controls_) controls_->raise();
    // Signal texts may cross the buttons; the layer lets clicks through to them.
    if (signals_) signals_->raise();
    if (loupe_) loupe_->raise();
}

// Pane positions come in chart coordinates. The layers that cover the whole chart take them
// unchanged, while the legends, the handle and the buttons sit in the host and need the origin of
// cr added.
void ChartChrome::layoutNow() {
    if (!chart_ || !host_) return;
    const QRect cr = chartRectInHost();
    const ChartTheme& theme = chart_->theme();
    // Remembered for the paint check in eventFilter; without it, paints under a new theme would go
    // on asking for layouts.
    layoutTheme_ = theme.name;
    const auto panes = chart_->getPaneLayouts();
    // Until pane 0 has a geometry, the whole chart area stands in for its plot.
    const auto* g0 = chart_->model().paneGeometry(0);
    const QRectF plot0 = g0 ? g0->plot : QRectF(0, 0, cr.width(), cr.height());

    if (separators_) {
        separators_->setGeometry(cr);
        separators_->setLines(
            paneSeparatorLines(panes, chart_->firstIndicatorPane(), chart_->paneSeparatorOptions()));
    }
    for (QWidget* w : std::initializer_list<QWidget*>{timeBand_, signals_})
        if (w) w->setGeometry(cr);
    refreshMoving();

    const auto sub = chart_->getIndicatorSubPaneLayouts();
    const bool candleOnly = chart_->isCandleOnlyLayout();
    // Paused legends keep their panes as well as their texts; setLegendsPaused schedules the
    // layout missed here.
    if (legends_ && !legendsPaused_) layoutLegends(cr, sub);

    if (ratio_) {
        // The handle needs both areas on screen. The two empty checks also cover the front() calls
        // below.
        const bool show = !sub.empty() && !candleOnly && !chart_->isIndicatorOnlyLayout() && !panes.empty();
        if (show) {
            // Takes the lowest edge of all panes, so the drag area does not depend on which pane
            // is listed last.
            double bottom = 0;
            for (const auto& p : panes)
                bottom = std::max(bottom, p.top + p.height);
            const double boundary = sub.front().top;
            ratio_->setArea(cr.top() + panes.front().top, cr.top() + bottom);
            ratio_->setColor(theme.crosshair);
            // Centres the 7 px handle on the boundary: with the chart at the host's top and a
            // boundary at 200, the top is 200 - 3 - 1 = 196 and the handle covers rows 196 to 202.
            ratio_->setGeometry(cr.left() + int(plot0.left()),
                                cr.top() + int(boundary) - kRatioHandleHeight / 2 - 1, int(plot0.width()),
                                kRatioHandleHeight);
        }
        ratio_->setVisible(show);
    }

    if (!controls_) return raiseOverlays();
    // In candle-only mode the list of sub-panes may be empty, so the mode itself keeps the toggle
    // on offer; otherwise there would be no button to leave it. The lock overrides this, and the
    // focus exit depends on neither.
    const bool hasIndicatorPanes = chart_->getIndicatorCount() > 0 && (!sub.empty() || candleOnly);
    controls_->setState(opts_.candleControls && !opts_.candleOnlyLocked && (hasIndicatorPanes || candleOnly),
                        candleOnly, focusMode_);
    // Comes after setState, which may change the width that the right alignment subtracts. The row
    // ends 8 px left of the plot's right edge.
    if (g0)
        controls_->move(cr.left() + int(plot0.right()) - controls_->width() - 8,
                        cr.top() + int(g0->rect.top()) + 6);
    raiseOverlays();
}

// Runs on each viewport notice, so it leaves out legends, handle and buttons, whose places depend
// on the pane layout alone.
void ChartChrome::refreshMoving() {
    if (!chart_) return;
    const ChartTheme& theme = chart_->theme();
    if (timeBand_)
        timeBand_->setBand(chart_->getCandlePaneTimeAxisBand(), chart_->getCandlePaneTimeAxisOverlay(),
                           theme.text, theme.background);
    if (signals_) {
        if (painted_)
            signals_->refresh(*chart_);
        else
            signals_->update();
    }
}

// Builds one legend per sub-pane that has members: filter the indicators, put the host first, make
// a row for each, then fill in the values. Relies on layoutNow having checked chart_ and legends_.
void ChartChrome::layoutLegends(const QRect& cr, const std::vector<PaneLayout>& sub) {
    std::vector<PaneLegendLayer::Pane> out;
    // Emptied even without a plotter, so no indicator that has gone keeps its indices.
    legendPlots_.clear();
    if (plotter_) {
        // members holds pointers into this local copy, so it has to stay alive and unchanged until
        // the rows are built.
        const auto infos = plotter_->getIndicatorPaneInfo();
        for (const auto& l : sub) {
            std::vector<const IndicatorPaneInfo*> members;
            for (const auto& info : infos) {
                const IndicatorEntry* entry = chart_->indicatorEntry(info.id);
                const auto* def = indicators::getIndicatorDef(info.type);
                if (info.paneIndex != l.paneIndex || !entry || entry->overlay || info.config.isHidden() ||
                    (def && def->returnsMarkers))
                    continue;
                members.push_back(&info);
            }
            if (members.empty()) continue;
            // The pane's host (no link to another member) leads.
            auto isLinked = [&](const IndicatorPaneInfo* m) {
                const QString target = m->config.mergedWith.value_or(QString());
                return std::any_of(members.begin(), members.end(),
                                   [&](const IndicatorPaneInfo* o) { return o != m && o->id == target; });
            };
            // A link to an indicator outside this pane does not count. With A merged into B and
            // the order A, B, C, the result is B, C, A, and B gives the hostId for all three rows.
            std::stable_partition(members.begin(), members.end(), [&](auto* m) { return !isLinked(m); });
            PaneLegendLayer::Pane pane;
            pane.pane = {members.front()->id, cr.top() + l.top, l.height};
            const auto* g = chart_->model().paneGeometry(l.paneIndex);
            const QRectF plot = g ? g->plot : QRectF(0, l.top, cr.width(), l.height);
            // The width runs from the chart's left edge to the right edge of the plot, as
            // plot.right() is counted from the chart's left.
            pane.rect = QRect(cr.left(), cr.top() + int(l.top), int(plot.right()), int(l.height));
            pane.anchor = QPoint(cr.left() + int(plot.left()) + 6, cr.top() + int(l.top) + 4);
            for (const auto* m : members) {
                LegendRowData d;
                d.id = m->id;
                d.hostId = pane.pane.hostId;
                d.label = paneLegendLabel(m->config);
                // Not null: the filter above dropped indicators without an entry.
                const IndicatorEntry* entry = chart_->indicatorEntry(m->id);
                QStringList order = entry->plotOrder;
                if (order.isEmpty() && m->config.plots)
                    for (const auto& p : *m->config.plots)
                        order << p.id;
                // Holds positions in the full plot order, not a running count, because
                // updateLegendValues uses them as indices into the indicator's values. With plots
                // a, b, c and b hidden it is {0, 2}. d.colors grows in step, so colours and texts
                // pair up by position.
                std::vector<int> shown;
                for (int i = 0; i < order.size(); ++i) {
                    if (!m->config.isPlotVisible(order[i])) continue;
                    const bool drawn =
                        std::any_of(entry->series.begin(), entry->series.end(),
                                    [&](const IndicatorSeriesRef& s) { return s.plotId == order[i]; });
                    if (!drawn) continue;
                    // Colours are stored by position in the configured plots, which may differ
                    // from the order used here, so the position is found by id. Plots without a
                    // match are grey.
                    int colorIndex = -1;
                    if (m->config.plots)
                        for (int k = 0; k < m->config.plots->size(); ++k)
                            if (m->config.plots->at(k).id == order[i]) colorIndex = k;
                    d.colors.push_back(colorIndex >= 0 && colorIndex < m->plotColors.size()
                                           ? QColor(m->plotColors[colorIndex])
                                           : QColor(0x88, 0x88, 0x88));
                    shown.push_back(i);
                }
                legendPlots_.insert(m->id, shown);
                pane.rows.push_back(std::move(d));
            }
            out.push_back(std::move(pane));
        }
    }
    legends_->setPanes(std::move(out), chart_->theme().text, chart_->theme().background);
    // The new rows need texts at once. lastCrosshair_ is an empty event when the pointer is away,
    // which leads to the latest values.
    updateLegendValues(lastCrosshair_);
}

// Collects the values shown while no crosshair is on the chart. Each series gives the first column
// at its own last index, so the values need not belong to the same bar; a series with no last
// index is left out.
chart::ChartPointerEvent ChartChrome::latestValuesEvent() const {
    chart::ChartPointerEvent e;
    if (!chart_) return e;
    for (const auto& entry : chart_->indicatorEntries())
        for (const auto& s : entry.series)
            if (const auto* series = chart_->model().series(s.series); series && series->last >= 0)
                e.values.push_back({s.series, series->col[0][std::size_t(series->last)]});
    return e;
}

void ChartChrome::updateLegendValues(const chart::ChartPointerEvent& e) {
    // The crosshair state is stored before the early return, so legends that were paused resume
    // with the current position.
    crosshairInside_ = e.inside && e.time.has_value();
    lastCrosshair_ = crosshairInside_ ? e : chart::ChartPointerEvent{};
    if (!legends_ || legendsPaused_ || !chart_) return;
    const auto values = chart_->getIndicatorValuesByIdFromParams(crosshairInside_ ? e : latestValuesEvent());
    QHash<QString, std::vector<QString>> texts;
    for (auto it = legendPlots_.cbegin(); it != legendPlots_.cend(); ++it) {
        const auto v = values.find(it.key());
        std::vector<QString> row;
        // An indicator without values, or an index past their end, gives an empty text, which
        // keeps the row as long as its colours.
        for (int i : it.value())
            row.push_back(v != values.end() && i < int(v->size()) ? formatLegendValue((*v)[std::size_t(i)])
                                                                  : QString());
        texts.insert(it.key(), std::move(row));
    }
    legends_->setValues(texts);
}

void ChartChrome::setLegendsPaused(bool paused) {
    if (legendsPaused_ == paused) return;
    legendsPaused_ = paused;
    if (!paused) scheduleLayout();
}

void ChartChrome::setLegendsVisible(bool visible) {
    if (legends_) legends_->setVisible(visible);
}

// ---------------------------------------------------------------- ratio

void ChartChrome::applyRatio(double candle, double aux) {
    userRatio_ = std::make_pair(candle, aux);
    if (chart_) chart_->setPaneAreaRatio(candle, aux);
}

// An unchanged ratio returns early and so keeps what the user dragged. With the host at 3:1 and a
// drag to 2:1, passing 3:1 again leaves 2:1 in force, while passing 1:1 drops the drag and applies
// 1:1.
void ChartChrome::setHostRatio(std::optional<std::pair<double, double>> ratio) {
    if (ratio == hostRatio_) return;
    hostRatio_ = ratio;
    userRatio_.reset();
    if (!chart_) return;
    if (ratio)
        chart_->setPaneAreaRatio(ratio->first, ratio->second);
    else
        chart_->setPaneAreaRatio(0, 0);
}

std::optional<std::pair<double, double>> ChartChrome::effectiveRatio() const {
    return userRatio_ ? userRatio_ : hostRatio_;
}

// ---------------------------------------------------------------- candle-only and focus

bool ChartChrome::isCandleOnly() const {
    return chart_ && chart_->isCandleOnlyLayout();
}

void ChartChrome::setCandleOnly(bool on) {
    if (!chart_ || on == isCandleOnly()) return;
    if (on) {
        // Restores still pending from an earlier leave belong to the other mode, so they are
        // stopped before the layout changes.
        for (QTimer* t : restoreTimers_)
            t->stop();
        chart_->applyCandleOnlyLayout();
    } else {
        // Read before the panes come back, since this is the viewport the timers apply again.
        const auto range = chart_->getVisibleLogicalRange();
        chart_->restoreFromCandleFullscreen();
        restoreAfterCandleOnly(range);
    }
    scheduleLayout();
    emit candleOnlyChanged(on);
}

void ChartChrome::restoreAfterCandleOnly(std::optional<chart::LogicalRange> range) {
    // The timers are made on the first leave and reused; a later leave restarts them with its own
    // range.
    if (restoreTimers_.empty())
        for (int ms : kRestoreDelaysMs) {
            auto* t = new QTimer(this);
            t->setSingleShot(true);
            t->setInterval(ms);
            restoreTimers_.push_back(t);
        }
    for (QTimer* t : restoreTimers_) {
        t->stop();
        // Without this, each leave would add one more handler to the timer, and the old ones would
        // apply outdated ranges.
        t->disconnect(this);
        connect(t, &QTimer::timeout, this, [this, range] {
            // Checked when the timer fires, as the chart may be gone or back in candle-only mode
            // by then.
            if (!chart_ || chart_->isCandleOnlyLayout()) return;
            chart_->resetPaneHeights();
            if (range) chart_->applyVisibleLogicalRange(*range);
        });
        t->start();
    }
}

// Takes the toggle away at the next layout but neither leaves the mode nor stops setCandleOnly,
// which does not look at the lock.
void ChartChrome::setCandleOnlyLocked(bool locked) {
    opts_.candleOnlyLocked = locked;
    scheduleLayout();
}

void ChartChrome::setFocusMode(bool on) {
    focusMode_ = on;
    scheduleLayout();
}

// ---------------------------------------------------------------- loupe

void ChartChrome::showLoupe() {
    if (!chart_ || !host_) return;
    QWidget* window = host_->window();
    // Made on first use and placed once, over the middle of the chart in window coordinates.
    // Hiding keeps the widget, so later calls do not place it again.
    if (!loupe_) {
        loupe_ = new Loupe(chart_->widget(), window);
        connect(loupe_, &Loupe::closed, this, [this] { emit loupeVisibleChanged(false); });
        const QRect cr = chartRectInHost();
        const QPoint centre = window == host_ ? cr.center() : host_->mapTo(window, cr.center());
        loupe_->move(centre - QPoint(loupe_->width() / 2, loupe_->height() / 2));
    }
    const bool was = loupe_->isVisible();
    loupe_->show();
    loupe_->raise();
    // Sent only when the loupe was not visible before, so repeated calls stay silent.
    if (!was) emit loupeVisibleChanged(true);
}

void ChartChrome::hideLoupe() {
    if (!loupe_ || !loupe_->isVisible()) return;
    loupe_->hide();
    emit loupeVisibleChanged(false);
}

bool ChartChrome::isLoupeVisible() const {
    return loupe_ && loupe_->isVisible();
}

bool ChartChrome::isInteractiveAt(QPoint hostPos) const {
    if (legends_ && legends_->contains(hostPos)) return true;
    if (ratio_ && ratio_->isVisible() && ratio_->geometry().contains(hostPos)) return true;
    if (controls_ && controls_->isVisible() && controls_->geometry().contains(hostPos)) return true;
    if (loupe_ && loupe_->isVisible() && host_) {
        // The loupe's geometry is relative to its parent, which need not be the host, so the point
        // is converted first.
        const QPoint inParent = loupe_->parentWidget() == host_.data()
                                    ? hostPos
                                    : loupe_->parentWidget()->mapFromGlobal(host_->mapToGlobal(hostPos));
        if (loupe_->geometry().contains(inParent)) return true;
    }
    return false;
}

} // namespace kx
