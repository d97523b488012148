// Parameter reading and the type registry behind createIndicator().

#include "core/indicators/ta/Kernel.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

namespace kx::ta {
namespace detail {

double num(const ParamMap& p, std::string_view key, double def) {
    const auto it = p.find(key);
    if (it == p.end()) return def;
    if (const double* d = std::get_if<double>(&it->second)) return std::isfinite(*d) ? *d : def;
    if (const std::string* s = std::get_if<std::string>(&it->second)) {
        // Saved numbers sometimes arrive as text ("14"); anything else is no number.
        const char* b = s->data();
        const char* e = b + s->size();
        while (b < e && *b == ' ')
            ++b;
        while (e > b && e[-1] == ' ')
            --e;
        double v = 0;
        const auto r = std::from_chars(b, e, v);
        if (b != e && r.ec == std::errc() && r.ptr == e && std::isfinite(v)) return v;
    }
    return def;
}

static int clampPeriod(double v, int def) {
    if (v == 0) return def;
    if (v < 1) return 1;
    if (v > kMaxPeriod) return kMaxPeriod;
    return static_cast<int>(v);
}

int period(const ParamMap& p, std::string_view key, int def) {
    return clampPeriod(std::floor(num(p, key, def)), def);
}

int roundedPeriod(const ParamMap& p, std::string_view key, int def) {
    return clampPeriod(std::round(num(p, key, def)), def);
}

std::string text(const ParamMap& p, std::string_view key, std::string_view def) {
    const auto it = p.find(key);
    if (it != p.end())
        if (const std::string* s = std::get_if<std::string>(&it->second)) return *s;
    return std::string(def);
}

Source parseSource(std::string_view s) {
    static constexpr std::array<std::pair<std::string_view, Source>, 7> names{{
        {"close", Source::Close},
        {"open", Source::Open},
        {"high", Source::High},
        {"low", Source::Low},
        {"hl2", Source::HL2},
        {"hlc3", Source::HLC3},
        {"ohlc4", Source::OHLC4},
    }};
    for (const auto& [name, src] : names)
        if (name == s) return src;
    return Source::Close;
}

SignalMa::Kind signalKind(std::string_view s, bool allowNone) {
    if (s == "EMA") return SignalMa::EmaK;
    if (s == "WMA") return SignalMa::WmaK;
    if (allowNone && s == "None") return SignalMa::None;
    return SignalMa::SmaK;
}

namespace {

using Table = std::span<const FactoryEntry> (*)();
constexpr std::array<Table, 9> kTables{ownFactories,        movingAverageFactories, channelFactories,
                                       oscillatorFactories, momentumFactories,      trendFactories,
                                       volatilityFactories, volumeFactories,        patternFactories};

} // namespace
} // namespace detail

std::unique_ptr<Indicator> createIndicator(std::string_view type, const ParamMap& params) {
    for (const auto table : detail::kTables)
        for (const auto& e : table())
            if (e.type == type) return e.make(params);
    return nullptr;
}

const std::vector<std::string>& knownIndicatorTypes() {
    // Built once from constant tables; read-only afterwards, so sharing it across threads
    // is safe.
    static const std::vector<std::string> types = [] {
        std::vector<std::string> v;
        for (const auto table : detail::kTables)
            for (const auto& e : table())
                v.emplace_back(e.type);
        return v;
    }();
    return types;
}

} // namespace kx::ta
