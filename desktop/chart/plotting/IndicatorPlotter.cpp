/*
 * Computes indicator plots on worker threads and applies them to the chart on the GUI thread in
 * the order they were requested. Requests share a snapshot of the bars and wait in a queue; pump()
 * applies finished results from its head within a time budget, and a batch runs its common layout
 * step after its last request. Live ticks take a second path: refreshLastPoints() sends the
 * changed tail of the bars to a worker, and applyLivePatches() writes the points that come back.
 * The chart's data generation guards both paths: an outdated request is computed again, an
 * outdated refresh is discarded.
 */
#include "desktop/chart/plotting/IndicatorPlotter.h"

#include "core/indicators/IndicatorNormalize.h"
#include "core/indicators/IndicatorRegistry.h"
#include "core/util/Log.h"
#include "desktop/chart/plotting/PaneRules.h"

#include <QElapsedTimer>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <ctime>

namespace kx {

using namespace chart;
using namespace indicators;
using namespace plotting;
using namespace Qt::StringLiterals;

namespace {
// One pump step applies requests until this much GUI time is spent, then yields to the
// event loop so painting and input go on between indicators.
constexpr qint64 kApplyBudgetNs = 4'000'000;

// CPU time of the calling thread alone, so time spent preempted or waiting shows up as the
// difference from wall time. 2 s and 500000 ns give 2000.5 ms.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}
} // namespace

// A missing calculator or pool falls back to the shared default. The refresher is held by shared
// pointer because a running worker keeps its own reference and may outlast this object.
IndicatorPlotter::IndicatorPlotter(ChartManager* chart, IndicatorPlotterOptions options)
    : QObject(nullptr)
    , chart_(chart)
    , opts_(std::move(options))
    , calculator_(opts_.calculator ? opts_.calculator : defaultIndicatorCalculator())
    , pool_(opts_.pool ? opts_.pool : QThreadPool::globalInstance())
    , refresher_(std::make_shared<LiveRefresher>()) {
    if (!chart_) return;
    chart_->setIndicatorHooks(this);
    connect(chart_, &ChartManager::priceLabelSwitchesChanged, this, [this] {
        for (auto& e : entries_)
            applyStyle(e);
    });
}

IndicatorPlotter::~IndicatorPlotter() {
    if (!chart_) return;
    // The hooks are cleared first, so nothing the chart does in the next call is routed to an
    // object under destruction.
    chart_->setIndicatorHooks(nullptr);
    // A refresh still running elsewhere reports to nobody now; let the chart start others.
    chart_->indicatorRefreshFinished();
}

// Nothing is recomputed here. Calculations already started keep the context they were given; the
// new one applies to those started later.
void IndicatorPlotter::setChartContext(const QString& market, const QString& timeframe) {
    opts_.market = market;
    opts_.timeframe = timeframe;
}

IndicatorChartContext IndicatorPlotter::context() const {
    return IndicatorChartContext{opts_.market, opts_.timeframe, opts_.referenceCandles};
}

// ---------------------------------------------------------------- requests

std::shared_ptr<const BarList> IndicatorPlotter::snapshot() {
    // Requests made together share one copy of the bars; a tick or new data makes a new one.
    const BarList& bars = chart_->rawBars();
    // Apart from the size, only the first and last bars are compared, so a change to a bar in
    // between is noticed only through the data generation.
    const bool same =
        snapshot_ && snapshotGeneration_ == chart_->dataGeneration() && snapshot_->size() == bars.size() &&
        !bars.empty() && snapshot_->back().time == bars.back().time &&
        snapshot_->back().close == bars.back().close && snapshot_->back().high == bars.back().high &&
        snapshot_->back().low == bars.back().low && snapshot_->back().volume == bars.back().volume &&
        snapshot_->front().time == bars.front().time;
    if (!same) {
        // Workers read the old snapshot without locks because it is const, and their references
        // keep it alive after it is replaced here.
        snapshot_ = std::make_shared<const BarList>(bars);
        snapshotGeneration_ = chart_->dataGeneration();
    }
    return snapshot_;
}

// Returns 0 for an empty batch. batchStepDone() ignores that number, so requests carrying it
// belong to no batch and no finishing layout runs for them.
int IndicatorPlotter::newBatch(BatchFinish finish, int size) {
    if (size <= 0) return 0;
    Batch b;
    b.id = nextBatch_++;
    b.pending = size;
    b.finish = finish;
    batches_.push_back(b);
    return b.id;
}

bool IndicatorPlotter::isRequested(const QString& id) const {
    return std::any_of(queue_.begin(), queue_.end(),
                       [&](const auto& r) { return r->kind == Kind::Add && r->config.id == id; });
}

void IndicatorPlotter::enqueue(const IndicatorConfig& config, Kind kind, int batch, bool skipLayout,
                               bool replaceExisting, const std::shared_ptr<const BarList>& bars) {
    auto r = std::make_shared<Request>();
    r->kind = kind;
    r->config = config;
    r->batch = batch;
    r->skipLayout = skipLayout;
    r->replaceExisting = replaceExisting;
    queue_.push_back(r);
    // The busy signal goes out once, for the first request, and is taken back when the queue has
    // run empty.
    if (!busy_) {
        busy_ = true;
        emit busyChanged(true);
    }
    startCompute(r, bars);
}

void IndicatorPlotter::startCompute(const std::shared_ptr<Request>& r,
                                    const std::shared_ptr<const BarList>& bars) {
    r->ready = false;
    r->result.reset();
    r->generation = chart_->dataGeneration();
    // A request can be started more than once. The new serial makes the answer of an earlier run
    // unrecognisable, so only the latest one is accepted.
    const quint64 serial = ++serial_;
    r->serial = serial;
    // For kinds other than Replace the worker also prepares column storage, which pump() hands to
    // the model, so that this work does not fall on the GUI thread.
    const bool newSeries = r->kind != Kind::Replace;
    // The job captures copies and shared pointers but not this object, so it can finish after the
    // plotter is gone.
    auto future =
        QtConcurrent::run(pool_, [config = r->config, bars, ctx = context(), calc = calculator_, newSeries] {
            auto c = std::make_shared<PlotComputation>(computePlots(config, *bars, ctx, calc));
            if (newSeries && c->ok) c->prepareColumnStorage();
            return c;
        });
    // The continuation runs in this object's thread. It holds the request weakly, so a request
    // dropped from the queue can be freed while its calculation is still running.
    future.then(this, [this, weak = std::weak_ptr<Request>(r), serial](std::shared_ptr<PlotComputation> c) {
        const auto req = weak.lock();
        if (!req || req->serial != serial) return; // dropped or started again meanwhile
        req->result = std::move(c);
        req->ready = true;
        // Only the head starts the pump. If the second request finishes first it just waits, and
        // is applied after the first in the same pass or a later one.
        if (!queue_.empty() && queue_.front() == req) schedulePump(); // one pump per turn, within its budget
    });
}

// Several calls in one turn of the event loop collapse into a single pump.
void IndicatorPlotter::schedulePump() {
    if (pumpScheduled_) return;
    pumpScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        pumpScheduled_ = false;
        pump();
    });
}

