#pragma once
// The Ichimoku cloud between leading span A and span B, drawn beneath the candles: quad by
// quad from one point to the next, bullish where span A lies above span B (by the sum of
// both ends), bearish otherwise, each kind switchable. It holds its own points, including
// the part ahead of the last bar, because the span lines may be switched off.

#include "desktop/chart/engine/Series.h"

#include <QColor>
#include <vector>

namespace kx::plotting {

struct CloudPoint {
    chart::UnixTime time = 0;
    double spanA = 0;
    double spanB = 0;
    friend bool operator==(const CloudPoint&, const CloudPoint&) = default;
};

class IchimokuCloudPlugin : public chart::SeriesPrimitive {
public:
    IchimokuCloudPlugin();
    // Fewer than two points clear the cloud.
    void setPoints(std::vector<CloudPoint> points);
    const std::vector<CloudPoint>& points() const { return points_; }
    void setColors(QColor bullish, QColor bearish);
    QColor bullishColor() const { return bullish_; }
    QColor bearishColor() const { return bearish_; }
    void setSidesVisible(bool bullish, bool bearish);
    bool bullishVisible() const { return showBullish_; }
    bool bearishVisible() const { return showBearish_; }
    bool drawnWhileSeriesHidden() const override { return true; }
    void drawBackground(QPainter& p, const chart::PrimitiveContext& ctx) override;

private:
    std::vector<CloudPoint> points_;
    QColor bullish_, bearish_;
    bool showBullish_ = true, showBearish_ = true;
};

} // namespace kx::plotting
