#pragma once
// Building blocks of the indicator kernels: fixed-capacity windows and the moving averages.
// Every block is a value type whose storage is sized once at construction, so copying a
// block into an existing copy of the same shape reuses its buffers (see KernelIndicator).
// Each step() consumes one value and returns the block's output for that bar.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace kx::ta::detail {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

inline bool finite(double v) {
    return std::isfinite(v);
}
// Infinite results (a ratio of a huge and a tiny number) are reported as "no value".
inline double clean(double v) {
    return std::isfinite(v) ? v : kNaN;
}
inline double ratio(double num, double den) {
    if (!(den != 0) || !finite(num) || !finite(den)) return kNaN;
    return clean(num / den);
}

// Ring buffer of the last `capacity` values, oldest first.
template <class T> class Ring {
public:
    Ring()
        : buf_(1) {}
    explicit Ring(std::size_t capacity)
        : buf_(std::max<std::size_t>(capacity, 1)) {}
    void clear() { head_ = size_ = 0; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return buf_.size(); }
    bool full() const { return size_ == buf_.size(); }
    // Appends v; when full, the oldest value is dropped and returned through `evicted`.
    bool push(const T& v, T* evicted = nullptr) {
        const std::size_t cap = buf_.size();
        if (size_ < cap) {
            std::size_t i = head_ + size_;
            if (i >= cap) i -= cap;
            buf_[i] = v;
            ++size_;
            return false;
        }
        if (evicted) *evicted = buf_[head_];
        buf_[head_] = v;
        if (++head_ == cap) head_ = 0;
        return true;
    }
    // i = 0 is the oldest value.
    const T& operator[](std::size_t i) const {
        std::size_t j = head_ + i;
        if (j >= buf_.size()) j -= buf_.size();
        return buf_[j];
    }
    // k = 0 is the newest value.
    const T& ago(std::size_t k) const { return (*this)[size_ - 1 - k]; }
    const T& back() const { return ago(0); }
    const T& front() const { return (*this)[0]; }
    bool wrapped() const { return head_ == 0; }

private:
    std::vector<T> buf_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

// Compensated running sum: adding and later removing the same values leaves no
// residue at KRW magnitudes (prices near 1e8), where a plain running sum drifts.
struct CompSum {
    double sum = 0;
    double comp = 0;
    void clear() { sum = comp = 0; }
    void add(double x) {
        // Knuth's two-sum: the exact rounding error of each addition, without branches.
        const double t = sum + x;
        const double z = t - sum;
        comp += (sum - (t - z)) + (x - z);
        sum = t;
    }
    double value() const { return sum + comp; }
};

// Sum of the last n values. Non-finite values are counted, and the sum is re-added from the
// window each time the ring wraps, so rounding never accumulates over a long series.
class WindowSum {
public:
    WindowSum() = default;
    explicit WindowSum(int n)
        : ring_(static_cast<std::size_t>(n)) {}
    void clear() {
        ring_.clear();
        sum_.clear();
        bad_ = 0;
    }
    void push(double x) {
        double old = 0;
        const bool ev = ring_.push(x, &old);
        if (ev) {
            if (finite(old))
                sum_.add(-old);
            else
                --bad_;
        }
        if (finite(x))
            sum_.add(x);
        else
            ++bad_;
        if (ev && ring_.wrapped()) {
            sum_.clear();
            for (std::size_t i = 0; i < ring_.size(); ++i)
                if (finite(ring_[i])) sum_.add(ring_[i]);
        }
    }
    bool full() const { return ring_.full(); }
    bool clean() const { return bad_ == 0; }
    // Sum of the finite values in the window.
    double sum() const { return sum_.value(); }
    std::size_t size() const { return ring_.size(); }
    int period() const { return static_cast<int>(ring_.capacity()); }
    const Ring<double>& ring() const { return ring_; }

private:
    Ring<double> ring_;
    CompSum sum_;
    int bad_ = 0;
};

// Simple moving average: NaN until n values, and whenever the window holds a non-finite
// value.
class Sma {
public:
    Sma() = default;
    explicit Sma(int n)
        : w_(n) {}
    void reset() { w_.clear(); }
    double step(double x) {
        w_.push(x);
        return w_.full() && w_.clean() ? w_.sum() / w_.period() : kNaN;
    }
    const WindowSum& window() const { return w_; }

private:
    WindowSum w_;
};

// Exponential moving average, k = 2 / (n + 1). Seeded with the mean of the first n
// consecutive finite values (output at that window's last bar). A non-finite input gives
// NaN at its bar and leaves the running value unchanged; during seeding it restarts the
// seed window.
class Ema {
public:
    Ema() = default;
    explicit Ema(int n)
        : Ema(n, 2.0 / (n + 1.0)) {}
    Ema(int n, double alpha)
        : n_(n)
        , k_(alpha) {}
    void reset() {
        seeded_ = false;
        seed_ = 0;
        count_ = 0;
        value_ = kNaN;
    }
    double step(double x) {
        if (!finite(x)) {
            if (!seeded_) {
                seed_ = 0;
                count_ = 0;
            }
            return kNaN;
        }
        if (!seeded_) {
            seed_ += x;
            if (++count_ < n_) return kNaN;
            value_ = seed_ / n_;
            seeded_ = true;
            return value_;
        }
        value_ = x * k_ + value_ * (1 - k_);
        return value_;
    }
    double value() const { return value_; }

private:
    int n_ = 1;
    double k_ = 1;
    bool seeded_ = false;
    double seed_ = 0;
    int count_ = 0;
    double value_ = kNaN;
};

// Wilder smoothing (alpha = 1/n). Non-finite inputs are skipped while seeding; the seed is
// the mean of the first n finite values, output at the bar of the n-th. Afterwards a finite
// input updates the value, a non-finite one leaves it, and the value is output every bar.
class Wilder {
public:
    Wilder() = default;
    explicit Wilder(int n)
        : n_(n) {}
    void reset() {
        seeded_ = false;
        seed_ = 0;
        count_ = 0;
        value_ = kNaN;
    }
    double step(double x) {
        if (!seeded_) {
            if (finite(x)) {
                seed_ += x;
                if (++count_ == n_) {
                    value_ = seed_ / n_;
                    seeded_ = true;
                }
            }
            return value_;
        }
        if (finite(x)) value_ = x / n_ + value_ * (1.0 - 1.0 / n_);
        return value_;
    }
    double value() const { return value_; }
    bool seeded() const { return seeded_; }

private:
    int n_ = 1;
    bool seeded_ = false;
    double seed_ = 0;
    int count_ = 0;
    double value_ = kNaN;
};

// Weighted moving average, weights 1 … n from the oldest to the newest value. NaN until n
// values and whenever the window holds a non-finite value. Recomputed from the window so
// that no rounding accumulates.
class Wma {
public:
    Wma() = default;
    explicit Wma(int n)
        : ring_(static_cast<std::size_t>(n)) {}
    void reset() {
        ring_.clear();
        bad_ = 0;
    }
    double step(double x) {
        double old = 0;
        if (ring_.push(x, &old) && !finite(old)) --bad_;
        if (!finite(x)) ++bad_;
        if (!ring_.full() || bad_ > 0) return kNaN;
        const std::size_t n = ring_.size();
        double num = 0;
        for (std::size_t i = 0; i < n; ++i)
            num += ring_[i] * static_cast<double>(i + 1);
        return num / (static_cast<double>(n) * (n + 1) / 2.0);
    }

private:
    Ring<double> ring_;
    int bad_ = 0;
};

// Population mean and standard deviation of the last n values, two-pass over the window
// (no sum of squares, which loses every digit at prices near 1e8). NaN until full and while
// the window holds a non-finite value.
class Stdev {
public:
    Stdev() = default;
    explicit Stdev(int n)
        : w_(n) {}
    void reset() { w_.clear(); }
    // Returns the standard deviation; mean() is the window mean of the same step.
    double step(double x) {
        w_.push(x);
        if (!w_.full() || !w_.clean()) {
            mean_ = kNaN;
            return kNaN;
        }
        const auto& r = w_.ring();
        const std::size_t n = r.size();
        mean_ = w_.sum() / static_cast<double>(n);
        // Squared deviations are all positive: a plain sum loses nothing to cancellation.
        double acc = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double d = r[i] - mean_;
            acc += d * d;
        }
        return std::sqrt(acc / static_cast<double>(n));
    }
    double mean() const { return mean_; }
    const Ring<double>& ring() const { return w_.ring(); }

private:
    WindowSum w_;
    double mean_ = kNaN;
};

