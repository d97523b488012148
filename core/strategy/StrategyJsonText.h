#pragma once
// JSON text as the strategy files write it: two-space indentation, members in a fixed
// order (known strategy members first, then the rest alphabetically), and numbers in the
// shortest form that reads back to the same double, spelled the way a browser spells them
// (70, 0.1, 1e+21, 1e-7). QJsonDocument indents by four and orders members by name only.

#include <QByteArray>
#include <QJsonValue>
#include <QString>

namespace kx::strategy {

// indent 0 writes compact text.
QByteArray writeJsonText(const QJsonValue& value, int indent = 2);

// A finite double in the shortest round-trip form ("70", "0.1", "-2.5e-7", "1e+21"); NaN
// and infinities are "null" as JSON has no spelling for them.
QByteArray formatJsonNumber(double value);

} // namespace kx::strategy
