#include "core/util/Log.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kestrix-server"));
    kx::logInfo("server", QStringLiteral("starting"));
    return 0;
}
