#pragma once
// Contract of the indicator kernels: plain C++ (no Qt), shared by the desktop and the
// server so that a value on a chart and a value in a server-side verdict are computed by
// the same code.
//
// Threading: an Indicator instance is used by one thread at a time; different instances
// are independent (no globals), so batches may run on a thread pool.

#include "core/market/OHLCVBar.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kx::ta {

// One parameter value as the catalogue stores it (numbers, texts such as `src` or
// `maType`, and switches).
using ParamValue = std::variant<std::monostate, double, bool, std::string>;
using ParamMap = std::map<std::string, ParamValue, std::less<>>;

// One plot's series: exactly one value per input bar (NaN where no value exists), except
// where a type documents otherwise. `colors` is empty or holds one 0xAARRGGBB per bar
// (0 = the plot's own colour).
struct PlotSeries {
    std::string id; // catalogue plot id, e.g. "plot0"
    std::vector<double> values;
    std::vector<std::uint32_t> colors;
    // Values for the bars after the last input bar, one per future bar slot, for plots that
    // are drawn shifted into later bars (Ichimoku leading spans, Alligator lines). Filled by
    // compute() only; empty for every other plot.
    std::vector<double> ahead;
};

struct Marker {
    std::int64_t time = 0;   // bar time, seconds
    std::string position;    // "aboveBar" | "belowBar"
    std::string shape;       // "arrowUp" | "arrowDown" | "circle" | "square"
    std::uint32_t color = 0; // 0xAARRGGBB
    std::string text;
};

// A value of an earlier bar that a commit() or update() changed. Plots drawn shifted into
// earlier bars (Ichimoku lagging span, a negative Bollinger offset) and ZigZag pivots learn
// their value only after their own bar. `bar` counts bars since reset(), 0 = the first.
struct Revision {
    std::size_t bar = 0;
    std::size_t plot = 0; // index into compute()'s plots
    double value = 0;
};

struct Output {
    std::vector<PlotSeries> plots;
    std::vector<Marker> markers;
    const PlotSeries* plot(std::string_view id) const {
        for (const auto& p : plots)
            if (p.id == id) return &p;
        return nullptr;
    }
};

// A stateful calculator for one indicator instance (type + parameters).
//
// Batch:       compute(bars) fills `out` for all bars and leaves the instance positioned
//              after the last bar, as if every bar had been committed.
// Incremental: commit(bar) appends a closed bar; update(bar) evaluates the forming bar
//              (the bar after the last committed one) without changing the committed state,
//              so it may be called any number of times per tick. Both write the values of
//              that bar, one per plot in the order of compute()'s plots, into `lastValues`.
// Batch and incremental agree exactly: committing bars one by one (and applying
// lastRevisions()) yields the same values as compute() on the same bars. update() runs on
// a scratch copy of the committed state whose buffers are reused (kernels with a large
// state read it in place), so a tick allocates nothing.
// Output values are finite or NaN, never infinite.
class Indicator {
public:
    virtual ~Indicator() = default;
    virtual void compute(std::span<const OHLCVBar> bars, Output& out) = 0;
    virtual void commit(const OHLCVBar& bar, std::vector<double>& lastValues) = 0;
    virtual void update(const OHLCVBar& bar, std::vector<double>& lastValues) = 0;
    // Markers found by the last update()/commit() (pattern and fractal types). A fractal is
    // found two bars after its own bar, so a marker's time may be earlier than the bar's.
    virtual void lastMarkers(std::vector<Marker>& out) const { out.clear(); }
    // Earlier bars' values that the last update()/commit() changed; applying them to the
    // values collected so far reproduces compute() exactly. After update() they describe
    // the forming state only and must not be applied to committed values.
    virtual void lastRevisions(std::vector<Revision>& out) const { out.clear(); }
    // Plot ids in output order ("plot0", "plot1", ...); empty for marker-only types.
    virtual const std::vector<std::string>& plotIds() const = 0;
    // Number of bars committed since reset() (or covered by the last compute()).
    virtual std::size_t barCount() const = 0;
    virtual void reset() = 0;
};

// Creates the calculator of a catalogue type with its (completed) parameters, or nullptr
// when the type is unknown. A missing or unusable parameter takes the catalogue default;
// periods are floored (Bollinger's rounded) and kept within 1 … kMaxPeriod.
inline constexpr int kMaxPeriod = 100000;

std::unique_ptr<Indicator> createIndicator(std::string_view type, const ParamMap& params);

// Every type createIndicator() knows.
const std::vector<std::string>& knownIndicatorTypes();

} // namespace kx::ta
