#pragma once
// Contract of the indicator kernels: plain C++ (no Qt), shared by the desktop and the
// server so that a value on a chart and a value in a server-side verdict are computed by
// the same code.
//
// Threading: an Indicator instance is used by one thread at a time; different instances
// are independent (no globals), so batches may run on a thread pool.

#include "core/market/OHLCVBar.h"

#include <cmath>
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
};

struct Marker {
    std::int64_t time = 0;  // bar time, seconds
    std::string position;   // "aboveBar" | "belowBar"
    std::string shape;      // "arrowUp" | "arrowDown" | "circle" | "square"
    std::uint32_t color = 0; // 0xAARRGGBB
    std::string text;
};

struct Output {
    std::vector<PlotSeries> plots;
    std::vector<Marker> markers;
    const PlotSeries* plot(std::string_view id) const
    {
        for (const auto& p : plots)
            if (p.id == id)
                return &p;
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
// Batch and incremental agree exactly: committing bars one by one yields the same values
// as compute() on the same bars.
class Indicator {
public:
    virtual ~Indicator() = default;
    virtual void compute(std::span<const OHLCVBar> bars, Output& out) = 0;
    virtual void commit(const OHLCVBar& bar, std::vector<double>& lastValues) = 0;
    virtual void update(const OHLCVBar& bar, std::vector<double>& lastValues) = 0;
    // Markers found at the forming bar by update()/commit() (pattern and fractal types).
    virtual void lastMarkers(std::vector<Marker>& out) const { out.clear(); }
    virtual void reset() = 0;
};

// Creates the calculator of a catalogue type with its (completed) parameters, or nullptr
// when the type is unknown.
std::unique_ptr<Indicator> createIndicator(std::string_view type, const ParamMap& params);

// Every type createIndicator() knows.
const std::vector<std::string>& knownIndicatorTypes();

} // namespace kx::ta
