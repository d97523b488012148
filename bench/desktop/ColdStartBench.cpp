// Cold start of kestrix-desktop to the main window's first paint: the wall time from
// starting the process until it reports its first paint (it then exits by itself).
// Two cases: the first start on a fresh profile (the local store is created), and a start
// with an existing profile (the usual case). Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise; the embedded services are off so no server is started.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <utility>
#include <vector>

extern const char* const kxDesktopBinary;

namespace {

// Wall time to the first paint in ms (negative when none was reported) and the process's
// own figure (from main() on).
std::pair<double, double> startOnce(const QString& root) {
    QDir(root).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), root);
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("KESTRIX_EMBEDDED"), QStringLiteral("0"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(QString::fromLocal8Bit(kxDesktopBinary), {QStringLiteral("--first-paint-probe")});
    QByteArray out;
    double at = -1;
    while (at < 0 && p.waitForReadyRead(10000)) {
        out += p.readAll();
        if (out.contains("first paint"))
            at = double(t.nsecsElapsed()) / 1e6;
    }
    p.waitForFinished(10000);
    out += p.readAll();
    const auto m = QRegularExpression(QStringLiteral("first paint ([0-9.]+) ms")).match(QString::fromUtf8(out));
    return {at, m.hasMatch() ? m.captured(1).toDouble() : -1.0};
}

void BM_ColdStartToFirstPaint(benchmark::State& state) {
    const bool existingProfile = state.range(0) == 1;
    QTemporaryDir shared;
    if (existingProfile)
        startOnce(shared.path());
    std::vector<double> wall;
    std::vector<double> reported;
    for (auto _ : state) {
        QTemporaryDir fresh;
        const auto [at, own] = startOnce(existingProfile ? shared.path() : fresh.path());
        if (at < 0) {
            state.SkipWithError("the desktop did not report a first paint");
            return;
        }
        wall.push_back(at);
        if (own >= 0)
            reported.push_back(own);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(reported.begin(), reported.end());
    state.counters["p50_ms"] = wall[wall.size() / 2];
    state.counters["max_ms"] = wall.back();
    if (!reported.empty())
        state.counters["in_process_p50_ms"] = reported[reported.size() / 2];
}
BENCHMARK(BM_ColdStartToFirstPaint)
    ->ArgName("existing_profile")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(15)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
