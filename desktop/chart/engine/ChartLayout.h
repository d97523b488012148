#pragma once
// The pure layout step: pane, plot and axis rectangles from the chart size and the pane
// stretch factors, and the time-axis ticks of a visible range. No model, no painter.

#include "desktop/chart/engine/ChartTypes.h"

#include <QRectF>
#include <QSizeF>
#include <functional>
#include <vector>

namespace kx::chart {

class TimeFormatter;
class TimeScale;

struct PaneGeometry {
    QRectF rect; // the whole pane row, plot and price axis (widget coordinates)
    QRectF plot;
    QRectF axis;
};

struct TimeTick {
    int index = 0; // bar index in the time index
    double x = 0;
    UnixTime time = 0;
    TickMarkKind kind = TickMarkKind::Time;
    QString label;
};

struct LayoutInput {
    QSizeF size;
    std::vector<double> stretch; // one per pane
    double separator = 1;
    double timeAxisHeight = 26;
    double axisWidth = 56;
};

std::vector<PaneGeometry> layoutPanes(const LayoutInput& in);

// Weight of a tick kind when labels compete for room (year first).
int tickWeight(TickMarkKind k);

// One label at the first bar of every time bucket of a span chosen so that labels stay
// at least `minSpacing` px apart; buckets are taken in the formatter's zone. Lower-weight
// labels that would crowd a heavier one are dropped.
std::vector<TimeTick> buildTimeTicks(const TimeScale& ts, const TimeFormatter& fmt, double minSpacing,
                                     const std::function<QString(UnixTime, TickMarkKind)>& label);

// Calendar date of a day count since 1970-01-01 (proleptic Gregorian).
struct CivilDate {
    int year, month, day;
};
CivilDate civilFromDays(std::int64_t days);

} // namespace kx::chart
