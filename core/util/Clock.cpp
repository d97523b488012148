#include "core/util/Clock.h"

#include <QDateTime>

namespace kx {

qint64 SystemClock::nowMs() const { return QDateTime::currentMSecsSinceEpoch(); }

const SystemClock& SystemClock::instance()
{
    static const SystemClock clock;
    return clock;
}

} // namespace kx
