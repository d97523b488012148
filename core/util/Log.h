#pragma once
// One-line logs that start with the module name in square brackets:
//   kx::logWarn("backendApi", u"network error /strategies"_s)
// prints "[backendApi] network error /strategies".
// Never pass secrets (passwords, tokens, keys) or request bodies to these.

#include <QString>

namespace kx {

void logInfo(const char* module, const QString& text);
void logWarn(const char* module, const QString& text);
void logError(const char* module, const QString& text);

} // namespace kx
