#include "core/strategy/conditions/CandleRange.h"

#include <algorithm>
#include <cmath>

namespace kx::strategy {

using namespace Qt::StringLiterals;

CandleRangeMode resolveCandleRangeMode(const ConditionDSL& condition) {
    const QString mode = condition.candleRangeMode.value_or(QString()).trimmed().toUpper();
    if (mode == "EXISTS_IN"_L1) return CandleRangeMode::ExistsIn;
    if (mode == "NOT_EXISTS_IN"_L1) return CandleRangeMode::NotExistsIn;
    return CandleRangeMode::Current;
}

QString candleRangeModeText(CandleRangeMode mode) {
    switch (mode) {
    case CandleRangeMode::ExistsIn:
        return u"EXISTS_IN"_s;
    case CandleRangeMode::NotExistsIn:
        return u"NOT_EXISTS_IN"_s;
    case CandleRangeMode::Current:
        break;
    }
    return u"CURRENT"_s;
}

int candleRangeWindowBars(const ConditionDSL& condition) {
    if (resolveCandleRangeMode(condition) == CandleRangeMode::Current) return 1;
    const int n = condition.candleRange.value_or(kDefaultCandleRangeWindow);
    return std::clamp(n, kMinCandleRangeWindow, kMaxCandleRangeWindow);
}

ConditionDSL setCandleRangeMode(const ConditionDSL& condition, CandleRangeMode mode) {
    ConditionDSL c = condition;
    c.candleRangeMode = candleRangeModeText(mode);
    if (mode == CandleRangeMode::Current) {
        c.candleRange = 1;
    } else {
        const int n = c.candleRange.value_or(0);
        c.candleRange =
            n >= kMinCandleRangeWindow ? std::min(n, kMaxCandleRangeWindow) : kDefaultCandleRangeWindow;
    }
    return c;
}

ConditionDSL setCandleRangeWindow(const ConditionDSL& condition, double typed) {
    ConditionDSL c = condition;
    const double r = std::round(typed);
    c.candleRange = std::isfinite(r) && r >= kMinCandleRangeWindow
                        ? int(std::min(r, double(kMaxCandleRangeWindow)))
                        : kDefaultCandleRangeWindow;
    return c;
}

QString formatCandleRangeClause(const ConditionDSL& condition) {
    const int n = candleRangeWindowBars(condition);
    switch (resolveCandleRangeMode(condition)) {
    case CandleRangeMode::ExistsIn:
        return QString::fromUtf8("최근 %1봉 내 ").arg(n);
    case CandleRangeMode::NotExistsIn:
        return QString::fromUtf8("최근 %1봉 내 미존재 · ").arg(n);
    case CandleRangeMode::Current:
        break;
    }
    return {};
}

} // namespace kx::strategy
