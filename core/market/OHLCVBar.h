#pragma once
// One candle. Plain C++ so that indicator kernels can use it without Qt.

#include <cstdint>
#include <vector>

namespace kx {

struct OHLCVBar {
    std::int64_t time = 0; // start of the candle's bucket, whole seconds since the epoch, UTC
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    double volume = 0; // base-asset quantity traded in the bucket

    friend bool operator==(const OHLCVBar&, const OHLCVBar&) = default;
};

// Ascending by time, unique times.
using BarList = std::vector<OHLCVBar>;

} // namespace kx
