// kestrix-ta: computes an indicator over bars read from standard input and prints its
// values; `kestrix-ta eval …` prints the verdicts of a strategy tree instead.

#include "tools/ta/ComputeCommand.h"
#include "tools/ta/EvalCommand.h"

#include <QCoreApplication>
#include <QFile>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();

    QTextStream out(stdout);
    QTextStream err(stderr);
    auto readStdin = [] {
        QFile in;
        if (!in.open(stdin, QIODevice::ReadOnly)) return QByteArray();
        return in.readAll();
    };
    if (!args.isEmpty() && args.first() == QLatin1StringView("eval"))
        return kxta::runEval(args.mid(1), readStdin, out, err);
    return kxta::runCompute(args, readStdin, out, err);
}
