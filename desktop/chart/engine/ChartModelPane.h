#pragma once
// Private to the model's sources: what a pane holds.

#include "desktop/chart/engine/ChartModel.h"

namespace kx::chart {

struct ChartModel::PaneState {
    double stretch = 1;
    std::vector<SeriesId> series;
    std::vector<std::unique_ptr<PriceScale>> scales;
    std::vector<PriceTick> ticks;
    double labelWidth = 0;

    PriceScale* scale(const QString& id, bool create) {
        for (auto& s : scales)
            if (s->id() == id) return s.get();
        if (!create) return nullptr;
        PriceScaleOptions o;
        if (id != QLatin1String("right")) {
            o.marginTop = 0.2;
            o.marginBottom = 0.05;
        }
        scales.push_back(std::make_unique<PriceScale>(id, o));
        return scales.back().get();
    }
};

} // namespace kx::chart
