// Settings figures against the real kestrix-server on loopback (SQLite database):
//  - BM_PreferencesPatch: one patch of a 300 KB preferences document (merge into the
//    cached record; what a splitter drag costs per mouse move);
//  - BM_PreferencesPatchAndSerialise: the same plus serialising the whole record, as a PUT
//    body would be — an upper bound per patch even if every patch were saved;
//  - BM_SplitterDrag: 60 patches a second for 5 s in real time with the event loop running,
//    counting the PUTs that reach the server;
//  - BM_Put1MiB: PUT /api/app-settings with a 1 MiB body, one after another; quantiles.

#include "desktop/app/WindowContext.h"
#include "desktop/app/settings/AppSettingsCache.h"
#include "desktop/app/settings/UiPreferencesStore.h"
#include "desktop/backend/BackendClient.h"
#include "tests/server/support/ServerUnderTest.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>

extern const char* const kxServerBinary;

namespace {

using namespace Qt::StringLiterals;

kxtest::ServerUnderTest* g_server = nullptr;

// A preferences document of about `bytes` of compact JSON, shaped like a heavy user's:
// saved editor templates, indicator tabs, read marks and panel sizes.
QJsonObject bigDocument(int bytes) {
    QJsonArray templates;
    QJsonArray readIds;
    QJsonObject panels;
    for (int i = 0; i < 40; ++i)
        panels.insert(u"panel-%1-width"_s.arg(i), 200 + i);
    QJsonObject doc{{u"v"_s, 1}, {u"panels"_s, panels}};
    for (int i = 0; QJsonDocument(doc).toJson(QJsonDocument::Compact).size() < bytes; ++i) {
        QJsonArray nodes;
        for (int n = 0; n < 8; ++n)
            nodes.append(QJsonObject{{u"id"_s, u"node_%1_%2"_s.arg(i).arg(n)},
                                     {u"type"_s, u"CONDITION"_s},
                                     {u"indicatorType"_s, u"RSI"_s},
                                     {u"params"_s, QJsonArray{14, 70, 30}},
                                     {u"label"_s, u"RSI 과매수 돌파 조건 %1"_s.arg(n)}});
        templates.append(QJsonObject{
            {u"id"_s, u"custom-%1"_s.arg(i)}, {u"name"_s, u"템플릿 %1"_s.arg(i)}, {u"nodes"_s, nodes}});
        for (int r = 0; r < 10; ++r)
            readIds.append(u"KRW-BTC:%1:BUY"_s.arg(1700000000 + i * 60 + r));
        doc.insert(u"strategyEditor"_s, QJsonObject{{u"userTemplates"_s, templates}});
        doc.insert(u"tradeNotifications"_s, QJsonObject{{u"readIds"_s, readIds}});
    }
    return doc;
}

// A desktop window whose settings cache holds the 300 KB document, loaded from the server.
struct Window {
    QTemporaryDir dir;
    std::unique_ptr<kx::AppRuntime> rt;
    std::unique_ptr<kx::WindowContext> ctx;
    int puts = 0;
    bool ready = false;