void IndicatorPlotter::pump() {
    if (!chart_) return;
    QElapsedTimer t;
    t.start();
    while (!queue_.empty()) {
        const auto head = queue_.front();
        // No new pump is needed here: the head schedules one itself when its calculation
        // completes.
        if (!head->ready) return;
        // A result from generation 7 is useless once the chart is at 8. The request keeps its
        // place at the head while it is recomputed, so the order of application does not change.
        if (head->generation != chart_->dataGeneration()) {
            // Computed for bars the chart no longer shows: once more with the current ones.
            startCompute(head, snapshot());
            return;
        }
        // Taken off the queue before it is applied, so a drop of requests triggered by the apply
        // cannot touch it; the local pointer keeps it alive.
        queue_.pop_front();
        QElapsedTimer step;
        step.start();
        const double cpu0 = threadCpuMs();
        chart_->model().donateColumnStorage(std::move(head->result->columnStorage));
        applyRequest(*head);
        // Storage that this request did not use is released before the next one brings its own.
        chart_->model().releaseSpareColumns();
        // A result holds every point of every plot (tens of megabytes for long histories);
        // returning that memory takes the GUI thread milliseconds, so a worker does it.
        pool_->start([garbage = std::move(head->result)]() mutable { garbage.reset(); });
        batchStepDone(head->batch);
        longestApplyMs_ = std::max(longestApplyMs_, double(step.nsecsElapsed()) / 1e6);
        longestApplyCpuMs_ = std::max(longestApplyCpuMs_, threadCpuMs() - cpu0);
        // The budget is checked after an apply, so at least one ready request gets through per
        // turn, however long it takes. If the next one is not ready, its completion schedules the
        // pump.
        if (!queue_.empty() && t.nsecsElapsed() >= kApplyBudgetNs) {
            if (queue_.front()->ready) schedulePump();
            return;
        }
    }
    // Repairs queued by a finishing batch enter the same queue, so settled is not emitted until
    // they are done as well.
    if (queue_.empty() && busy_) {
        busy_ = false;
        emit busyChanged(false);
        emit settled();
    }
}

