// ChartManager: coordinates, hit tests, crosshair, clicks and screenshots.
#include "desktop/chart/ChartManager.h"

#include <QBuffer>
#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace kx {

using namespace chart;

namespace {
const QString kRight = QStringLiteral("right");
constexpr double kDefaultAxisWidth = 56;
constexpr double kDefaultTimeAxisHeight = 28;
constexpr qint64 kDoubleClickMs = 400;
} // namespace

std::optional<double> ChartManager::timeToX(UnixTime t) const {
    if (rawBars_.empty()) return std::nullopt;
    const double x = model().timeToX(t);
    return isNum(x) ? std::optional<double>(x) : std::nullopt;
}

std::optional<UnixTime> ChartManager::xToTime(double x) const {
    if (rawBars_.empty()) return std::nullopt;
    return model().xToTime(x);
}

std::optional<double> ChartManager::priceToY(double price) const {
    const double y = model().priceToY(mainSeries_, price);
    return isNum(y) ? std::optional<double>(y) : std::nullopt;
}

std::optional<double> ChartManager::yToPrice(double y) const {
    const double p = model().yToPrice(mainSeries_, y);
    return isNum(p) ? std::optional<double>(p) : std::nullopt;
}

bool ChartManager::isOnPriceAxis(double x, double y) const {
    const int pane = model().paneAtY(y);
    const auto* g = model().paneGeometry(pane);
    const double width = widget_ ? widget_->width() : 0;
    const double axis = (g && g->axis.width() > 0) ? g->axis.width() : kDefaultAxisWidth;
    return x >= width - axis && x <= width;
}

bool ChartManager::isOnTimeAxis(double y) const {
    const double height = widget_ ? widget_->height() : 0;
    const QRectF ta = model().timeAxisRect();
    const double h = ta.height() > 0 ? ta.height() : kDefaultTimeAxisHeight;
    return y >= height - h && y <= height;
}

bool ChartManager::isCandlePanePriceAxis(double x, double y) const {
    return model().paneAtY(y) == 0 && isOnPriceAxis(x, y);
}

bool ChartManager::isInCandlePlotArea(double x, double y) const {
    const auto* g = model().paneGeometry(0);
    return g && g->plot.contains(QPointF(x, y));
}

std::optional<int> ChartManager::nearestBarIndexAt(double x, double maxDistanceBars) const {
    if (rawBars_.empty()) return std::nullopt;
    const auto t = model().xToTime(x);
    if (!t) return std::nullopt;
    const auto it = std::lower_bound(rawBars_.begin(), rawBars_.end(), *t,
                                     [](const OHLCVBar& b, UnixTime v) { return b.time < v; });
    if (it != rawBars_.end() && it->time == *t) return int(it - rawBars_.begin());
    const double limit = maxDistanceBars * double(barIntervalSeconds(rawBars_));
    int best = -1;
    double dist = 0;
    if (it != rawBars_.end()) {
        best = int(it - rawBars_.begin());
        dist = double(it->time - *t);
    }
    if (it != rawBars_.begin()) {
        const auto prev = std::prev(it);
        if (best < 0 || double(*t - prev->time) <= dist) {
            best = int(prev - rawBars_.begin());
            dist = double(*t - prev->time);
        }
    }
    if (best < 0 || (maxDistanceBars >= 0 && dist > limit)) return std::nullopt;
    return best;
}

bool ChartManager::isClickOnMainSeries(double x, double y) const {
    if (!hasMainSeries() || !isInCandlePlotArea(x, y)) return false;
    const auto idx = nearestBarIndexAt(x, 0.55);
    const auto* g = model().paneGeometry(0);
    if (!idx || !g) return false;
    const auto price = yToPrice(y - g->rect.top());
    if (!price) return false;
    const OHLCVBar& b = rawBars_[std::size_t(*idx)];
    const double range = b.high - b.low;
    if (type_ == ChartType::Line || type_ == ChartType::Area || type_ == ChartType::Baseline) {
        const double tol = std::max({std::abs(b.close) * 0.008, range * 0.15, 1e-8});
        return std::abs(*price - b.close) <= tol;
    }
    const double pad = std::max({range * 0.12, std::abs(b.close) * 0.0008, 1e-8});
    return *price >= b.low - pad && *price <= b.high + pad;
}

