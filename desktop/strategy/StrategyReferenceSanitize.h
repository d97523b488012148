#pragma once
// Clearing references to strategies that no longer exist, after the strategy list was
// loaded. Pure functions over the stored records; StrategyList runs them (and the cleaners
// other services register) only on a list the server really answered.

#include "core/strategy/StrategyTypes.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>
#include <optional>

namespace kx {

inline const QString STRATEGY_SANITIZE_DIAGNOSTIC = QStringLiteral("삭제된 전략 ID 참조를 정리했습니다.");

// The positive ids of a list.
QSet<qint64> validStrategyIds(const QList<strategy::StrategyDto>& list);

// Older virtual targets (kx_virtual_targets_v1): a target whose `strategyId` is positive and
// not valid gets null; those ids are reported so they can be marked missing.
struct VirtualTargetsCleanup {
    QJsonArray targets;
    QList<double> invalidIds;
    bool changed = false;
};
VirtualTargetsCleanup sanitizeVirtualTargetsV1(const QJsonArray& targets, const QSet<qint64>& validIds);

// The virtual section of the preferences document ({targets, session, ...}): a session whose
// `globalStrategyId` is set and not valid gets null (execution type "REALTIME_TICK" or else
// "CANDLE_CLOSE", position mode "SIGNAL_ONLY" or else "LONG_ONLY", `running` kept), targets
// with an invalid `strategyId` get null. Answers the patch of the section ({session?,
// targets?}) or nothing when nothing changes.
std::optional<QJsonObject> sanitizeVirtualPreferences(const QJsonObject& virtualSection,
                                                      const QSet<qint64>& validIds);

// The application settings record: a positive `liveStrategyId` that is not valid answers
// the patch {liveStrategyId: null, liveStrategyCheck: false}.
std::optional<QJsonObject> sanitizeLiveStrategySettings(const QJsonObject& settings,
                                                        const QSet<qint64>& validIds);

} // namespace kx
