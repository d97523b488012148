#include "core/indicators/ta/Kernel.h"

namespace kx::ta::detail {

std::span<const FactoryEntry> trendFactories() {
    return {};
}

} // namespace kx::ta::detail
