// Cost of one Argon2id hash and one verification with the service's default parameters:
// a log-in pays one verification.

#include "server/services/auth/PasswordHasher.h"

#include <benchmark/benchmark.h>

using namespace kx::server;

namespace {

const PasswordHasher& hasher() {
    static const bool ready = PasswordHasher::initialise();
    static const PasswordHasher h{Argon2Params{}};
    (void)ready;
    return h;
}

void BM_Argon2idHash(benchmark::State& state) {
    const PasswordHasher& h = hasher();
    for (auto _ : state)
        benchmark::DoNotOptimize(h.hash("correct horse battery staple"));
    state.SetLabel("ops=" + std::to_string(h.params().opsLimit) +
                   " mem=" + std::to_string(h.params().memLimitKiB) + "KiB");
}

void BM_Argon2idVerify(benchmark::State& state) {
    const PasswordHasher& h = hasher();
    const QByteArray stored = *h.hash("correct horse battery staple");
    for (auto _ : state)
        benchmark::DoNotOptimize(h.verify(stored, "correct horse battery staple"));
}

} // namespace

BENCHMARK(BM_Argon2idHash)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_Argon2idVerify)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
