// Live-candle fan-out of the real kestrix-server on the real clock: the real simulator
// trades 100 markets at about 20 trades per second each; 50 SockJS sessions each hold 200
// STOMP subscriptions (the 1m and 5m candle topics of every market), so every trade becomes
// 100 MESSAGE frames. Reported: the server's CPU share (of one core), the latency from a
// candle's last trade to its arrival at a session (p50, p99, max), the same for trade
// messages read straight from the simulator (what the server's own hop adds is the
// difference), and the message rates. The sessions run on two threads of this process, on
// the same two-core machine as both programs.

#include "bench/exchange-sim/SimHttp.h"
#include "bench/exchange-sim/SimProcess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMarkets = 100;
constexpr int kSessions = 50;
constexpr int kThreads = 2;

// User plus system CPU seconds of a process ("self" or a pid), all threads.
double processCpuSeconds(const std::string& pid) {
    std::ifstream f("/proc/" + pid + "/stat");
    std::string line;
    std::getline(f, line);
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stoll(field);
    return double(ticks) / double(::sysconf(_SC_CLK_TCK));
}

// kestrix-server as a child process, with its CPU time read from /proc.
class ServerProcess {
public:
    ~ServerProcess() {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(10000)) m_proc.kill();
        }
    }
    int start(const QStringList& args) {
        QString bin = qEnvironmentVariable("KX_SERVER_BIN");
        if (bin.isEmpty()) bin = QStringLiteral(KX_SERVER_BIN);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KESTRIX_ADMIN_PASSWORD"), QStringLiteral("bench-admin-password"));
        m_proc.setProcessEnvironment(env);
        m_proc.setProcessChannelMode(QProcess::MergedChannels);
        m_proc.start(bin, QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                      QStringLiteral("--data-dir"), m_dir.path()} +
                              args);
        QString out;
        static const QRegularExpression ready(QStringLiteral("listening on http://127.0.0.1:(\\d+)"));
        for (int i = 0; i < 150 && m_proc.state() != QProcess::NotRunning; ++i) {
            m_proc.waitForReadyRead(200);
            out += QString::fromUtf8(m_proc.readAll());
            const auto m = ready.match(out);
            if (m.hasMatch()) {
                // Later log lines (warnings of cut sessions, for one) go to our stderr.
                QObject::connect(&m_proc, &QProcess::readyRead, &m_proc,
                                 [this] { fputs(m_proc.readAll().constData(), stderr); });
                return m.captured(1).toInt();
            }
        }
        return 0;
    }
    double cpuSeconds() const { return processCpuSeconds(std::to_string(m_proc.processId())); }

private:
    QTemporaryDir m_dir;
    QProcess m_proc;
};

struct Latencies {
    std::mutex lock;
    std::vector<int> ms;
    std::atomic<long long> frames{0};
    void add(const std::vector<int>& batch, long long frameCount) {
        frames += frameCount;
        std::lock_guard<std::mutex> g(lock);
        ms.insert(ms.end(), batch.begin(), batch.end());
    }
};

// Reads every 13-digit millisecond time after `key` in `text`.
int collect(QStringView text, QStringView key, qint64 now, std::vector<int>& out) {
    int n = 0;
    for (qsizetype at = text.indexOf(key); at >= 0; at = text.indexOf(key, at + key.size())) {
        const qint64 ts = text.mid(at + key.size(), 13).toLongLong();
        if (ts > 0) out.push_back(int(now - ts));
        ++n;
    }
    return n;
}

// SockJS sessions on one thread: CONNECT, 200 SUBSCRIBEs each, heart-beats, and the
// candle times of every MESSAGE received while measuring.
class SessionGroup : public QObject {
public:
    std::atomic<bool> measuring{false};
    std::atomic<int> ready{0};
    Latencies* sink = nullptr;

    void open(const QString& base, const QByteArray& stompFrames, int count) {
        auto* beat = new QTimer(this);
        beat->start(9000);
        for (int i = 0; i < count; ++i) {
            auto* s = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            s->setMaxAllowedIncomingMessageSize(64 << 20);
            connect(s, &QWebSocket::textMessageReceived, this, [this, s, stompFrames](const QString& m) {
                if (m == u"o") {
                    const QJsonArray one{QString::fromUtf8(stompFrames)};
                    s->sendTextMessage(QString::fromUtf8(QJsonDocument(one).toJson(QJsonDocument::Compact)));
                    return;
                }
                if (m.startsWith(u"a[\"CONNECTED")) ++ready;
                onText(m);
            });
            connect(beat, &QTimer::timeout, s, [s] { s->sendTextMessage(QStringLiteral("[\"\\n\"]")); });
            s->open(QUrl(base + QStringLiteral("/api/ws/trading/0/s%1/websocket").arg(quintptr(s), 0, 36)));
        }
    }

private:
    void onText(const QString& m) {
        if (!measuring.load(std::memory_order_relaxed) || !m.startsWith(u"a[")) return;
        std::vector<int> batch;
        const int frames = collect(m, u"\\\"timestamp\\\":", QDateTime::currentMSecsSinceEpoch(), batch);
        sink->add(batch, frames);
    }
};

// One plain websocket to the simulator with the trades of every market.
class DirectTrades : public QObject {
public:
    std::atomic<bool> measuring{false};
    Latencies* sink = nullptr;
    void open(const QUrl& url, const QByteArray& subscription) {
        auto* s = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        connect(s, &QWebSocket::connected, this,
                [s, subscription] { s->sendTextMessage(QString::fromUtf8(subscription)); });
        connect(s, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& m) {
            if (!measuring.load(std::memory_order_relaxed)) return;
            std::vector<int> batch;
            const int n = collect(QString::fromUtf8(m), u"\"trade_timestamp\":",
                                  QDateTime::currentMSecsSinceEpoch(), batch);
            sink->add(batch, n);
        });
        s->open(url);
    }
};

