// kestrix-ta: computes an indicator over bars read from standard input and prints its
// values. Subcommands other than a type key are reserved words ("eval" is planned).

#include "tools/ta/ComputeCommand.h"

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
    return kxta::runCompute(args, readStdin, out, err);
}
