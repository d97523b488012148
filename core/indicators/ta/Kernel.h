#pragma once
// Private to the kernels: parameter reading, price sources and the adapter that turns one
// incremental state machine per type into the Indicator contract.
//
// A kernel is a copyable struct with
//   explicit K(const ParamMap&);          reads its parameters (defaults from the catalogue)
//   int plots() const;                    number of plots
//   void reset();
//   void step(const OHLCVBar&, StepCtx&); consumes one bar, writes one value per plot
// and optionally
//   static constexpr bool kColors = true; writes a colour per plot and bar
//   void fillAhead(std::vector<PlotSeries>&) const; values past the last bar
//   void peek(const OHLCVBar&, StepCtx&) const;     the forming bar's values without a copy
// compute() is reset() plus step() over every bar, commit() is one step(), update() is
// one step() on a copy of the committed state, so batch and incremental agree by
// construction.

#include "core/indicators/ta/Blocks.h"
#include "core/indicators/ta/Indicator.h"

#include <span>
#include <string_view>

namespace kx::ta::detail {

// ---- parameters -----------------------------------------------------------------------

// A number, a numeric text, or the default (missing, switch, other text, non-finite).
double num(const ParamMap& p, std::string_view key, double def);
// A period: num() floored; zero or no number gives the default; kept within 1 … kMaxPeriod.
int period(const ParamMap& p, std::string_view key, int def);
// As period() but rounded to the nearest whole number.
int roundedPeriod(const ParamMap& p, std::string_view key, int def);
std::string text(const ParamMap& p, std::string_view key, std::string_view def);

enum class Source { Close, Open, High, Low, HL2, HLC3, OHLC4 };
// "close", "open", "high", "low", "hl2", "hlc3", "ohlc4"; anything else is close.
Source parseSource(std::string_view s);
inline Source source(const ParamMap& p, std::string_view def = "close") {
    return parseSource(text(p, "src", def));
}
inline double price(const OHLCVBar& b, Source s) {
    switch (s) {
    case Source::Open:
        return b.open;
    case Source::High:
        return b.high;
    case Source::Low:
        return b.low;
    case Source::HL2:
        return (b.high + b.low) / 2;
    case Source::HLC3:
        return (b.high + b.low + b.close) / 3;
    case Source::OHLC4:
        return (b.open + b.high + b.low + b.close) / 4;
    case Source::Close:
        break;
    }
    return b.close;
}
// "EMA", "WMA", "None" as given; anything else SMA (the own calculators' signal lines).
SignalMa::Kind signalKind(std::string_view s, bool allowNone);

// ---- kernel adapter ---------------------------------------------------------------------

struct StepCtx {
    double* v = nullptr;        // one value per plot, preset to NaN
    std::uint32_t* c = nullptr; // one colour per plot, preset to 0 (kColors kernels)
    std::vector<Marker>* markers = nullptr;
    std::vector<Revision>* revisions = nullptr;
    std::size_t bar = 0; // index of this bar since reset()
};

template <class K>
concept HasColors = requires {
    K::kColors;
};
template <class K>
concept HasPeek = requires(const K& k, const OHLCVBar& b, StepCtx& c) {
    k.peek(b, c);
};
template <class K>
concept HasAhead = requires(const K& k, std::vector<PlotSeries>& p) {
    k.fillAhead(p);
};

template <class K> class KernelIndicator final : public Indicator {
public:
    explicit KernelIndicator(const ParamMap& params)
        : k_(params)
        , scratch_(k_) {
        const int n = k_.plots();
        for (int i = 0; i < n; ++i)
            ids_.push_back("plot" + std::to_string(i));
        vals_.assign(static_cast<std::size_t>(n), kNaN);
        cols_.assign(static_cast<std::size_t>(n), 0);
    }

    void compute(std::span<const OHLCVBar> bars, Output& out) override {
        reset();
        const std::size_t n = bars.size();
        const std::size_t np = ids_.size();
        out.plots.resize(np);
        out.markers.clear();
        for (std::size_t p = 0; p < np; ++p) {
            out.plots[p].id = ids_[p];
            out.plots[p].values.assign(n, kNaN);
            out.plots[p].colors.clear();
            if constexpr (HasColors<K>) out.plots[p].colors.assign(n, 0);
            out.plots[p].ahead.clear();
        }
        revs_.clear();
        for (std::size_t i = 0; i < n; ++i) {
            StepCtx ctx = context(out.markers, i);
            k_.step(bars[i], ctx);
            for (std::size_t p = 0; p < np; ++p) {
                out.plots[p].values[i] = clean(vals_[p]);
                if constexpr (HasColors<K>) out.plots[p].colors[i] = cols_[p];
            }
            for (const Revision& r : revs_)
                out.plots[r.plot].values[r.bar] = clean(r.value);
            revs_.clear();
        }
        count_ = n;
        if constexpr (HasAhead<K>) {
            k_.fillAhead(out.plots);
            for (auto& p : out.plots)
                for (double& a : p.ahead)
                    a = clean(a);
        }
    }

    void commit(const OHLCVBar& bar, std::vector<double>& lastValues) override {
        markers_.clear();
        revs_.clear();
        StepCtx ctx = context(markers_, count_);
        k_.step(bar, ctx);
        ++count_;
        publish(lastValues);
    }

    void update(const OHLCVBar& bar, std::vector<double>& lastValues) override {
        markers_.clear();
        revs_.clear();
        StepCtx ctx = context(markers_, count_);
        if constexpr (HasPeek<K>) {
            k_.peek(bar, ctx); // large state: evaluated in place
        } else {
            scratch_ = k_; // same shapes: the buffers are reused, nothing is allocated
            scratch_.step(bar, ctx);
        }
        publish(lastValues);
    }

    void lastMarkers(std::vector<Marker>& out) const override { out = markers_; }
    void lastRevisions(std::vector<Revision>& out) const override { out = revs_; }
    const std::vector<std::string>& plotIds() const override { return ids_; }
    std::size_t barCount() const override { return count_; }
    void reset() override {
        k_.reset();
        count_ = 0;
        markers_.clear();
        revs_.clear();
    }

private:
    StepCtx context(std::vector<Marker>& markers, std::size_t bar) {
        std::fill(vals_.begin(), vals_.end(), kNaN);
        std::fill(cols_.begin(), cols_.end(), 0u);
        return StepCtx{vals_.data(), cols_.data(), &markers, &revs_, bar};
    }
    void publish(std::vector<double>& lastValues) {
        lastValues.resize(vals_.size());
        for (std::size_t p = 0; p < vals_.size(); ++p)
            lastValues[p] = clean(vals_[p]);
        for (Revision& r : revs_)
            r.value = clean(r.value);
    }

    K k_;
    K scratch_;
    std::vector<std::string> ids_;
    std::vector<double> vals_;
    std::vector<std::uint32_t> cols_;
    std::vector<Marker> markers_;
    std::vector<Revision> revs_;
    std::size_t count_ = 0;
};

using Factory = std::unique_ptr<Indicator> (*)(const ParamMap&);
struct FactoryEntry {
    std::string_view type;
    Factory make;
};
template <class K> std::unique_ptr<Indicator> make(const ParamMap& p) {
    return std::make_unique<KernelIndicator<K>>(p);
}

// Per-category tables, defined next to their kernels.
std::span<const FactoryEntry> ownFactories();
std::span<const FactoryEntry> movingAverageFactories();
std::span<const FactoryEntry> channelFactories();
std::span<const FactoryEntry> oscillatorFactories();
std::span<const FactoryEntry> momentumFactories();
std::span<const FactoryEntry> trendFactories();
std::span<const FactoryEntry> volatilityFactories();
std::span<const FactoryEntry> volumeFactories();
std::span<const FactoryEntry> patternFactories();

// ---- helpers shared by several kernels --------------------------------------------------

// True range; the first bar (no previous close) uses high − low.
inline double trueRange(const OHLCVBar& b, double prevClose) {
    if (!finite(prevClose)) return b.high - b.low;
    return std::max(b.high, prevClose) - std::min(b.low, prevClose);
}

// Average true range: Wilder smoothing of the true range, the first range being high − low.
class Atr {
public:
    Atr() = default;
    explicit Atr(int n)
        : rma_(n) {}
    void reset() {
        rma_.reset();
        prevClose_ = kNaN;
    }
    double step(const OHLCVBar& b) {
        const double tr = trueRange(b, prevClose_);
        prevClose_ = b.close;
        return rma_.step(tr);
    }

private:
    Wilder rma_;
    double prevClose_ = kNaN;
};

inline constexpr std::int64_t kDaySeconds = 86400;
inline std::int64_t utcDay(std::int64_t t) {
    return t >= 0 ? t / kDaySeconds : -((-t + kDaySeconds - 1) / kDaySeconds);
}

// Colours of markers and bands: rising red, falling blue, as everywhere in the product.
inline constexpr std::uint32_t kBullColor = 0xFFEF5350;
inline constexpr std::uint32_t kBearColor = 0xFF4DABF7;

// Bars drawn `shift` bars later than computed: the value at bar i is the value computed at
// bar i − shift; the last `shift` computed values lie past the last bar.
class ForwardShift {
public:
    ForwardShift() = default;
    explicit ForwardShift(int shift)
        : ring_(static_cast<std::size_t>(shift) + 1)
        , shift_(shift) {}
    void reset() { ring_.clear(); }
    double step(double x) {
        ring_.push(x);
        return ring_.size() > static_cast<std::size_t>(shift_) ? ring_.front() : kNaN;
    }
    // The computed values not yet drawn, in bar order (fewer when the series is short).
    void ahead(std::vector<double>& out) const {
        out.clear();
        const std::size_t have = ring_.size();
        const std::size_t start = have > static_cast<std::size_t>(shift_) ? 1 : 0;
        for (std::size_t i = start; i < have; ++i)
            out.push_back(ring_[i]);
        // fewer computed values than the shift: the first future slots still have none
        const std::size_t want = static_cast<std::size_t>(shift_);
        if (out.size() < want) out.insert(out.begin(), want - out.size(), kNaN);
    }

private:
    Ring<double> ring_;
    int shift_ = 0;
};

} // namespace kx::ta::detail