void IndicatorPlotter::batchStepDone(int batch) {
    if (batch == 0) return;
    auto it = std::find_if(batches_.begin(), batches_.end(), [&](const Batch& b) { return b.id == batch; });
    // The condition also counts this request off; the code below runs for the batch's last one
    // only.
    if (it == batches_.end() || --it->pending > 0) return;
    // Copied because erasing the batch invalidates the iterator.
    const BatchFinish finish = it->finish;
    batches_.erase(it);
    if (finish == BatchFinish::None) return;
    QElapsedTimer step;
    step.start();
    const double cpu0 = threadCpuMs();
    // Repairs are queued before the layout but are applied in a later step of the pump.
    repairDualLineSeries();
    finishPaneLayout();
    if (finish == BatchFinish::LayoutAndOverlays) syncChartOverlayVisibility();
    longestApplyMs_ = std::max(longestApplyMs_, double(step.nsecsElapsed()) / 1e6);
    longestApplyCpuMs_ = std::max(longestApplyCpuMs_, threadCpuMs() - cpu0);
}

void IndicatorPlotter::dropRequests(const std::function<bool(const Request&)>& which) {
    // Emptied batches are finished after the loop, because finishing one may queue repairs, and
    // adding to the queue would invalidate the iterator in use.
    std::vector<int> emptied;
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (which(**it)) {
            const int batch = (*it)->batch;
            it = queue_.erase(it);
            if (batch == 0) continue;
            auto b =
                std::find_if(batches_.begin(), batches_.end(), [&](const Batch& x) { return x.id == batch; });
            if (b != batches_.end() && --b->pending <= 0) emptied.push_back(batch);
        } else {
            ++it;
        }
    }
    // A batch whose remaining requests were all dropped still finishes its layout.
    for (int batch : emptied) {
        auto b =
            std::find_if(batches_.begin(), batches_.end(), [&](const Batch& x) { return x.id == batch; });
        if (b == batches_.end()) continue;
        // Set back to one so that the countdown in batchStepDone() reaches zero again and runs the
        // finish.
        b->pending = 1;
        batchStepDone(batch);
    }
    // The new head may have completed while it stood further back, when its completion scheduled
    // nothing, so the pump has to be started here.
    if (!queue_.empty() && queue_.front()->ready) schedulePump();
    if (queue_.empty() && busy_) {
        busy_ = false;
        emit busyChanged(false);
        emit settled();
    }
}

// ---------------------------------------------------------------- public operations

void IndicatorPlotter::addIndicator(const IndicatorConfig& config, bool skipLayout) {
    if (!chart_ || chart_->rawBars().empty() || config.id.isEmpty()) return;
    // An id that is already on the chart or waiting to be added is ignored, so repeated calls do
    // not create duplicates.
    if (entry(config.id) || isRequested(config.id)) return;
    enqueue(enrichIndicatorConfig(config), Kind::Add, 0, skipLayout, false, snapshot());
}

void IndicatorPlotter::addIndicatorsBatch(const QList<IndicatorConfig>& configs) {
    if (!chart_ || chart_->rawBars().empty()) return;
    QList<IndicatorConfig> todo;
    // An id is taken once: those on the chart, those already requested and repeats within this
    // list are skipped.
    for (const auto& c : sortIndicatorsForPaneLoad(configs))
        if (!c.id.isEmpty() && !entry(c.id) && !isRequested(c.id) &&
            std::none_of(todo.begin(), todo.end(), [&](const auto& t) { return t.id == c.id; }))
            todo << c;
    // The requests skip their own layout; the batch does it once at the end, together with the
    // overlay visibility.
    const int batch = newBatch(BatchFinish::LayoutAndOverlays, int(todo.size()));
    const auto bars = snapshot();
    for (const auto& c : todo)
        enqueue(enrichIndicatorConfig(c), Kind::Add, batch, true, false, bars);
}

