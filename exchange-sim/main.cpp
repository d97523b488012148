#include "core/util/Log.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    kx::logInfo("exchange-sim", QStringLiteral("starting"));
    return 0;
}
