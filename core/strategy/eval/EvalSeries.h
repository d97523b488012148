#pragma once
// Bars, indicator series and timeframe alignment for one evaluator (private).
//
// Indicator outputs are cached by (timeframe, type, prepared parameters, input form), so
// every condition that reads a line of the same computation shares it.

#include "core/indicators/ta/Indicator.h"
#include "core/strategy/conditions/StrategyEditorDef.h"
#include "core/strategy/eval/StrategyEvaluator.h"

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <memory>
#include <vector>

namespace kx::strategy::eval_detail {

using Series = std::vector<double>;
using SeriesPtr = std::shared_ptr<const Series>;

enum class BarField { Open, High, Low, Close, Volume };

// What the kernel is fed: the bars as they are, bars whose four prices are the close (for
// extremes of the close), or bars whose close is the volume (for averages of the volume).
enum class InputForm { Bars, CloseOnly, VolumeAsClose };

class SeriesStore {
public:
    SeriesStore(TimeframeBars bars, IndicatorSettingsDocs docs);

    // Canonical strategy code of a timeframe key ("1D" → "1d"); empty for an unknown code.
    static QString canonicalTimeframe(const QString& code);

    // Bars of a canonical timeframe; empty when none were given.
    const BarList& bars(const QString& tf) const;
    qsizetype barCount(const QString& tf) const { return qsizetype(bars(tf).size()); }

    SeriesPtr barSeries(const QString& tf, BarField field);
    // Plot `plot` of catalogue `type` computed with the owner's parameters of the type with
    // `changes` laid over them; shifted `shift` bars later (value at t = value computed at
    // t − shift). Null for an unknown type or plot.
    SeriesPtr indicatorPlot(const QString& tf, const QString& type, const QJsonObject& changes, int plot,
                            InputForm form = InputForm::Bars, int shift = 0);
    // The owner's effective parameters of a catalogue type (defaults, stored, request).
    QJsonObject effectiveParams(const QString& type) const;

    // For every bar of `to`, the index of the last bar of `from` that has closed by the end of
    // that bar (−1 when none).
    const std::vector<int>& timeMap(const QString& from, const QString& to);
    std::shared_ptr<const std::vector<int>> timeMapPtr(const QString& from, const QString& to);
    // `series` of timeframe `from` read on the bars of `to`.
    SeriesPtr mapSeries(const SeriesPtr& series, const QString& from, const QString& to);

    int computations() const { return computations_; }

private:
    static QString outputKeyOf(const QString& tf, const QString& type, const QJsonObject& prepared,
                               InputForm form);
    const ta::Output* output(const QString& tf, const QString& type, const QJsonObject& prepared,
                             InputForm form);

    TimeframeBars bars_;
    IndicatorSettingsDocs docs_;
    QHash<QString, std::shared_ptr<ta::Output>> outputs_;
    QHash<QString, SeriesPtr> series_;
    QHash<QString, std::shared_ptr<const std::vector<int>>> timeMaps_;
    QHash<QString, BarList> derivedBars_;
    // Series whose addresses key the mapped-series cache stay alive, so an address is never reused.
    std::vector<SeriesPtr> held_;
    int computations_ = 0;
};

} // namespace kx::strategy::eval_detail
