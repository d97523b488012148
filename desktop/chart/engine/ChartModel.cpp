#include "desktop/chart/engine/ChartModel.h"

#include "desktop/chart/engine/ChartModelPane.h"

#include <algorithm>
#include <cmath>

namespace kx::chart {

// ---------------------------------------------------------------- invalidation mask

void InvalidationMask::merge(const InvalidationMask& o) {
    global = std::max(global, o.global);
    for (std::size_t i = 0; i < o.panes.size(); ++i)
        pane(int(i), o.panes[i]);
    timeAxis = timeAxis || o.timeAxis;
}

void InvalidationMask::pane(int i, Invalidation level) {
    if (i < 0) return;
    if (panes.size() <= std::size_t(i)) panes.resize(std::size_t(i) + 1, Invalidation::None);
    panes[std::size_t(i)] = std::max(panes[std::size_t(i)], level);
}

Invalidation InvalidationMask::paneLevel(int i) const {
    const auto own = (i >= 0 && std::size_t(i) < panes.size()) ? panes[std::size_t(i)] : Invalidation::None;
    return std::max(own, global == Invalidation::Cursor ? Invalidation::None : global);
}

bool InvalidationMask::empty() const {
    return global == Invalidation::None && !timeAxis &&
           std::all_of(panes.begin(), panes.end(), [](Invalidation l) { return l == Invalidation::None; });
}

ChartModel::ChartModel() {
    measure_ = [](const QString& s) { return 7.0 * double(s.size()); };
}

ChartModel::~ChartModel() = default;

// ---------------------------------------------------------------- options, text, size

void ChartModel::setOptions(const ChartOptions& o) {
    opts_ = o;
    invalidateAll(Invalidation::Full);
}

void ChartModel::timeFormatChanged() {
    ticksDirty_ = true;
    InvalidationMask m;
    m.timeAxis = true;
    m.global = Invalidation::Cursor;
    invalidate(m);
}

void ChartModel::setTickMarkFormatter(TickFormatter f) {
    tickFormatter_ = std::move(f);
    timeFormatChanged();
}

void ChartModel::setCrosshairTimeFormatter(CrosshairTimeFormatter f) {
    crossFormatter_ = std::move(f);
    timeFormatChanged();
}

QString ChartModel::tickLabel(UnixTime t, TickMarkKind k) const {
    return tickFormatter_ ? tickFormatter_(t, k) : timeFmt_.tickLabel(t, k);
}

QString ChartModel::crosshairTimeLabel(UnixTime t) const {
    return crossFormatter_ ? crossFormatter_(t) : timeFmt_.crosshairLabel(t);
}

void ChartModel::setTextMeasurer(std::function<double(const QString&)> m, double lineHeight) {
    measure_ = std::move(m);
    lineHeight_ = lineHeight;
    invalidateAll(Invalidation::Full);
}

double ChartModel::textWidth(const QString& s) const {
    return measure_(s);
}

void ChartModel::setSize(QSizeF size) {
    if (size == size_) return;
    size_ = size;
    invalidateAll(Invalidation::Full);
}

// ---------------------------------------------------------------- invalidation

void ChartModel::invalidate(const InvalidationMask& m) {
    if (m.global == Invalidation::Full) {
        layoutDirty_ = true;
        ticksDirty_ = true;
    }
    if (m.global >= Invalidation::Light) std::fill(scalesDirty_.begin(), scalesDirty_.end(), 1);
    for (std::size_t i = 0; i < m.panes.size() && i < scalesDirty_.size(); ++i)
        if (m.panes[i] >= Invalidation::Light) scalesDirty_[i] = 1;
    if (m.timeAxis) ticksDirty_ = true;
    if (onInvalidate_) onInvalidate_(m);
}

void ChartModel::invalidateAll(Invalidation level) {
    InvalidationMask m;
    m.global = level;
    m.timeAxis = level >= Invalidation::Light;
    invalidate(m);
}

void ChartModel::invalidatePane(int pane, Invalidation level) {
    InvalidationMask m;
    m.pane(pane, level);
    invalidate(m);
}

// ---------------------------------------------------------------- panes

void ChartModel::ensurePane(int index) {
    while (paneCount() <= index) {
        panes_.push_back(std::make_unique<PaneState>());
        scalesDirty_.push_back(1);
    }
}

int ChartModel::addPane() {
    ensurePane(paneCount());
    invalidateAll(Invalidation::Full);
    return paneCount() - 1;
}

void ChartModel::removePane(int index) {
    if (index < 0 || index >= paneCount()) return;
    const auto ids = panes_[std::size_t(index)]->series;
    for (auto id : ids)
        removeSeries(id);
    panes_.erase(panes_.begin() + index);
    scalesDirty_.erase(scalesDirty_.begin() + index);
    for (auto& s : series_)
        if (s->pane > index) --s->pane;
    cross_.visible = false;
    invalidateAll(Invalidation::Full);
}

double ChartModel::paneStretch(int index) const {
    return (index >= 0 && index < paneCount()) ? panes_[std::size_t(index)]->stretch : 0;
}

void ChartModel::setPaneStretch(int index, double stretch) {
    if (index < 0 || index >= paneCount() || !isNum(stretch)) return;
    panes_[std::size_t(index)]->stretch = std::max(0.0, stretch);
    invalidateAll(Invalidation::Full);
}

void ChartModel::swapPanes(int a, int b) {
    if (a < 0 || b < 0 || a >= paneCount() || b >= paneCount() || a == b) return;
    std::swap(panes_[std::size_t(a)], panes_[std::size_t(b)]);
    for (auto& s : series_)
        s->pane = s->pane == a ? b : (s->pane == b ? a : s->pane);
    invalidateAll(Invalidation::Full);
}

std::vector<SeriesId> ChartModel::paneSeries(int index) const {
    if (index < 0 || index >= paneCount()) return {};
    return panes_[std::size_t(index)]->series;
}

const PaneGeometry* ChartModel::paneGeometry(int index) const {
    ensureLayout();
    if (index < 0 || std::size_t(index) >= geometry_.size()) return nullptr;
    return &geometry_[std::size_t(index)];
}

QRectF ChartModel::timeAxisRect() const {
    ensureLayout();
    return timeAxis_;
}

double ChartModel::priceAxisWidth() const {
    ensureLayout();
    return axisWidth_;
}

int ChartModel::paneAtY(double y) const {
    ensureLayout();
    for (std::size_t i = 0; i < geometry_.size(); ++i) {
        const auto& r = geometry_[i].rect;
        if (r.height() > 0 && y >= r.top() && y < r.bottom()) return int(i);
    }
    return -1;
}

// ---------------------------------------------------------------- series

Series* ChartModel::find(SeriesId id) {
    for (auto& s : series_)
        if (s->id == id) return s.get();
    return nullptr;
}

const Series* ChartModel::find(SeriesId id) const {
    for (const auto& s : series_)
        if (s->id == id) return s.get();
    return nullptr;
}

ChartModel::PaneState* ChartModel::paneOf(const Series& s) {
    return (s.pane >= 0 && s.pane < paneCount()) ? panes_[std::size_t(s.pane)].get() : nullptr;
}

SeriesId ChartModel::addSeries(SeriesType type, const SeriesOptions& opts, int pane) {
    pane = std::clamp(pane, 0, paneCount());
    ensurePane(pane);
    auto s = std::make_unique<Series>();
    s->id = nextId_++;
    s->type = type;
    s->opts = opts;
    s->pane = pane;
    resizeColumns(*s, time_.times().size());
    s->minmax.rebuild(s->lowCol(), s->highCol());
    panes_[std::size_t(pane)]->series.push_back(s->id);
    auto* scale = panes_[std::size_t(pane)]->scale(opts.priceScaleId, true);
    if (panes_[std::size_t(pane)]->series.size() == 1 || !scale->format().formatter)
        scale->setFormat(opts.priceFormat);
    const SeriesId id = s->id;
    series_.push_back(std::move(s));
    invalidateAll(Invalidation::Full);
    return id;
}

void ChartModel::removeSeries(SeriesId id) {
    auto it = std::find_if(series_.begin(), series_.end(), [&](const auto& s) { return s->id == id; });
    if (it == series_.end()) return;
    Series& s = **it;
    bool freed = false;
    for (int i = std::max(0, s.first); i >= 0 && i <= s.last; ++i)
        if (s.has(i) && --refs_[std::size_t(i)] == 0) freed = true;
    if (auto* p = paneOf(s)) std::erase(p->series, id);
    if (baseSeries_ == id) baseSeries_ = kNoSeries;
    series_.erase(it);
    if (freed) compactIndex();
    updateBaseIndex();
    invalidateAll(Invalidation::Full);
}

bool ChartModel::hasSeries(SeriesId id) const {
    return find(id) != nullptr;
}
const Series* ChartModel::series(SeriesId id) const {
    return find(id);
}

std::vector<SeriesId> ChartModel::allSeries() const {
    std::vector<SeriesId> ids;
    for (const auto& s : series_)
        ids.push_back(s->id);
    return ids;
}

void ChartModel::applySeriesOptions(SeriesId id, const SeriesOptions& opts) {
    auto* s = find(id);
    if (!s) return;
    const bool scaleChanged = s->opts.priceScaleId != opts.priceScaleId;
    s->opts = opts;
    if (auto* p = paneOf(*s)) {
        auto* scale = p->scale(opts.priceScaleId, true);
        if (!p->series.empty() && p->series.front() == id) scale->setFormat(opts.priceFormat);
    }
    if (scaleChanged)
        invalidateAll(Invalidation::Full);
    else
        invalidatePane(s->pane, Invalidation::Light);
}

namespace {
// Live data appends one slot at a time to every column; room for them is kept so an append
// never copies a long history (a burst of page faults on the GUI thread).
std::size_t withHeadroom(std::size_t n) {
    return n + n / 16 + 256;
}
template <typename T> void resetColumn(std::vector<T>& v, std::size_t n, T value) {
    if (v.capacity() < n + 1) {
        std::vector<T> fresh;
        fresh.reserve(withHeadroom(n));
        v.swap(fresh);
    }
    v.assign(n, value);
}

void writeValues(Series& s, std::size_t k, const SeriesPoint& p) {
    if (s.isBarKind()) {
        s.col[0][k] = p.open;
        s.col[1][k] = p.high;
        s.col[2][k] = p.low;
        s.col[3][k] = p.close;
    } else {
        s.col[0][k] = p.value;
    }
}
} // namespace

void ChartModel::donateColumnStorage(std::vector<std::vector<double>> storage) {
    for (auto& v : storage)
        if (v.capacity() > 0) spareColumns_.push_back(std::move(v));
}

void ChartModel::releaseSpareColumns() {
    spareColumns_.clear();
}

void ChartModel::resizeColumns(Series& s, std::size_t n) {
    for (int c = 0; c < s.columns(); ++c) {
        auto& col = s.col[std::size_t(c)];
        if (col.capacity() < n + 1)
            for (auto it = spareColumns_.begin(); it != spareColumns_.end(); ++it)
                if (it->capacity() >= n + 1) {
                    col.swap(*it);
                    spareColumns_.erase(it);
                    break;
                }
        resetColumn(col, n, kNaN);
    }
    if (!s.colors.empty()) resetColumn(s.colors, n, QRgb(0));
    s.first = s.last = -1;
}

void ChartModel::recountFirstLast(Series& s) {
    s.first = s.last = -1;
    const int n = int(s.col[0].size());
    for (int i = 0; i < n; ++i)
        if (isNum(s.valueAt(i))) {
            s.first = i;
            break;
        }
    for (int i = n - 1; i >= 0; --i)
        if (isNum(s.valueAt(i))) {
            s.last = i;
            break;
        }
}

void ChartModel::remapAll(const std::vector<UnixTime>& newIndex) {
    const auto& old = time_.times();
    // Position of each old index in the new one (−1 when the time was dropped).
    std::vector<int> map(old.size(), -1);
    for (std::size_t i = 0, j = 0; i < old.size() && j < newIndex.size();) {
        if (old[i] == newIndex[j])
            map[i++] = int(j++);
        else if (old[i] < newIndex[j])
            ++i;
        else
            ++j;
    }
    for (auto& sp : series_) {
        Series& s = *sp;
        for (int c = 0; c < s.columns(); ++c) {
            std::vector<double> col;
            col.reserve(withHeadroom(newIndex.size()));
            col.assign(newIndex.size(), kNaN);
            for (std::size_t i = 0; i < map.size(); ++i)
                if (map[i] >= 0) col[std::size_t(map[i])] = s.col[std::size_t(c)][i];
            s.col[std::size_t(c)] = std::move(col);
        }
        if (!s.colors.empty()) {
            std::vector<QRgb> colors;
            colors.reserve(withHeadroom(newIndex.size()));
            colors.assign(newIndex.size(), 0);
            for (std::size_t i = 0; i < map.size(); ++i)
                if (map[i] >= 0) colors[std::size_t(map[i])] = s.colors[i];
            s.colors = std::move(colors);
        }
        recountFirstLast(s);
        s.minmax.rebuild(s.lowCol(), s.highCol());
    }
    std::vector<std::uint32_t> refs(newIndex.size(), 0);
    for (std::size_t i = 0; i < map.size(); ++i)
        if (map[i] >= 0) refs[std::size_t(map[i])] = refs_[i];
    refs_ = std::move(refs);
    time_.setTimes(newIndex);
    cross_.visible = false;
}

void ChartModel::insertTimes(const std::vector<UnixTime>& newTimes) {
    // Times after the last one (future slots of shifted plots) are appended in place; only
    // times inside the index need every column remapped.
    if (!newTimes.empty() && !time_.times().empty() && newTimes.front() > time_.times().back()) {
        for (UnixTime t : newTimes)
            appendIndexTime(t);
        return;
    }
    std::vector<UnixTime> merged;
    merged.reserve(time_.times().size() + newTimes.size());
    std::set_union(time_.times().begin(), time_.times().end(), newTimes.begin(), newTimes.end(),
                   std::back_inserter(merged));
    if (merged.size() != time_.times().size()) remapAll(merged);
}

void ChartModel::compactIndex() {
    std::vector<UnixTime> kept;
    kept.reserve(refs_.size());
    for (std::size_t i = 0; i < refs_.size(); ++i)
        if (refs_[i] > 0) kept.push_back(time_.times()[i]);
    if (kept.size() != refs_.size()) remapAll(kept);
}

void ChartModel::updateBaseIndex() {
    int base = -1;
    if (const auto* b = find(baseSeries_))
        base = b->last;
    else
        for (const auto& s : series_)
            base = std::max(base, s->last);
    if (base != time_.baseIndex()) {
        time_.setBaseIndex(base);
        onTimeScaleChanged();
    }
}

void ChartModel::setBaseSeries(SeriesId id) {
    baseSeries_ = id;
    updateBaseIndex();
}

void ChartModel::setSeriesData(SeriesId id, std::span<const SeriesPoint> input) {
    Series* s = find(id);
    if (!s) return;
    auto pointValue = [&](const SeriesPoint& p) { return s->isBarKind() ? p.close : p.value; };
    // The usual input (ascending, unique, every value a number) is used as it is; anything
    // else is cleaned into a copy: sorted, duplicates resolved to the later point.
    bool clean = true;
    for (std::size_t i = 0; i < input.size() && clean; ++i)
        clean = isNum(pointValue(input[i])) && (i == 0 || input[i - 1].time < input[i].time);
    std::vector<SeriesPoint> cleaned;
    if (!clean) {
        cleaned.reserve(input.size());
        for (const auto& p : input)
            if (isNum(pointValue(p))) cleaned.push_back(p);
        std::stable_sort(cleaned.begin(), cleaned.end(),
                         [](const auto& a, const auto& b) { return a.time < b.time; });
        std::vector<SeriesPoint> uniq;
        uniq.reserve(cleaned.size());
        for (const auto& p : cleaned) {
            if (!uniq.empty() && uniq.back().time == p.time)
                uniq.back() = p;
            else
                uniq.push_back(p);
        }
        cleaned = std::move(uniq);
    }
    const std::span<const SeriesPoint> uniq = clean ? input : std::span<const SeriesPoint>(cleaned);
    const int oldBase = time_.baseIndex();
    const auto oldSize = time_.times().size();

    bool freed = false;
    for (int i = std::max(0, s->first); i >= 0 && i <= s->last; ++i)
        if (s->has(i) && --refs_[std::size_t(i)] == 0) freed = true;
    resizeColumns(*s, time_.times().size());

    std::vector<UnixTime> missing;
    {
        const auto& idx = time_.times();
        std::size_t j = 0;
        for (const auto& p : uniq) {
            while (j < idx.size() && idx[j] < p.time)
                ++j;
            if (j >= idx.size() || idx[j] != p.time) missing.push_back(p.time);
        }
    }
    if (!missing.empty()) insertTimes(missing);

    bool anyColor = false;
    for (const auto& p : uniq)
        anyColor = anyColor || qAlpha(p.color) != 0;
    if (anyColor)
        resetColumn(s->colors, time_.times().size(), QRgb(0));
    else
        s->colors.clear();
    const auto& idx = time_.times();
    std::size_t j = 0;
    for (const auto& p : uniq) {
        while (idx[j] < p.time)
            ++j;
        writeValues(*s, j, p);
        if (anyColor) s->colors[j] = p.color;
        ++refs_[j];
    }
    if (freed) compactIndex();
    recountFirstLast(*s);
    s->minmax.rebuild(s->lowCol(), s->highCol());
    updateBaseIndex();
    if (time_.times().size() != oldSize || time_.baseIndex() != oldBase)
        invalidateAll(Invalidation::Light);
    else
        invalidatePane(s->pane, Invalidation::Light);
}

bool ChartModel::updateSeriesPoint(SeriesId id, const SeriesPoint& p) {
    Series* s = find(id);
    if (!s) return false;
    const double v = s->isBarKind() ? p.close : p.value;
    if (!isNum(v)) return false;
    if (s->last >= 0 && p.time < time_.times()[std::size_t(s->last)]) return false;
    int idx = time_.indexOfTime(p.time);
    bool indexGrew = false;
    if (idx < 0) {
        if (time_.times().empty() || p.time > time_.times().back()) {
            appendIndexTime(p.time);
        } else {
            insertTimes({p.time});
        }
        idx = time_.indexOfTime(p.time);
        indexGrew = true;
    }
    const auto k = std::size_t(idx);
    if (!s->has(idx)) ++refs_[k];
    writeValues(*s, k, p);
    if (qAlpha(p.color) != 0 && s->colors.empty()) resetColumn(s->colors, time_.times().size(), QRgb(0));
    if (!s->colors.empty()) s->colors[k] = p.color;
    s->last = std::max(s->last, idx);
    if (s->first < 0) s->first = idx;
    s->minmax.update(s->lowCol(), s->highCol(), idx);
    const int oldBase = time_.baseIndex();
    updateBaseIndex();
    if (indexGrew || oldBase != time_.baseIndex())
        invalidateAll(Invalidation::Light);
    else
        invalidatePane(s->pane, Invalidation::Light);
    return true;
}

void ChartModel::appendIndexTime(UnixTime t) {
    time_.appendTime(t);
    refs_.push_back(0);
    for (auto& sp : series_) {
        for (int c = 0; c < sp->columns(); ++c)
            sp->col[std::size_t(c)].push_back(kNaN);
        if (!sp->colors.empty()) sp->colors.push_back(0);
    }
}

void ChartModel::upsertSeriesPoints(SeriesId id, std::span<const SeriesPoint> points) {
    Series* s = find(id);
    if (!s || points.empty()) return;
    auto valueOf = [&](const SeriesPoint& p) { return s->isBarKind() ? p.close : p.value; };
    const int oldBase = time_.baseIndex();
    const auto oldSize = time_.times().size();
    std::vector<UnixTime> missing;
    for (const auto& p : points)
        if (isNum(valueOf(p)) && time_.indexOfTime(p.time) < 0) missing.push_back(p.time);
    bool indexGrew = !missing.empty();
    if (indexGrew) {
        std::sort(missing.begin(), missing.end());
        missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
        std::vector<UnixTime> inside;
        for (UnixTime t : missing)
            if (time_.times().empty() || t > time_.times().back())
                appendIndexTime(t);
            else
                inside.push_back(t);
        if (!inside.empty()) insertTimes(inside);
        s = find(id);
    }
    bool freed = false, edgeCleared = false;
    std::vector<int> touched;
    touched.reserve(points.size());
    for (const auto& p : points) {
        const int idx = time_.indexOfTime(p.time);
        if (idx < 0) continue;
        const auto k = std::size_t(idx);
        const bool had = s->has(idx);
        if (!isNum(valueOf(p))) {
            if (!had) continue;
            for (int c = 0; c < s->columns(); ++c)
                s->col[std::size_t(c)][k] = kNaN;
            if (!s->colors.empty()) s->colors[k] = 0;
            freed = --refs_[k] == 0 || freed;
            edgeCleared = edgeCleared || idx == s->first || idx == s->last;
        } else {
            writeValues(*s, k, p);
            if (qAlpha(p.color) != 0 && s->colors.empty())
                resetColumn(s->colors, time_.times().size(), QRgb(0));
            if (!s->colors.empty()) s->colors[k] = p.color;
            if (!had) ++refs_[k];
            s->first = s->first < 0 ? idx : std::min(s->first, idx);
            s->last = std::max(s->last, idx);
        }
        touched.push_back(idx);
    }
    if (freed) {
        compactIndex(); // rebuilds every series' columns and extremes
        indexGrew = true;
    } else {
        if (edgeCleared) recountFirstLast(*s);
        for (int idx : touched)
            s->minmax.update(s->lowCol(), s->highCol(), idx);
    }
    updateBaseIndex();
    if (indexGrew || time_.times().size() != oldSize || oldBase != time_.baseIndex())
        invalidateAll(Invalidation::Light);
    else
        invalidatePane(s->pane, Invalidation::Light);
}

std::vector<SeriesPoint> ChartModel::seriesData(SeriesId id) const {
    std::vector<SeriesPoint> out;
    const Series* s = find(id);
    if (!s || s->first < 0) return out;
    for (int i = s->first; i <= s->last; ++i) {
        if (!s->has(i)) continue;
        const auto k = std::size_t(i);
        SeriesPoint p;
        p.time = time_.times()[k];
        if (s->isBarKind()) {
            p.open = s->col[0][k];
            p.high = s->col[1][k];
            p.low = s->col[2][k];
            p.close = s->col[3][k];
            p.value = p.close;
        } else {
            p.value = s->col[0][k];
        }
        if (!s->colors.empty()) p.color = s->colors[k];
        out.push_back(p);
    }
    return out;
}

void ChartModel::moveSeriesToPane(SeriesId id, int pane) {
    Series* s = find(id);
    if (!s || s->pane == pane) return;
    pane = std::clamp(pane, 0, paneCount());
    ensurePane(pane);
    if (auto* p = paneOf(*s)) std::erase(p->series, id);
    s->pane = pane;
    panes_[std::size_t(pane)]->series.push_back(id);
    auto* scale = panes_[std::size_t(pane)]->scale(s->opts.priceScaleId, true);
    if (panes_[std::size_t(pane)]->series.size() == 1) scale->setFormat(s->opts.priceFormat);
    invalidateAll(Invalidation::Full);
}

int ChartModel::seriesPane(SeriesId id) const {
    const Series* s = find(id);
    return s ? s->pane : -1;
}

void ChartModel::setSeriesAutoscaleProvider(SeriesId id, AutoscaleProvider p) {
    if (Series* s = find(id)) {
        s->autoscale = std::move(p);
        invalidatePane(s->pane, Invalidation::Light);
    }
}

// ---------------------------------------------------------------- lines, markers, primitives

PriceLineId ChartModel::createPriceLine(SeriesId id, const PriceLineOptions& o) {
    Series* s = find(id);
    if (!s) return 0;
    const PriceLineId lid = nextLineId_++;
    s->priceLines.push_back({lid, o});
    invalidatePane(s->pane, Invalidation::Light);
    return lid;
}

void ChartModel::removePriceLine(SeriesId id, PriceLineId line) {
    if (Series* s = find(id)) {
        std::erase_if(s->priceLines, [&](const PriceLine& l) { return l.id == line; });
        invalidatePane(s->pane, Invalidation::Light);
    }
}

void ChartModel::setMarkers(SeriesId id, std::vector<SeriesMarker> markers) {
    if (Series* s = find(id)) {
        std::stable_sort(markers.begin(), markers.end(),
                         [](const SeriesMarker& a, const SeriesMarker& b) { return a.time < b.time; });
        s->markers = std::move(markers);
        invalidatePane(s->pane, Invalidation::Light);
    }
}

void ChartModel::attachPrimitive(SeriesId id, std::shared_ptr<SeriesPrimitive> p) {
    if (Series* s = find(id); s && p) {
        s->primitives.push_back(std::move(p));
        invalidatePane(s->pane, Invalidation::Light);
    }
}

void ChartModel::detachPrimitive(SeriesId id, const SeriesPrimitive* p) {
    if (Series* s = find(id)) {
        std::erase_if(s->primitives, [&](const auto& sp) { return sp.get() == p; });
        invalidatePane(s->pane, Invalidation::Light);
    }
}

void ChartModel::requestRepaint(int pane) {
    invalidatePane(pane, Invalidation::Light);
}

// ---------------------------------------------------------------- price scales

PriceScale* ChartModel::priceScale(int pane, const QString& id) {
    if (pane < 0 || pane >= paneCount()) return nullptr;
    ensureLayout(); // callers read the current range before changing it
    return panes_[std::size_t(pane)]->scale(id, true);
}

const PriceScale* ChartModel::priceScale(int pane, const QString& id) const {
    if (pane < 0 || pane >= paneCount()) return nullptr;
    ensureLayout();
    return panes_[std::size_t(pane)]->scale(id, false);
}

void ChartModel::setPriceScaleOptions(int pane, const QString& id, const PriceScaleOptions& o) {
    if (auto* s = priceScale(pane, id)) {
        s->setOptions(o);
        invalidateAll(Invalidation::Full);
    }
}

void ChartModel::setPriceScaleMode(int pane, const QString& id, PriceScaleMode mode) {
    if (auto* s = priceScale(pane, id)) {
        auto o = s->options();
        o.mode = mode;
        o.autoScale = true; // a new unit makes a manual range meaningless
        s->setOptions(o);
        invalidateAll(Invalidation::Full);
    }
}

void ChartModel::setPriceScaleAutoScale(int pane, const QString& id, bool on) {
    if (auto* s = priceScale(pane, id)) {
        auto o = s->options();
        o.autoScale = on;
        s->setOptions(o);
        invalidateAll(Invalidation::Full);
    }
}

void ChartModel::setPriceScaleRange(int pane, const QString& id, const PriceRange& prices) {
    ensureLayout();
    if (auto* s = priceScale(pane, id)) {
        s->setManualPriceRange(prices);
        invalidateAll(Invalidation::Full);
    }
}

PriceRange ChartModel::priceScaleRange(int pane, const QString& id) const {
    const auto* s = priceScale(pane, id);
    return s ? s->visiblePriceRange() : PriceRange{};
}

const PriceScale* ChartModel::axisScale(int pane) const {
    return const_cast<ChartModel*>(this)->axisScale(pane);
}

PriceScale* ChartModel::axisScale(int pane) {
    if (pane < 0 || pane >= paneCount()) return nullptr;
    auto& p = *panes_[std::size_t(pane)];
    auto hasSeries = [&](const QString& scaleId) {
        return std::any_of(p.series.begin(), p.series.end(), [&](SeriesId id) {
            const Series* s = find(id);
            return s && s->opts.visible && s->opts.priceScaleId == scaleId;
        });
    };
    PriceScale* fallback = nullptr;
    for (auto& sc : p.scales) {
        if (!sc->options().visible || !hasSeries(sc->id())) continue;
        if (sc->id() == QLatin1String("right")) return sc.get();
        if (!fallback) fallback = sc.get();
    }
    return fallback;
}

void ChartModel::priceScaleChanged(int pane) {
    invalidatePane(pane, Invalidation::Full);
}

// ---------------------------------------------------------------- time scale

void ChartModel::onTimeScaleChanged() {
    InvalidationMask m;
    m.global = Invalidation::Light;
    m.timeAxis = true;
    invalidate(m);
    if (rangeListener_) rangeListener_();
}

void ChartModel::setVisibleLogicalRange(LogicalRange r) {
    time_.setVisibleLogicalRange(r);
    onTimeScaleChanged();
}

void ChartModel::setVisibleTimeRange(TimeRange r) {
    if (time_.size() == 0) return;
    const double a = time_.timeToLogical(std::min(r.from, r.to));
    const double b = time_.timeToLogical(std::max(r.from, r.to));
    setVisibleLogicalRange({a, b});
}

void ChartModel::fitContent() {
    time_.fitContent();
    onTimeScaleChanged();
}

void ChartModel::scrollToRealTime() {
    time_.scrollToRealTime();
    onTimeScaleChanged();
}

void ChartModel::zoomTimeAt(double x, double factor) {
    ensureLayout();
    time_.zoomAt(x, factor);
    onTimeScaleChanged();
}

void ChartModel::scrollTimeBars(double bars) {
    time_.scrollBars(bars);
    onTimeScaleChanged();
}

void ChartModel::setBarSpacing(double px) {
    time_.setBarSpacing(px);
    onTimeScaleChanged();
}

void ChartModel::resetTimeScale() {
    time_.setDefaultRightOffset(time_.defaultRightOffset());
    time_.reset();
    onTimeScaleChanged();
}

void ChartModel::setRightOffset(double bars) {
    time_.setDefaultRightOffset(bars);
    time_.setRightOffset(bars);
    onTimeScaleChanged();
}

// ---------------------------------------------------------------- conversions

double ChartModel::timeToX(UnixTime t) const {
    ensureLayout();
    return time_.logicalToX(time_.timeToLogical(t));
}

std::optional<UnixTime> ChartModel::xToTime(double x) const {
    ensureLayout();
    return time_.logicalToTime(std::round(time_.xToLogical(x)));
}

double ChartModel::priceToY(SeriesId id, double price) const {
    const Series* s = find(id);
    if (!s) return kNaN;
    const auto* scale = priceScale(s->pane, s->opts.priceScaleId);
    return scale ? scale->priceToY(price) : kNaN;
}

double ChartModel::yToPrice(SeriesId id, double y) const {
    const Series* s = find(id);
    if (!s) return kNaN;
    const auto* scale = priceScale(s->pane, s->opts.priceScaleId);
    return scale ? scale->yToPrice(y) : kNaN;
}

} // namespace kx::chart
