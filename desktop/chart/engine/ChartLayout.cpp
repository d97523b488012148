#include "desktop/chart/engine/ChartLayout.h"

#include "desktop/chart/engine/Formatters.h"
#include "desktop/chart/engine/TimeScale.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kx::chart {

std::vector<PaneGeometry> layoutPanes(const LayoutInput& in) {
    std::vector<PaneGeometry> out(in.stretch.size());
    if (out.empty()) return out;
    const double plotW = std::max(0.0, in.size.width() - in.axisWidth);
    const double seps = in.separator * double(out.size() - 1);
    const double avail = std::max(0.0, in.size.height() - in.timeAxisHeight - seps);
    double total = 0;
    for (double s : in.stretch)
        total += std::max(0.0, s);
    double acc = 0;
    double top = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        acc += std::max(0.0, in.stretch[i]);
        // Rounded cumulative edges: heights add up exactly and no pane drifts by a pixel.
        const double bottom = total > 0 ? std::round(avail * acc / total)
                                        : std::round(avail * double(i + 1) / double(out.size()));
        const double y = top + in.separator * double(i);
        const double h = std::max(0.0, bottom - top);
        auto& g = out[i];
        g.rect = QRectF(0, y, in.size.width(), h);
        g.plot = QRectF(0, y, plotW, h);
        g.axis = QRectF(plotW, y, in.axisWidth, h);
        top = bottom;
    }
    return out;
}

int tickWeight(TickMarkKind k) {
    switch (k) {
    case TickMarkKind::Year:
        return 4;
    case TickMarkKind::Month:
        return 3;
    case TickMarkKind::Day:
        return 2;
    case TickMarkKind::Time:
        return 1;
    case TickMarkKind::TimeWithSeconds:
        return 0;
    }
    return 0;
}

CivilDate civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = std::int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {int(y + (m <= 2)), int(m), int(d)};
}

namespace {
// Bucket spans: seconds below a day, then days, then months (negative = months).
constexpr std::array<std::int64_t, 22> kSpans{1,     5,      10,     15,   30,   60,    120,   300,
                                              600,   900,    1800,   3600, 7200, 10800, 21600, 43200,
                                              86400, 172800, 604800, -1,   -3,   -12};

struct Local {
    std::int64_t sec;  // local seconds
    std::int64_t days; // local day number
    CivilDate date;
};

std::int64_t bucketOf(const Local& l, std::int64_t span) {
    if (span > 0 && span < 86400) return l.sec >= 0 ? l.sec / span : (l.sec - span + 1) / span;
    if (span == 604800) return (l.days + 3) >= 0 ? (l.days + 3) / 7 : (l.days + 3 - 6) / 7; // Monday weeks
    if (span > 0) return l.days >= 0 ? l.days / (span / 86400) : (l.days - span / 86400 + 1) / (span / 86400);
    const std::int64_t months = std::int64_t(l.date.year) * 12 + (l.date.month - 1);
    return months / -span;
}
} // namespace

std::vector<TimeTick> buildTimeTicks(const TimeScale& ts, const TimeFormatter& fmt, double minSpacing,
                                     const std::function<QString(UnixTime, TickMarkKind)>& label) {
    std::vector<TimeTick> ticks;
    const auto& times = ts.times();
    if (times.empty() || ts.width() <= 0) return ticks;
    const auto r = ts.visibleLogicalRange();
    const int last = ts.size() - 1;
    const int i0 = std::clamp(int(std::floor(r.from)) - 1, 0, last);
    const int i1 = std::clamp(int(std::ceil(r.to)) + 1, 0, last);
    if (i1 <= i0) return ticks;
    const double secPerPx =
        double(times[std::size_t(i1)] - times[std::size_t(i0)]) / (double(i1 - i0) * ts.barSpacing());
    std::int64_t span = kSpans.back();
    for (auto s : kSpans) {
        const double secs = s > 0 ? double(s) : double(-s) * 30 * 86400;
        if (secs / std::max(secPerPx, 1e-9) >= minSpacing) {
            span = s;
            break;
        }
    }
    auto local = [&](UnixTime t, const Local* before) {
        Local l;
        l.sec = t + fmt.offsetAt(t);
        l.days = l.sec >= 0 ? l.sec / 86400 : (l.sec - 86399) / 86400;
        // Most neighbouring bars share a day: reuse its calendar date.
        l.date = (before && before->days == l.days) ? before->date : civilFromDays(l.days);
        return l;
    };
    Local prev = local(times[std::size_t(i0)], nullptr);
    std::int64_t prevBucket = bucketOf(prev, span);
    for (int i = i0 + 1; i <= i1; ++i) {
        const Local cur = local(times[std::size_t(i)], &prev);
        const std::int64_t b = bucketOf(cur, span);
        if (b != prevBucket) {
            TickMarkKind kind = TickMarkKind::Time;
            if (cur.date.year != prev.date.year)
                kind = TickMarkKind::Year;
            else if (cur.date.month != prev.date.month)
                kind = TickMarkKind::Month;
            else if (cur.days != prev.days)
                kind = TickMarkKind::Day;
            else if (span < 60)
                kind = TickMarkKind::TimeWithSeconds;
            const double x = ts.logicalToX(i);
            if (x >= -minSpacing && x <= ts.width() + minSpacing)
                ticks.push_back({i, x, times[std::size_t(i)], kind, {}});
        }
        prev = cur;
        prevBucket = b;
    }
    // Keep heavier labels first, then fill in lighter ones where room remains.
    std::vector<std::size_t> order(ticks.size());
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return tickWeight(ticks[a].kind) > tickWeight(ticks[b].kind);
    });
    std::vector<char> keep(ticks.size(), 0);
    std::vector<double> kept;
    for (auto k : order) {
        const double x = ticks[k].x;
        const bool crowded =
            std::any_of(kept.begin(), kept.end(), [&](double kx) { return std::abs(kx - x) < minSpacing; });
        if (!crowded) {
            keep[k] = 1;
            kept.push_back(x);
        }
    }
    std::vector<TimeTick> out;
    out.reserve(kept.size());
    for (std::size_t k = 0; k < ticks.size(); ++k)
        if (keep[k]) {
            ticks[k].label = label(ticks[k].time, ticks[k].kind);
            out.push_back(std::move(ticks[k]));
        }
    return out;
}

} // namespace kx::chart