void IndicatorPlotter::reloadIndicatorsOnly(const QList<IndicatorConfig>& configs) {
    if (!chart_) return;
    chart_->cancelPendingIndicatorUpdates();
    // Makes a live refresh still under way outdated, so its patches are discarded when it returns.
    chart_->bumpDataGeneration();
    dropRequests([](const Request&) { return true; });
    for (const auto& e : entries_)
        chart_->removeIndicator(e.config.id);
    entries_.clear();
    chart_->clearPatternMarkers();
    auto& m = chart_->model();
    // Removing from the end leaves the indexes of the remaining panes unchanged.
    while (m.paneCount() > chart_->firstIndicatorPane())
        m.removePane(m.paneCount() - 1);
    mirrorValid_ = false;
    addIndicatorsBatch(configs);
    // With no configurations or no bars nothing was queued, so no batch will do the layout.
    if (queue_.empty()) finishPaneLayout();
}

void IndicatorPlotter::refreshIndicators(const QList<IndicatorConfig>& configs) {
    if (!chart_ || chart_->rawBars().empty()) return;
    const auto sorted = sortIndicatorsForPaneLoad(configs);
    QStringList ids;
    for (const auto& c : sorted)
        ids << c.id;
    // Waiting work of any kind for these ids is superseded by the requests queued below.
    dropRequests([&](const Request& r) { return ids.contains(r.config.id); });
    const int batch = newBatch(BatchFinish::Layout, int(sorted.size()));
    const auto bars = snapshot();
    for (const auto& c : sorted)
        enqueue(enrichIndicatorConfig(c), Kind::Add, batch, true, true, bars);
}

void IndicatorPlotter::refreshIndicatorParamsInPlace(const QList<IndicatorConfig>& configs) {
    if (!chart_ || chart_->rawBars().empty()) return;
    // Other requests still in the queue now count as outdated too, and pump() will compute them
    // again.
    chart_->bumpDataGeneration();
    QStringList ids;
    for (const auto& c : configs)
        ids << c.id;
    // A waiting Add is kept. It stands ahead of the Replace queued below, so the indicator is
    // added first and then updated.
    dropRequests([&](const Request& r) { return r.kind != Kind::Add && ids.contains(r.config.id); });
    const auto bars = snapshot();
    for (const auto& c : configs)
        enqueue(enrichIndicatorConfig(c), Kind::Replace, 0, true, false, bars);
}

void IndicatorPlotter::removeIndicator(const QString& id) {
    removeIndicators({id});
}

void IndicatorPlotter::removeIndicators(const QStringList& ids) {
    if (!chart_) return;
    // Dropped before the removal, since a waiting Add would otherwise bring the indicator back
    // later.
    dropRequests([&](const Request& r) { return ids.contains(r.config.id); });
    bool any = false;
    for (const auto& id : ids)
        if (entry(id)) {
            removeEntryNow(id);
            any = true;
        }
    if (any) finishPaneLayout();
}

void IndicatorPlotter::repairDualLineSeries() {
    for (auto& e : entries_)
        if (seriesSetMismatch(e)) queueRepair(e);
}

void IndicatorPlotter::queueRepair(Entry& e) {
    // While the flag is set, further mismatches found by ticks or batches queue no second repair.
    if (e.repairQueued || !chart_ || chart_->rawBars().empty()) return;
    e.repairQueued = true;
    enqueue(e.config, Kind::Repair, 0, true, false, snapshot());
}

// ---------------------------------------------------------------- overlay switches

void IndicatorPlotter::setChartOverlayVisibility(const ChartOverlayVisibility& v) {
    overlay_.groups = v;
    syncChartOverlayVisibility();
}

void IndicatorPlotter::setChartOverlayGroupVisible(const QString& key, bool visible) {
    if (overlay_.groups.set(key, visible)) syncChartOverlayVisibility();
}

bool IndicatorPlotter::getChartCustomOverlayActive(const QString& slot) const {
    return overlay_.customActive(customSlotIndex(slot));
}

CustomOverlaySelection IndicatorPlotter::getChartCustomOverlaySelection(const QString& slot) const {
    return overlay_.selection(customSlotIndex(slot));
}

void IndicatorPlotter::setChartCustomOverlaySelection(const QJsonObject& selection, const QString& slot) {
    setChartCustomOverlaySelection(CustomOverlaySelection::fromJson(selection), slot);
}