// Highest (Max = true) or lowest value of the last n bars, by a monotonic deque. Non-finite
// values are left out. Ties keep the most recent bar, as the bar-offset readers expect.
template <bool Max> class Extreme {
public:
    Extreme() = default;
    explicit Extreme(int n)
        : n_(n)
        , dq_(static_cast<std::size_t>(n) + 1) {}
    void reset() {
        dqHead_ = dqSize_ = 0;
        index_ = 0;
    }
    void push(double x) {
        const long long i = index_++;
        while (dqSize_ > 0 && at(0).index <= i - n_)
            popFront();
        if (!finite(x)) return;
        while (dqSize_ > 0 && (Max ? at(dqSize_ - 1).value <= x : at(dqSize_ - 1).value >= x))
            --dqSize_;
        std::size_t slot = dqHead_ + dqSize_;
        if (slot >= dq_.size()) slot -= dq_.size();
        dq_[slot] = {x, i};
        ++dqSize_;
    }
    bool full() const { return index_ >= n_; }
    // NaN when the window holds no finite value.
    double value() const { return dqSize_ ? at(0).value : kNaN; }
    // Bars since the extreme (0 = the newest bar); -1 when there is none.
    long long barsAgo() const { return dqSize_ ? index_ - 1 - at(0).index : -1; }

private:
    struct Item {
        double value;
        long long index;
    };
    const Item& at(std::size_t k) const {
        std::size_t j = dqHead_ + k;
        if (j >= dq_.size()) j -= dq_.size();
        return dq_[j];
    }
    void popFront() {
        if (++dqHead_ == dq_.size()) dqHead_ = 0;
        --dqSize_;
    }
    long long n_ = 1;
    std::vector<Item> dq_ = std::vector<Item>(2);
    std::size_t dqHead_ = 0;
    std::size_t dqSize_ = 0;
    long long index_ = 0;
};
using Highest = Extreme<true>;
using Lowest = Extreme<false>;

