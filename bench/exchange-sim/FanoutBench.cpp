// WebSocket fan-out of the real simulator on the real clock: 100 markets at 20 trades
// per second each (the realised rate is reported), 20 clients subscribed to ticker, trade and order book of
// every market. Reported: the simulator's CPU share (of one core), the latency of trade messages from their
// trade time to their arrival (p50, p99, max) and the message rate. The clients run on two threads of this
// process, on the same two-core machine.

#include "bench/exchange-sim/SimHttp.h"
#include "bench/exchange-sim/SimProcess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kMarkets = 100;
constexpr int kClients = 20;
constexpr int kThreads = 2;

class ClientGroup : public QObject {
public:
    std::atomic<bool> measuring{false};
    std::atomic<long long> messages{0};
    std::mutex lock;
    std::vector<int> latencies; // ms

    void open(const QUrl& url, const QByteArray& subscription, int count) {
        for (int i = 0; i < count; ++i) {
            auto* s = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            connect(s, &QWebSocket::connected, this,
                    [s, subscription] { s->sendTextMessage(QString::fromUtf8(subscription)); });
            connect(s, &QWebSocket::binaryMessageReceived, this,
                    [this](const QByteArray& m) { onMessage(m); });
            s->open(url);
        }
    }

private:
    void onMessage(const QByteArray& m) {
        if (!measuring.load(std::memory_order_relaxed)) return;
        messages.fetch_add(1, std::memory_order_relaxed);
        if (!m.startsWith("{\"type\":\"trade\"")) return;
        const qsizetype at = m.indexOf("\"trade_timestamp\":");
        if (at < 0) return;
        const qint64 ts = m.mid(at + 18, 13).toLongLong();
        const int lag = int(QDateTime::currentMSecsSinceEpoch() - ts);
        std::lock_guard<std::mutex> g(lock);
        latencies.push_back(lag);
    }
};

using simbench::getJson;
using simbench::wait;

} // namespace

static void BM_WsFanout(benchmark::State& state) {
    const int measureSeconds = int(state.range(0));
    const double rate = double(state.range(1));
    for (auto _ : state) {
        simbench::SimProcess sim;
        // The catalogue has 72 markets; generated ones make up the hundred.
        const int port = sim.start({QStringLiteral("--clock"), QStringLiteral("real"),
                                    QStringLiteral("--trade-rate"), QString::number(rate),
                                    QStringLiteral("--synthetic-markets"), QString::number(kMarkets - 72),
                                    QStringLiteral("--rate-limit"), QStringLiteral("off")});
        if (port == 0) {
            state.SkipWithError("simulator did not start");
            return;
        }
        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
        QStringList codes;
        for (const QJsonValue& v : getJson(base + QStringLiteral("/v1/market/all")))
            codes << v.toObject().value(QStringLiteral("market")).toString();
        codes = codes.mid(0, kMarkets);
        const QByteArray list = "\"" + codes.join(QStringLiteral("\",\"")).toUtf8() + "\"";
        const QByteArray subscription = "[{\"ticket\":\"bench\"},{\"type\":\"ticker\",\"codes\":[" + list +
                                        "]},{\"type\":\"trade\",\"codes\":[" + list +
                                        "]},{\"type\":\"orderbook\",\"codes\":[" + list +
                                        "]},{\"format\":\"DEFAULT\"}]";

        std::vector<std::unique_ptr<QThread>> threads;
        std::vector<ClientGroup*> groups;
        const QUrl ws(QStringLiteral("ws://127.0.0.1:%1/websocket/v1").arg(port));
        for (int t = 0; t < kThreads; ++t) {
            auto thread = std::make_unique<QThread>();
            auto* g = new ClientGroup;
            g->moveToThread(thread.get());
            QObject::connect(thread.get(), &QThread::finished, g, &QObject::deleteLater);
            thread->start();
            QMetaObject::invokeMethod(
                g, [g, ws, subscription] { g->open(ws, subscription, kClients / kThreads); });
            groups.push_back(g);
            threads.push_back(std::move(thread));
        }
        wait(4000); // connect, snapshots, steady state
        for (ClientGroup* g : groups)
            g->measuring = true;
        const double cpu0 = sim.cpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        wait(measureSeconds * 1000);
        const double cpu1 = sim.cpuSeconds();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::vector<int> lat;
        long long messages = 0;
        for (ClientGroup* g : groups) {
            g->measuring = false;
            std::lock_guard<std::mutex> lock(g->lock);
            lat.insert(lat.end(), g->latencies.begin(), g->latencies.end());
            messages += g->messages.load();
        }
        for (auto& t : threads) {
            t->quit();
            t->wait();
        }
        std::sort(lat.begin(), lat.end());
        auto q = [&](double p) {
            return lat.empty() ? -1.0 : double(lat[std::size_t(p * double(lat.size() - 1))]);
        };
        state.SetIterationTime(wall);
        state.counters["sim_cpu_pct_of_core"] = 100.0 * (cpu1 - cpu0) / wall;
        state.counters["trade_latency_p50_ms"] = q(0.50);
        state.counters["trade_latency_p99_ms"] = q(0.99);
        state.counters["trade_latency_max_ms"] = lat.empty() ? -1.0 : double(lat.back());
        state.counters["messages_per_s"] = double(messages) / wall;
        state.counters["trade_messages_per_s"] = double(lat.size()) / wall;
        state.counters["trades_per_s_per_market"] = double(lat.size()) / wall / kClients / kMarkets;
    }
}
// The rate is the average before the time-of-day swing; 26 realises about 20 per second
// per market at European daytime (Korean evening).
BENCHMARK(BM_WsFanout)
    ->ArgNames({"seconds", "rate"})
    ->Args({15, 20})
    ->Args({15, 26})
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