void IndicatorPlotter::setChartCustomOverlaySelection(const CustomOverlaySelection& selection,
                                                      const QString& slot) {
    const int i = customSlotIndex(slot);
    if (i < 0) return;
    overlay_.setSelection(i, selection);
    // The selection of an inactive slot is only stored; it takes effect when the slot is
    // activated.
    if (overlay_.activeSlot() == i) syncChartOverlayVisibility();
}

void IndicatorPlotter::setChartCustomOverlayActive(bool active, const QString& slot) {
    const int i = customSlotIndex(slot);
    if (i < 0) return;
    overlay_.setCustomActive(i, active);
    syncChartOverlayVisibility();
}

void IndicatorPlotter::syncChartOverlayVisibility() {
    if (!chart_) return;
    for (auto& e : entries_)
        applyStyle(e);
    chart_->setCandlesVisible(overlay_.candlesVisible());
}

// ---------------------------------------------------------------- reading

std::optional<IndicatorConfig> IndicatorPlotter::indicatorConfig(const QString& id) const {
    const Entry* e = entry(id);
    return e ? std::optional<IndicatorConfig>(e->config) : std::nullopt;
}

QStringList IndicatorPlotter::indicatorIds() const {
    QStringList out;
    for (const auto& e : entries_)
        out << e.config.id;
    return out;
}

std::vector<IndicatorPaneInfo> IndicatorPlotter::getIndicatorPaneInfo() const {
    std::vector<IndicatorPaneInfo> out;
    for (const auto& e : entries_) {
        IndicatorPaneInfo info;
        info.id = e.config.id;
        info.type = e.config.type;
        info.config = e.config;
        // An indicator that has no series and is not an overlay reports -1, as it occupies no
        // pane.
        info.paneIndex = e.series.empty() && !e.overlay ? -1 : e.pane;
        if (e.config.plots)
            for (const auto& p : *e.config.plots) {
                QColor c;
                for (const auto& s : e.series)
                    if (s.plotId == p.id)
                        if (const auto* series = chart_ ? chart_->model().series(s.series) : nullptr)
                            c = series->opts.color;
                // The colour of the series on the chart comes first, then the one derived from the
                // plot's configuration, and finally grey, so each plot gets exactly one entry.
                if (!c.isValid()) c = plotLineColor(e.config.type, p);
                info.plotColors << (c.isValid() ? c.name(QColor::HexRgb).toUpper() : u"#888888"_s);
            }
        out.push_back(std::move(info));
    }
    return out;
}

// ---------------------------------------------------------------- chart hooks

void IndicatorPlotter::indicatorsReset() {
    // The chart already removed every series, line and fill.
    dropRequests([](const Request&) { return true; });
    batches_.clear();
    entries_.clear();
    mirrorValid_ = false;
    // Releases the copy of the bars; a worker still reading it keeps it alive until it ends.
    snapshot_.reset();
}

void IndicatorPlotter::recomputeAll(const BarList& bars, quint64 generation) {
    // The arguments are not needed: snapshot() reads the chart's bars and startCompute() notes the
    // generation itself.
    Q_UNUSED(bars);
    Q_UNUSED(generation);
    if (!chart_ || chart_->rawBars().empty()) return;
    mirrorValid_ = false;
    QStringList ids;
    for (const auto& e : entries_)
        ids << e.config.id;
    // Waiting Adds stay, as they have no entry to replace; pump() recomputes them if their
    // generation is outdated.
    dropRequests([&](const Request& r) { return r.kind != Kind::Add && ids.contains(r.config.id); });
    const auto all = snapshot();
    for (const auto& e : entries_)
        enqueue(e.config, Kind::Replace, 0, true, false, all);
}

