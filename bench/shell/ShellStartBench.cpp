// The shell's start-up figures, each from a real kestrix-desktop process on a profile of
// its own (the embedded services off, so no server is started; the back end does not
// answer, which is what a first start without a network looks like):
//   - BM_ColdStartToEntryScreen: wall time from starting the process until it reports the
//     entry screen's first paint (--first-paint-probe);
//   - BM_EntryToChartPage: from the guest entry until the chart page is on screen, as the
//     process measures it (--chart-probe).
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <vector>

extern const char* const kxShellDesktopBinary;

namespace {

struct Run {
    double wallToMarkMs = -1; // until the line matching the probe's mark was read
    QByteArray output;
};

Run runDesktop(const QString& root, const QString& option, const QByteArray& mark) {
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
    p.start(QString::fromLocal8Bit(kxShellDesktopBinary), {option});
    Run run;
    while (run.wallToMarkMs < 0 && p.waitForReadyRead(10000)) {
        run.output += p.readAll();
        if (run.output.contains(mark)) run.wallToMarkMs = double(t.nsecsElapsed()) / 1e6;
    }
    p.waitForFinished(10000);
    run.output += p.readAll();
    return run;
}

double reported(const QByteArray& output, const QString& pattern) {
    const auto m = QRegularExpression(pattern).match(QString::fromUtf8(output));
    return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

void report(benchmark::State& state, std::vector<double> values, const char* name) {
    std::sort(values.begin(), values.end());
    state.counters[std::string(name) + "_p50_ms"] = values[values.size() / 2];
    state.counters[std::string(name) + "_max_ms"] = values.back();
}

void BM_ColdStartToEntryScreen(benchmark::State& state) {
    QTemporaryDir profile; // the usual case: a profile that exists already
    runDesktop(profile.path(), QStringLiteral("--first-paint-probe"), "first paint");
    std::vector<double> wall;
    std::vector<double> inProcess;
    for (auto _ : state) {
        const Run run = runDesktop(profile.path(), QStringLiteral("--first-paint-probe"), "first paint");
        if (run.wallToMarkMs < 0) return state.SkipWithError("the desktop did not report a first paint");
        wall.push_back(run.wallToMarkMs);
        inProcess.push_back(reported(run.output, QStringLiteral("first paint ([0-9.]+) ms")));
    }
    report(state, wall, "wall");
    report(state, inProcess, "in_process");
}

void BM_EntryToChartPage(benchmark::State& state) {
    QTemporaryDir profile;
    std::vector<double> toChart;
    for (auto _ : state) {
        const Run run = runDesktop(profile.path(), QStringLiteral("--chart-probe"), "chart page shown");
        const double ms = reported(run.output, QStringLiteral("chart page shown ([0-9.]+) ms"));
        if (ms < 0) return state.SkipWithError("the desktop did not report the chart page");
        toChart.push_back(ms);
    }
    report(state, toChart, "entry_to_chart");
}

BENCHMARK(BM_ColdStartToEntryScreen)->Iterations(15)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EntryToChartPage)->Iterations(15)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
