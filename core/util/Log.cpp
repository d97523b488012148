#include "core/util/Log.h"

#include <QDebug>

namespace kx {

namespace {
QString line(const char* module, const QString& text)
{
    return QLatin1Char('[') + QLatin1String(module) + QLatin1String("] ") + text;
}
} // namespace

void logInfo(const char* module, const QString& text) { qInfo().noquote() << line(module, text); }
void logWarn(const char* module, const QString& text) { qWarning().noquote() << line(module, text); }
void logError(const char* module, const QString& text) { qCritical().noquote() << line(module, text); }

} // namespace kx
