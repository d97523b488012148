#pragma once
// `kestrix-ta TYPE [--params JSON] [--timeframe TF] [--market CODE]`: bars as a JSON array of
// {time, open, high, low, close, volume} on standard input; prints
// {"plots": {plot id: [value or null per bar]}, "markers": [...]} on standard output
// (plus "ahead": values past the last bar, for types that draw shifted into later bars).

#include <QByteArray>
#include <QStringList>
#include <functional>

class QTextStream;

namespace kxta {

// Exit codes: 0 done, 1 the computation failed (unknown type), 2 bad arguments or input.
// `readInput` is called once the arguments are valid, so a usage error never waits on stdin.
int runCompute(const QStringList& args, const std::function<QByteArray()>& readInput, QTextStream& out,
               QTextStream& err);

} // namespace kxta