bool IndicatorPlotter::refreshLastPoints(const BarList& bars, quint64 generation) {
    // False tells the chart that no refresh was started. After true, indicatorRefreshFinished()
    // follows once the worker's answer has been handled.
    if (!chart_ || bars.empty()) return false;
    LiveRefreshInput in;
    for (const auto& e : entries_) {
        if (e.series.empty() && !e.markerType) continue;
        if (followsOtherMarket(e.config, opts_.market)) continue;
        // The last displayed bar may have changed since, so the range starts on it: with 500 bars
        // displayed, at index 499. The version lets applyLivePatches() recognise an entry that was
        // rebuilt meanwhile.
        in.indicators.push_back(
            {e.config.id, e.version, e.config, e.displayedBars ? e.displayedBars - 1 : 0});
    }
    if (in.indicators.empty()) return false;
    // The refresher works on its own mirror of the bars. It can be extended only while the same
    // history is growing at its end; a new generation, another first bar or fewer bars require a
    // full copy.
    const bool reset = !mirrorValid_ || generation != mirrorGeneration_ ||
                       bars.front().time != mirrorFirstTime_ || mirrorCount_ > bars.size() ||
                       mirrorCount_ == 0;
    in.resetMirror = reset;
    // The last mirrored bar is sent again because it may have changed. With 500 mirrored and 501
    // present, bars 499 and 500 go out.
    in.tailStart = reset ? 0 : mirrorCount_ - 1;
    in.tail.assign(bars.begin() + std::ptrdiff_t(in.tailStart), bars.end());
    in.context = context();
    in.calculator = calculator_;
    // Recorded as if the tail had already arrived. If the run fails or comes back outdated, the
    // continuation clears the flag and the next refresh sends all bars.
    mirrorValid_ = true;
    mirrorGeneration_ = generation;
    mirrorCount_ = bars.size();
    mirrorFirstTime_ = bars.front().time;

    auto future = QtConcurrent::run(pool_, [refresher = refresher_, in = std::move(in)]() mutable {
        QElapsedTimer wall;
        wall.start();
        const double cpu0 = threadCpuMs();
        auto out = std::make_shared<LiveRefreshOutput>(refresher->run(std::move(in)));
        const double cpu = threadCpuMs() - cpu0;
        return std::make_tuple(out, double(wall.nsecsElapsed()) / 1e6, cpu);
    });
    future.then(this, [this, generation](std::tuple<std::shared_ptr<LiveRefreshOutput>, double, double> r) {
        auto& [out, wallMs, cpuMs] = r;
        if (!chart_) return;
        if (generation == chart_->dataGeneration() && out->ok) {
            liveStats_.computeWallMs = wallMs;
            liveStats_.computeCpuMs = cpuMs;
            applyLivePatches(*out);
        } else {
            mirrorValid_ = false;
        }
        // Reported for discarded results as well, because the chart waits for this before it
        // starts another refresh.
        chart_->indicatorRefreshFinished();
        emit liveRefreshApplied();
    });
    return true;
}

void IndicatorPlotter::applyLivePatches(LiveRefreshOutput& out) {
    QElapsedTimer t;
    t.start();
    const double cpu0 = threadCpuMs();
    std::size_t points = 0;
    auto& m = chart_->model();
    for (auto& patch : out.patches) {
        Entry* e = entry(patch.id);
        // The indicator was removed or rebuilt while the worker ran, so these points no longer
        // belong to it.
        if (!e || e->version != patch.version) continue;
        bool missing = false;
        for (auto& plot : patch.plots) {
            SeriesId sid = kNoSeries;
            for (const auto& s : e->series)
                if (s.plotId == plot.id) sid = s.series;
            points += plot.points.size();
            // Counts as missing only if there is a real value to show and the configuration knows
            // the plot; pattern markers have no series to rebuild.
            if (sid == kNoSeries) {
                // A series the rules want that has no data yet (or was lost): rebuild.
                missing = missing || (std::any_of(plot.points.begin(), plot.points.end(),
                                                  [](const SeriesPoint& p) { return isNum(p.value); }) &&
                                      plotOf(*e, plot.id) && !e->markerType);
                continue;
            }
            // A whole patch replaces the series' data; otherwise just the points at the end are
            // updated or added.
            if (patch.whole)
                m.setSeriesData(sid, plot.points);
            else
                m.upsertSeriesPoints(sid, plot.points);
        }
        if (patch.cloud && e->cloud) {
            e->cloud->setPoints(std::move(*patch.cloud));
            // The cloud keeps its points outside the model, so the repaint has to be requested
            // explicitly.
            m.requestRepaint(0);
        }
        if (patch.markers && e->markerType)
            chart_->setPatternMarkers(e->config.id, std::move(*patch.markers));
        // The next refresh computes from the last of these bars onwards.
        e->displayedBars = out.barCount;
        if (missing && seriesSetMismatch(*e)) queueRepair(*e);
    }
    liveStats_.applyMs = double(t.nsecsElapsed()) / 1e6;
    liveStats_.applyCpuMs = threadCpuMs() - cpu0;
    liveStats_.points = points;
}

} // namespace kx