using simbench::getJson;
using simbench::wait;

double quantile(const std::vector<int>& sorted, double p) {
    return sorted.empty() ? -1.0 : double(sorted[std::size_t(p * double(sorted.size() - 1))]);
}

} // namespace

static void BM_CandleFanout(benchmark::State& state) {
    const int measureSeconds = int(state.range(0));
    const double rate = double(state.range(1));
    for (auto _ : state) {
        simbench::SimProcess sim;
        const int simPort = sim.start({QStringLiteral("--clock"), QStringLiteral("real"),
                                       QStringLiteral("--trade-rate"), QString::number(rate),
                                       QStringLiteral("--synthetic-markets"), QString::number(kMarkets - 72),
                                       QStringLiteral("--rate-limit"), QStringLiteral("off")});
        if (simPort == 0) {
            state.SkipWithError("simulator did not start");
            return;
        }
        const QString simBase = QStringLiteral("http://127.0.0.1:%1").arg(simPort);
        ServerProcess server;
        const int port = server.start({QStringLiteral("--exchange-rest"), simBase + QStringLiteral("/v1"),
                                       QStringLiteral("--exchange-ws"),
                                       QStringLiteral("ws://127.0.0.1:%1/websocket/v1").arg(simPort)});
        if (port == 0) {
            state.SkipWithError("kestrix-server did not start");
            return;
        }

        QStringList codes;
        for (const QJsonValue& v : getJson(simBase + QStringLiteral("/v1/market/all")))
            codes << v.toObject().value(QStringLiteral("market")).toString();
        codes = codes.mid(0, kMarkets);
        QByteArray frames = "CONNECT\naccept-version:1.2\nhost:localhost\nheart-beat:10000,10000\n\n";
        frames.append('\0');
        int id = 0;
        for (const QString& code : std::as_const(codes)) {
            for (const char* type : {"1m", "5m"}) {
                frames += "SUBSCRIBE\nid:sub-" + QByteArray::number(id++) + "\ndestination:/sub/charts/" +
                          code.toUtf8() + '/' + type + "\n\n";
                frames.append('\0');
            }
        }
        const QByteArray list = "\"" + codes.join(QStringLiteral("\",\"")).toUtf8() + "\"";
        const QByteArray direct = "[{\"ticket\":\"bench\"},{\"type\":\"trade\",\"codes\":[" + list +
                                  "],\"is_only_realtime\":true},{\"format\":\"DEFAULT\"}]";

        Latencies viaServer;
        Latencies fromSim;
        std::vector<std::unique_ptr<QThread>> threads;
        std::vector<SessionGroup*> groups;
        const QString wsBase = QStringLiteral("ws://127.0.0.1:%1").arg(port);
        for (int t = 0; t < kThreads; ++t) {
            auto thread = std::make_unique<QThread>();
            auto* g = new SessionGroup;
            g->sink = &viaServer;
            g->moveToThread(thread.get());
            QObject::connect(thread.get(), &QThread::finished, g, &QObject::deleteLater);
            thread->start();
            QMetaObject::invokeMethod(g,
                                      [g, wsBase, frames] { g->open(wsBase, frames, kSessions / kThreads); });
            groups.push_back(g);
            threads.push_back(std::move(thread));
        }
        DirectTrades reference;
        reference.sink = &fromSim;
        reference.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/websocket/v1").arg(simPort)), direct);

        wait(8000); // sessions, subscriptions, candle seeds, steady state
        int readySessions = 0;
        for (SessionGroup* g : groups)
            readySessions += g->ready;
        for (SessionGroup* g : groups)
            g->measuring = true;
        reference.measuring = true;
        const double cpu0 = server.cpuSeconds();
        const double own0 = processCpuSeconds("self");
        const auto t0 = std::chrono::steady_clock::now();
        wait(measureSeconds * 1000);
        const double cpu1 = server.cpuSeconds();
        const double own1 = processCpuSeconds("self");
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        reference.measuring = false;
        for (SessionGroup* g : groups)
            g->measuring = false;
        for (auto& t : threads) {
            t->quit();
            t->wait();
        }
        std::vector<int> lat;
        std::vector<int> simLat;
        {
            std::lock_guard<std::mutex> a(viaServer.lock);
            std::lock_guard<std::mutex> b(fromSim.lock);
            lat = viaServer.ms;
            simLat = fromSim.ms;
        }
        std::sort(lat.begin(), lat.end());
        std::sort(simLat.begin(), simLat.end());
        state.SetIterationTime(wall);
        state.counters["sessions_connected"] = readySessions;
        state.counters["server_cpu_pct_of_core"] = 100.0 * (cpu1 - cpu0) / wall;
        state.counters["sessions_cpu_pct_of_core"] = 100.0 * (own1 - own0) / wall;
        state.counters["candle_latency_p50_ms"] = quantile(lat, 0.50);
        state.counters["candle_latency_p99_ms"] = quantile(lat, 0.99);
        state.counters["candle_latency_max_ms"] = lat.empty() ? -1.0 : double(lat.back());
        state.counters["sim_trade_latency_p50_ms"] = quantile(simLat, 0.50);
        state.counters["sim_trade_latency_p99_ms"] = quantile(simLat, 0.99);
        state.counters["candle_messages_per_s"] = double(viaServer.frames.load()) / wall;
        state.counters["trades_per_s_per_market"] = double(simLat.size()) / wall / kMarkets;
    }
}
// As in the simulator's own fan-out figure: 26 realises about 20 trades per second per
// market at this time of the simulated day; 20 is the nominal rate.
BENCHMARK(BM_CandleFanout)
    ->ArgNames({"seconds", "rate"})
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
