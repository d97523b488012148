// Cost per candle message of one STOMP session on the desktop.
//
// BM_CandleMessageInProcess: a SockJS "a[...]" frame holding one MESSAGE frame of the
// one-minute chart topic goes through the code a live session runs: SockJS decoding, the
// STOMP reader, dispatch by destination, JSON reading and the chart feed's candle step.
//
// BM_LiveSession1000PerSecond: the real kestrix-server, fed by the real simulator trading
// KRW-BTC 1,000 times a second, publishes the forming candle on every trade to one session
// of ours; the figure is this process's CPU time per message received (wall time is the
// run's length).

#include "core/protocol/SockJsFraming.h"
#include "core/protocol/StompFrame.h"
#include "desktop/market/realtime/LiveCandleAssembler.h"
#include "desktop/market/realtime/StompChartFeed.h"
#include "desktop/market/realtime/StompTopicBroker.h"
#include "tests/server/support/ServerUnderTest.h"
#include "tests/support/ProgramProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <ctime>

extern const char* const kxServerBinary;
extern const char* const kxSimBinary;

using namespace kx;

namespace {

const QString kDest = QStringLiteral("/sub/charts/KRW-BTC/1m");

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// What the server writes for one candle: a MESSAGE frame inside a SockJS message frame.
QByteArray sockJsCandleFrame(std::int64_t minute, double close, double volume, int seq) {
    const QByteArray body = QJsonDocument(QJsonObject{{"time", qint64(minute)},
                                                      {"open", 50000000.0},
                                                      {"high", std::max(50000000.0, close)},
                                                      {"low", std::min(50000000.0, close)},
                                                      {"close", close},
                                                      {"volume", volume}})
                                .toJson(QJsonDocument::Compact);
    stomp::Frame f("MESSAGE");
    f.add("destination", kDest.toUtf8())
        .add("subscription", "sub-0")
        .add("message-id", QByteArray::number(seq))
        .add("content-type", "application/json");
    f.body = body;
    return sockjs::messageFrame({stomp::encode(f)});
}

void BM_CandleMessageInProcess(benchmark::State& state) {
    QNetworkAccessManager nam;
    StompClientOptions o;
    o.endpoint = QUrl(QStringLiteral("http://127.0.0.1:1/api/ws/trading"));
    StompTopicBroker broker(o, nam, nullptr);
    QObject ctx;
    LiveCandleAssembler assembler(QStringLiteral("5m"));
    const std::int64_t minute = 1748858400;
    assembler.setHistory({{minute - 300, 1, 1, 1, 1, 1}, {minute, 1, 1, 1, 1, 1}});
    std::int64_t pushes = 0;
    Unsubscribe u = broker.subscribeStompTopic(kDest, &ctx, [&](const stomp::Frame& f) {
        const auto json = parseStompJson(stompMessageBody(f));
        if (!json) return;
        if (const auto c = chartCandleFromJson(json->toObject()))
            if (assembler.apply(*c).kind != LiveCandleAssembler::Push::None) ++pushes;
    });
    // A minute's worth of distinct frames, replayed.
    std::vector<QByteArray> frames;
    for (int i = 0; i < 1000; ++i)
        frames.push_back(
            sockJsCandleFrame(minute + 60 * (i / 200), 50000000.0 + i * 1000, 0.01 * (i + 1), i));
    std::size_t i = 0;
    for (auto _ : state) {
        const auto frame = sockjs::decodeServerFrame(frames[i++ % frames.size()]);
        for (const QByteArray& m : frame->messages)
            broker.client().receive(m);
    }
    u();
    if (pushes == 0) state.SkipWithError("no candle reached the chart step");
    state.SetItemsProcessed(state.iterations());
}

void BM_LiveSession1000PerSecond(benchmark::State& state) {
    qputenv("KX_SERVER_BIN", kxServerBinary);
    qputenv("KX_SIM_BIN", kxSimBinary);
    kxtest::ProgramProcess sim;
    if (!sim.start(kxtest::simulatorBinary(), {"--listen", "127.0.0.1:0", "--clock", "real", "--rate-limit",
                                               "off", "--trade-rate", "KRW-BTC=1000"})) {
        state.SkipWithError(qPrintable(sim.lastError()));
        return;
    }
    const QString simBase = sim.baseUrl().toString();
    kxtest::ServerUnderTest server;
    if (!server.start({"--exchange-rest", simBase + "/v1", "--exchange-ws",
                       QString(simBase).replace("http://", "ws://") + "/websocket/v1"})) {
        state.SkipWithError(qPrintable(server.error()));
        return;
    }
    QNetworkAccessManager nam;
    StompClientOptions o;
    o.endpoint = sockJsEndpointFor(server.base().toString() + "/api");
    o.connectHeaders = [] { return QList<stomp::Header>{{"x-device-id", "bench-device"}}; };
    StompTopicBroker broker(o, nam, nullptr);
    QObject ctx;
    LiveCandleAssembler assembler(QStringLiteral("5m"));
    assembler.setHistory({});
    std::int64_t received = 0;
    Unsubscribe u = broker.subscribeStompTopic(kDest, &ctx, [&](const stomp::Frame& f) {
        ++received;
        const auto json = parseStompJson(stompMessageBody(f));
        if (!json) return;
        if (const auto c = chartCandleFromJson(json->toObject())) assembler.apply(*c);
    });
    QNetworkRequest watch(QUrl(server.base().toString() + "/api/candles/watch?market=KRW-BTC&type=1m"));
    watch.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    nam.post(watch, QByteArray());

    auto run = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    run(3000); // connect, subscribe, let the stream settle
    for (auto _ : state) {
        const std::int64_t before = received;
        const double cpu0 = cpuSeconds();
        QElapsedTimer wall;
        wall.start();
        run(10000);
        const double cpu = cpuSeconds() - cpu0;
        const std::int64_t n = received - before;
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);
        state.counters["messages_per_s"] = double(n) / (double(wall.nsecsElapsed()) / 1e9);
        state.counters["cpu_us_per_message"] = n > 0 ? cpu * 1e6 / double(n) : 0;
        state.counters["cpu_share_pct"] = cpu / (double(wall.nsecsElapsed()) / 1e9) * 100.0;
        if (n == 0) state.SkipWithError("no candle messages arrived");
    }
    u();
}

} // namespace

BENCHMARK(BM_CandleMessageInProcess)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LiveSession1000PerSecond)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