// The value of n steps ago (NaN until n + 1 values were seen).
class Lag {
public:
    Lag() = default;
    explicit Lag(int n)
        : ring_(static_cast<std::size_t>(n) + 1) {}
    void reset() { ring_.clear(); }
    double step(double x) {
        ring_.push(x);
        return ring_.full() ? ring_.front() : kNaN;
    }

private:
    Ring<double> ring_;
};

// Wilder RSI: the first average is the plain mean of the first `length` gains and losses
// (value at bar `length`), then avg = (avg × (len − 1) + current) / len. No losses → 100.
class RsiCore {
public:
    RsiCore() = default;
    explicit RsiCore(int len)
        : len_(len) {}
    void reset() {
        prev_ = kNaN;
        n_ = 0;
        gain_ = loss_ = 0;
    }
    double step(double x) {
        if (!finite(x)) return kNaN;
        if (!finite(prev_)) {
            prev_ = x;
            return kNaN;
        }
        const double ch = x - prev_;
        prev_ = x;
        const double g = ch > 0 ? ch : 0;
        const double l = ch < 0 ? -ch : 0;
        if (n_ < len_) {
            gain_ += g;
            loss_ += l;
            if (++n_ < len_) return kNaN;
            gain_ /= len_;
            loss_ /= len_;
        } else {
            gain_ = (gain_ * (len_ - 1) + g) / len_;
            loss_ = (loss_ * (len_ - 1) + l) / len_;
        }
        return loss_ == 0 ? 100.0 : 100.0 - 100.0 / (1.0 + gain_ / loss_);
    }

private:
    int len_ = 14;
    double prev_ = kNaN;
    int n_ = 0;
    double gain_ = 0;
    double loss_ = 0;
};

// CCI over `length` of `src` (hlc3): (price − mean) / (0.015 × mean absolute deviation),
// 0 when the deviation is 0; from bar length − 1 on.
class CciCore {
public:
    CciCore() = default;
    explicit CciCore(int len)
        : w_(len) {}
    void reset() { w_.clear(); }
    double step(double x) {
        w_.push(x);
        if (!w_.full() || !w_.clean()) return kNaN;
        const auto& r = w_.ring();
        const double n = static_cast<double>(r.size());
        const double ma = w_.sum() / n;
        double md = 0;
        for (std::size_t i = 0; i < r.size(); ++i)
            md += std::fabs(r[i] - ma);
        md /= n;
        return md == 0 ? 0.0 : (x - ma) / (0.015 * md);
    }

private:
    WindowSum w_;
};

// Signal line of the own calculators: SMA, EMA or WMA, or none.
class SignalMa {
public:
    enum Kind { None, SmaK, EmaK, WmaK };
    SignalMa() = default;
    SignalMa(Kind k, int n)
        : kind_(k) {
        if (k == SmaK)
            sma_ = Sma(n);
        else if (k == EmaK)
            ema_ = Ema(n);
        else if (k == WmaK)
            wma_ = Wma(n);
    }
    void reset() {
        sma_.reset();
        ema_.reset();
        wma_.reset();
    }
    double step(double x) {
        switch (kind_) {
        case SmaK:
            return sma_.step(x);
        case EmaK:
            return ema_.step(x);
        case WmaK:
            return wma_.step(x);
        case None:
            break;
        }
        return kNaN;
    }

private:
    Kind kind_ = None;
    Sma sma_;
    Ema ema_;
    Wma wma_;
};

} // namespace kx::ta::detail
