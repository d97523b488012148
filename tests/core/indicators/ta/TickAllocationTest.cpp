// A tick must not touch the heap: update() of every kernel, once warmed up, allocates
// nothing (the committed state is copied into buffers of the same shape, or read in place).

#include "TaTestSupport.h"

#include <QtTest>
#include <cstdlib>
#include <new>

namespace {
// Counts allocations while `counting` is set; the replacement operators below are the only
// global state of this test binary.
thread_local bool counting = false;
thread_local long allocations = 0;
} // namespace

void* operator new(std::size_t n) {
    if (counting) ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

using namespace kx::ta;
using namespace tatest;

class TickAllocationTest : public QObject {
    Q_OBJECT
private slots:
    void updateAllocatesNothing() {
        const auto bars = randomBars(400, 12, 90'000'000.0, 300);
        QStringList offenders;
        for (const auto& type : knownIndicatorTypes()) {
            auto ind = createIndicator(type, {});
            Output out;
            ind->compute(std::span(bars).first(399), out);
            if (out.plots.empty())
                continue; // marker types may grow their marker list the first time one is found
            std::vector<double> last;
            OHLCVBar tick = bars.back();
            for (int k = 0; k < 40; ++k) { // warm-up: scratch buffers reach their final shape
                tick.close *= k % 2 ? 1.001 : 0.999;
                ind->update(tick, last);
            }
            allocations = 0;
            counting = true;
            for (int k = 0; k < 40; ++k) {
                tick.close *= k % 2 ? 1.002 : 0.998;
                tick.high = std::max(tick.high, tick.close);
                tick.low = std::min(tick.low, tick.close);
                ind->update(tick, last);
            }
            counting = false;
            if (allocations) offenders << QString::fromStdString(type);
        }
        QVERIFY2(offenders.isEmpty(), qPrintable("allocating on a tick: " + offenders.join(", ")));
    }
};

QTEST_GUILESS_MAIN(TickAllocationTest)
#include "TickAllocationTest.moc"
