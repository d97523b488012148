// 200-candle pages from the real simulator (real clock, trades streaming) under an
// open-loop load of 200 requests per second over 8 keep-alive connections. Latency is
// counted from each request's scheduled time, so a slow answer also charges the
// requests queued behind it.
//   latest:  the newest page of a random market in a random unit (1m … 240m, days) —
//            the chart's first load, after each page was asked for once.
//   history: one-minute pages ending at a random time in the last two years — every
//            page needs days nobody asked for before.

#include "bench/exchange-sim/SimProcess.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <random>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr int kConnections = 8;
constexpr int kPerSecond = 200;

const char* kMarkets[] = {"KRW-BTC",  "KRW-ETH",  "KRW-XRP",  "KRW-SOL",   "KRW-DOGE", "KRW-ADA",
                          "KRW-DOT",  "KRW-AVAX", "KRW-LINK", "KRW-MATIC", "KRW-SHIB", "KRW-UNI",
                          "KRW-ATOM", "KRW-LTC",  "KRW-ETC",  "KRW-TRX",   "KRW-BCH",  "KRW-NEAR",
                          "KRW-APT",  "KRW-SUI",  "KRW-SAND"};

const char* kUnits[] = {"minutes/1",  "minutes/3",   "minutes/5", "minutes/15",
                        "minutes/60", "minutes/240", "days"};

int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// One request and its whole answer on a keep-alive connection; the status, 0 on failure.
int roundTrip(int fd, const std::string& request, std::string& buffer) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) return 0;
    buffer.clear();
    char chunk[65536];
    std::size_t headEnd = std::string::npos;
    std::size_t length = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return 0;
        buffer.append(chunk, std::size_t(n));
        if (headEnd == std::string::npos) {
            headEnd = buffer.find("\r\n\r\n");
            if (headEnd == std::string::npos) continue;
            const std::size_t cl = buffer.find("Content-Length: ");
            length = std::stoul(buffer.substr(cl + 16));
        }
        if (buffer.size() >= headEnd + 4 + length) return std::stoi(buffer.substr(9, 3));
    }
}

std::vector<std::string> makeRequests(bool history, int count, int port) {
    std::mt19937_64 rng(42);
    const char* units[] = {"minutes/1",  "minutes/3",   "minutes/5", "minutes/15",
                           "minutes/60", "minutes/240", "days"};
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        const std::string market = kMarkets[rng() % std::size(kMarkets)];
        std::string path;
        if (history) {
            // Any minute of the last two years (to 1 hour ago).
            const auto back = std::chrono::minutes(60 + std::int64_t(rng() % (2 * 365 * 24 * 60)));
            const auto to = std::chrono::system_clock::now() - back;
            const std::time_t t = std::chrono::system_clock::to_time_t(to);
            char iso[32];
            std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
            path = "/v1/candles/minutes/1?market=" + market + "&count=200&to=" + iso;
        } else {
            path = std::string("/v1/candles/") + units[rng() % std::size(units)] + "?market=" + market +
                   "&count=200";
        }
        out.push_back("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
    }
    return out;
}

} // namespace

static void BM_CandlePages(benchmark::State& state) {
    const bool history = state.range(0) == 1;
    const int seconds = int(state.range(1));
    for (auto _ : state) {
        simbench::SimProcess sim;
        const int port = sim.start({QStringLiteral("--clock"), QStringLiteral("real"),
                                    QStringLiteral("--rate-limit"), QStringLiteral("off")});
        if (port == 0) {
            state.SkipWithError("simulator did not start");
            return;
        }
        // Warm-up: every newest page once, as a service that has been answering for a while.
        {
            const int fd = connectLoopback(port);
            std::string buf;
            for (const char* m : kMarkets)
                for (const char* unit : kUnits)
                    roundTrip(fd,
                              std::string("GET /v1/candles/") + unit + "?market=" + m +
                                  "&count=200 HTTP/1.1\r\nHost: x\r\n\r\n",
                              buf);
            ::close(fd);
        }

        const int total = kPerSecond * seconds;
        const std::vector<std::string> requests = makeRequests(history, total, port);
        std::mutex lock;
        std::condition_variable ready;
        std::deque<std::pair<int, SteadyClock::time_point>> queue;
        bool finished = false;
        std::vector<double> latencies;
        int failures = 0;
        std::vector<std::thread> workers;
        for (int c = 0; c < kConnections; ++c) {
            workers.emplace_back([&] {
                const int fd = connectLoopback(port);
                std::string buf;
                for (;;) {
                    std::unique_lock<std::mutex> g(lock);
                    ready.wait(g, [&] { return finished || !queue.empty(); });
                    if (queue.empty()) break;
                    const auto [index, scheduled] = queue.front();
                    queue.pop_front();
                    g.unlock();
                    const int status = roundTrip(fd, requests[std::size_t(index)], buf);
                    const double ms =
                        std::chrono::duration<double, std::milli>(SteadyClock::now() - scheduled).count();
                    g.lock();
                    latencies.push_back(ms);
                    failures += status == 200 ? 0 : 1;
                }
                ::close(fd);
            });
        }
        const double cpu0 = sim.cpuSeconds();
        const auto t0 = SteadyClock::now();
        for (int i = 0; i < total; ++i) {
            const auto at = t0 + std::chrono::microseconds(std::int64_t(i) * 1'000'000 / kPerSecond);
            std::this_thread::sleep_until(at);
            {
                std::lock_guard<std::mutex> g(lock);
                queue.emplace_back(i, at);
            }
            ready.notify_one();
        }
        {
            std::lock_guard<std::mutex> g(lock);
            finished = true;
        }
        ready.notify_all();
        for (auto& w : workers)
            w.join();
        const double wall = std::chrono::duration<double>(SteadyClock::now() - t0).count();
        const double cpu1 = sim.cpuSeconds();
        std::sort(latencies.begin(), latencies.end());
        auto q = [&](double p) { return latencies[std::size_t(p * double(latencies.size() - 1))]; };
        state.SetIterationTime(wall);
        state.counters["p50_ms"] = q(0.50);
        state.counters["p99_ms"] = q(0.99);
        state.counters["max_ms"] = latencies.back();
        state.counters["requests_per_s"] = double(latencies.size()) / wall;
        state.counters["failures"] = failures;
        state.counters["sim_cpu_pct_of_core"] = 100.0 * (cpu1 - cpu0) / wall;
    }
}
BENCHMARK(BM_CandlePages)
    ->ArgNames({"history", "seconds"})
    ->Args({0, 15})
    ->Args({1, 15})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