QString ChartManager::entryForSeries(SeriesId id) const {
    if (id == kNoSeries) return {};
    if (id == mainSeries_) return kMainEntry;
    for (const auto& e : indicators_)
        for (const auto& s : e.series)
            if (s.series == id) return e.id;
    return {};
}

QString ChartManager::entryAtPane(int pane) const {
    if (pane == 0) return (!hovered_.isEmpty() && hovered_ != kMainEntry) ? hovered_ : kMainEntry;
    if (volumePaneEnabled_ && pane == 1) return {};
    for (const auto& e : indicators_)
        if (e.pane == pane && !e.overlay) return e.id;
    return {};
}

QString ChartManager::resolveEntryAtChartPoint(double x, double y) const {
    if (isOnPriceAxis(x, y) || isOnTimeAxis(y)) return {};
    return entryAtPane(model().paneAtY(y));
}

std::optional<double> ChartManager::getTradePriceAtChartPoint(double x, double y) const {
    if (model().paneAtY(y) != 0 || isOnPriceAxis(x, y) || isOnTimeAxis(y)) return std::nullopt;
    const auto* g = model().paneGeometry(0);
    const auto p = g ? yToPrice(y - g->rect.top()) : std::nullopt;
    if (!p || !(*p > 0)) return std::nullopt;
    return p;
}

int ChartManager::resolveNearestBarIndexAtClientPoint(QPointF globalPos) const {
    if (!widget_) return -1;
    const QPointF pt = widget_->mapFromGlobal(globalPos);
    if (!widget_->rect().contains(pt.toPoint()) || isOnPriceAxis(pt.x(), pt.y()) || isOnTimeAxis(pt.y()) ||
        model().paneAtY(pt.y()) < 0)
        return -1;
    const auto idx = nearestBarIndexAt(pt.x(), 1.0);
    return idx.value_or(-1);
}

std::optional<ChartManager::Band> ChartManager::getCandlePaneTimeAxisBand() const {
    const auto* g0 = model().paneGeometry(0);
    if (!g0 || g0->rect.height() < 48) return std::nullopt;
    bool below = false;
    for (int i = 1; i < model().paneCount(); ++i)
        below = below || model().paneGeometry(i)->rect.height() >= 1;
    if (!below) return std::nullopt;
    return Band{g0->rect.bottom() - 22, 22};
}

std::vector<TimeBandLabel> ChartManager::getCandlePaneTimeAxisOverlay() const {
    std::vector<TimeBandLabel> out;
    const auto band = getCandlePaneTimeAxisBand();
    const auto* g0 = model().paneGeometry(0);
    const auto& ts = model().timeScale();
    if (!band || !g0 || rawBars_.size() < 2 || ts.size() == 0) return out;
    const auto r = ts.visibleLogicalRange();
    const int i0 = std::clamp(int(std::ceil(r.from)), 0, ts.size() - 1);
    const int i1 = std::clamp(int(std::floor(r.to)), 0, ts.size() - 1);
    if (i1 <= i0) return out;
    const auto& times = ts.times();
    const double plotW = g0->plot.width();
    const int target = std::clamp(int(std::floor(plotW / 92)), 3, 10);
    // Daily and weekly charts span months to years: their buckets grow to a quarter and a year
    // so that a narrow grid slot still gets a handful of readable labels.
    static const std::int64_t steps[] = {60,      120,     300,     600,      900,     1800,   3600,
                                         7200,    10800,   21600,   43200,    86400,   172800, 604800,
                                         1209600, 2592000, 7776000, 15552000, 31536000};
    const double span = double(times[std::size_t(i1)] - times[std::size_t(i0)]);
    std::int64_t step = 31536000;
    for (auto s : steps)
        if (span / double(s) <= target) {
            step = s;
            break;
        }
    const auto& fmt = model().timeFormatter();
    std::int64_t prevBucket = std::numeric_limits<std::int64_t>::min();
    std::int64_t prevDay = std::numeric_limits<std::int64_t>::min();
    for (int i = i0; i <= i1; ++i) {
        const UnixTime t = times[std::size_t(i)];
        const std::int64_t local = t + fmt.offsetAt(t);
        const std::int64_t bucket = local >= 0 ? local / step : (local - step + 1) / step;
        if (bucket == prevBucket) continue;
        prevBucket = bucket;
        const double x = ts.logicalToX(i);
        if (x < 12 || x > plotW - 12) continue;
        const std::int64_t day = local >= 0 ? local / 86400 : (local - 86399) / 86400;
        const bool isDate =
            step >= 86400 || (prevDay != std::numeric_limits<std::int64_t>::min() && day != prevDay);
        prevDay = day;
        out.push_back({x, t, model().tickLabel(t, isDate ? TickMarkKind::Day : TickMarkKind::Time), isDate});
    }
    return out;
}

