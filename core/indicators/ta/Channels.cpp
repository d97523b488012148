#include "core/indicators/ta/Kernel.h"

namespace kx::ta::detail {

std::span<const FactoryEntry> channelFactories() {
    return {};
}

} // namespace kx::ta::detail