    Window() {
        kx::AppRuntime::Options o;
        o.config = kx::AppConfig::buildDefaults();
        o.config.apiBase = g_server->base().toString() + u"/api"_s;
        o.dataDir = dir.path();
        o.tokenBackend = kx::TokenStore::Backend::FileOnly;
        rt = std::make_unique<kx::AppRuntime>(o);
        ctx = std::make_unique<kx::WindowContext>(*rt, u"main"_s);
        QObject::connect(
            &rt->network(), &QNetworkAccessManager::finished, ctx.get(), [this](QNetworkReply* r) {
                if (r->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray() == "PUT")
                    ++puts;
            });
        const QByteArray device = ctx->service<kx::BackendClient>().deviceId().toUtf8();
        g_server->api().call({device, {}, {}}, "PUT", u"/api/app-settings"_s,
                             QJsonObject{{u"uiPreferences"_s, bigDocument(300 * 1024)}});
        auto& cache = ctx->service<kx::AppSettingsCache>();
        cache.ensureLoaded();
        ready = QTest::qWaitFor([&] { return cache.isLoaded(); }, 20000) &&
                !prefs().get().value(u"strategyEditor"_s).toObject().isEmpty();
    }
    kx::AppSettingsCache& cache() { return ctx->service<kx::AppSettingsCache>(); }
    kx::UiPreferencesStore& prefs() { return cache().preferences(); }
};

QJsonObject dragPatch(int step) {
    return QJsonObject{{u"panels"_s, QJsonObject{{u"se-left-width"_s, 240 + step % 300}}}};
}

void BM_PreferencesPatch(benchmark::State& state) {
    Window w;
    if (!w.ready) return state.SkipWithError("the settings did not load");
    const qsizetype docBytes = QJsonDocument(w.prefs().get()).toJson(QJsonDocument::Compact).size();
    int step = 0;
    for (auto _ : state)
        w.prefs().patch(dragPatch(++step));
    state.counters["doc_kb"] = double(docBytes) / 1024.0;
}

void BM_PreferencesPatchAndSerialise(benchmark::State& state) {
    Window w;
    if (!w.ready) return state.SkipWithError("the settings did not load");
    int step = 0;
    qsizetype bodyBytes = 0;
    for (auto _ : state) {
        w.prefs().patch(dragPatch(++step));
        const QJsonObject body{{u"uiPreferences"_s, w.prefs().get()}};
        bodyBytes = QJsonDocument(body).toJson(QJsonDocument::Compact).size();
        benchmark::DoNotOptimize(bodyBytes);
    }
    state.counters["body_kb"] = double(bodyBytes) / 1024.0;
}

void BM_SplitterDrag(benchmark::State& state) {
    Window w;
    if (!w.ready) return state.SkipWithError("the settings did not load");
    for (auto _ : state) {
        const int putsBefore = w.puts;
        std::vector<double> costs;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(1000 / 60);
        int step = 0;
        QObject::connect(&tick, &QTimer::timeout, w.ctx.get(), [&] {
            QElapsedTimer t;
            t.start();
            w.prefs().patch(dragPatch(++step));
            costs.push_back(double(t.nsecsElapsed()) / 1e6);
        });
        QElapsedTimer wall;
        wall.start();
        tick.start();
        QTest::qWait(5000);
        tick.stop();
        w.prefs().flushPending(); // the user lets go of the splitter
        if (!QTest::qWaitFor([&] { return w.puts > putsBefore; }, 10000))
            state.SkipWithError("no save arrived");
        QTest::qWait(500);
        state.SetIterationTime(double(wall.nsecsElapsed()) / 1e9);

        std::sort(costs.begin(), costs.end());
        double sum = 0;
        for (double c : costs)
            sum += c;
        state.counters["patches"] = double(costs.size());
        state.counters["puts"] = double(w.puts - putsBefore);
        state.counters["mean_ms"] = costs.empty() ? 0 : sum / double(costs.size());
        state.counters["p99_ms"] = costs.empty() ? 0 : costs[size_t(0.99 * double(costs.size() - 1))];
        state.counters["max_ms"] = costs.empty() ? 0 : costs.back();
        const QByteArray device = w.ctx->service<kx::BackendClient>().deviceId().toUtf8();
        const QJsonObject stored = g_server->api()
                                       .call({device, {}, {}}, "GET", u"/api/app-settings"_s)
                                       .object()
                                       .value(u"uiPreferences"_s)
                                       .toObject();
        if (stored.value(u"panels"_s).toObject() != w.prefs().get().value(u"panels"_s).toObject())
            state.SkipWithError("the last drag position did not reach the server");
    }
}

void BM_Put1MiB(benchmark::State& state) {
    const kxtest::Caller device{kxtest::newDeviceId(), {}, {}};
    QJsonArray templates;
    const QString chunk(1000, u'가');
    for (int i = 0; i < 360; ++i)
        templates.append(QJsonObject{{u"id"_s, i}, {u"text"_s, chunk}});
    const QByteArray body =
        QJsonDocument(
            QJsonObject{{u"uiPreferences"_s,
                         QJsonObject{{u"v"_s, 1},
                                     {u"strategyEditor"_s, QJsonObject{{u"userTemplates"_s, templates}}}}}})
            .toJson(QJsonDocument::Compact);
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        const int status = g_server->api().callRaw(device, "PUT", u"/api/app-settings"_s, body).status;
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        state.SetIterationTime(ms.back() / 1000.0);
        if (status != 200) state.SkipWithError("PUT failed");
    }
    std::sort(ms.begin(), ms.end());
    auto q = [&](double p) { return ms[size_t(p * double(ms.size() - 1))]; };
    state.counters["body_kib"] = double(body.size()) / 1024.0;
    state.counters["p50_ms"] = q(0.50);
    state.counters["p95_ms"] = q(0.95);
    state.counters["max_ms"] = ms.back();
}

} // namespace

BENCHMARK(BM_PreferencesPatch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreferencesPatchAndSerialise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitterDrag)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Put1MiB)->Iterations(200)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    qputenv("KX_SERVER_BIN", kxServerBinary);
    kxtest::ServerUnderTest server;
    if (!server.start()) {
        fprintf(stderr, "kestrix-server did not start: %s\n", qPrintable(server.error()));
        return 1;
    }
    g_server = &server;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