QString ChartManager::formatCrosshairAxisTime(UnixTime t) const {
    return model().crosshairTimeLabel(t);
}

// ---------------------------------------------------------------- crosshair values and clicks

void ChartManager::onCrosshairMoved(const ChartPointerEvent& e) {
    hovered_ = entryForSeries(e.hoveredSeries);
    emit crosshairMoved(e);
}

QHash<QString, std::vector<double>>
ChartManager::getIndicatorValuesFromParams(const ChartPointerEvent& e) const {
    QHash<QString, std::vector<double>> out;
    for (const auto& entry : indicators_) {
        std::vector<double> vals;
        for (const auto& s : entry.series)
            for (const auto& v : e.values)
                if (v.series == s.series && isNum(v.value)) vals.push_back(v.value);
        if (!vals.empty()) out.insert(entry.type, vals);
    }
    return out;
}

QHash<QString, std::vector<double>>
ChartManager::getIndicatorValuesByIdFromParams(const ChartPointerEvent& e) const {
    QHash<QString, std::vector<double>> out;
    auto valueOf = [&](SeriesId id) {
        for (const auto& sv : e.values)
            if (sv.series == id) return sv.value;
        return kNaN;
    };
    for (const auto& entry : indicators_) {
        std::vector<double> vals;
        bool any = false;
        if (entry.plotOrder.isEmpty()) {
            for (const auto& s : entry.series)
                vals.push_back(valueOf(s.series));
        } else {
            // Plot order with NaN for plots that have no series, so values and plot
            // colours stay aligned.
            for (const auto& plotId : entry.plotOrder) {
                double v = kNaN;
                for (const auto& s : entry.series)
                    if (s.plotId == plotId) v = valueOf(s.series);
                vals.push_back(v);
            }
        }
        for (double v : vals)
            any = any || isNum(v);
        if (any) out.insert(entry.id, vals);
    }
    return out;
}

void ChartManager::setCrosshairAtTime(UnixTime t) {
    const auto bar = getBarAtTime(t);
    const int index = model().timeScale().indexOfTime(t);
    if (!bar || index < 0) return;
    model().setCrosshairAt(index, (bar->high + bar->low) / 2, 0);
}

void ChartManager::clearCrosshairPosition() {
    model().clearCrosshair();
}

void ChartManager::onWidgetClicked(const ChartPointerEvent& e) {
    if (!rawBars_.empty() && e.pane >= 0) {
        if (const auto idx = nearestBarIndexAt(e.point.x(), -1))
            emit barSelectClicked(*idx, qint64(rawBars_[std::size_t(*idx)].time));
    }
    const QString target = entryAtPane(e.pane);
    if (target.isEmpty()) return;
    const auto top = getPaneTopY(e.pane).value_or(0);
    const QPointF point(0, top);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (singleClickTimer_.isActive() && target == lastClickTarget_ && now - lastClickMs_ <= kDoubleClickMs) {
        singleClickTimer_.stop();
        lastClickMs_ = 0;
        lastClickTarget_.clear();
        emit seriesDoubleClicked(target, point);
        return;
    }
    // A click on another target fires the earlier one's single click now.
    if (singleClickTimer_.isActive()) {
        singleClickTimer_.stop();
        emit seriesClicked(pendingClickTarget_, pendingClickPoint_);
    }
    lastClickMs_ = now;
    lastClickTarget_ = target;
    pendingClickTarget_ = target;
    pendingClickPoint_ = point;
    singleClickTimer_.start();
}

// ---------------------------------------------------------------- screenshot

QImage ChartManager::screenshotImage() {
    return widget_ ? widget_->screenshot() : QImage();
}

QString ChartManager::screenshot() {
    const QImage img = screenshotImage();
    if (img.isNull()) return {};
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    if (!img.save(&buf, "PNG")) return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

} // namespace kx
