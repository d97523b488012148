#pragma once
// `kestrix-ta eval --strategy FILE --side buy|sell [--settings FILE]`: standard input is a JSON
// object mapping strategy timeframes ("1m", "5m", "1h", …) to bar arrays; its first key is
// the clock the verdicts are reported on. The strategy file is a stored strategy record;
// the settings file holds the indicator-settings documents {"params", "visual"} and
// optionally a request's "indicatorParams" (an object without those keys is read as the
// parameter document itself). Prints
// {"tree": [verdict per clock bar], "leaves": {node id: {"verdicts", "left", "right"}}}
// with verdicts "TRUE" | "FALSE" | "UNKNOWN" and operand values or null.

#include <QByteArray>
#include <QStringList>
#include <functional>

class QTextStream;

namespace kxta {

// Exit codes: 0 done, 1 the tree was refused (too deep or too large), 2 bad arguments or input.
int runEval(const QStringList& args, const std::function<QByteArray()>& readInput, QTextStream& out,
            QTextStream& err);

} // namespace kxta
