#pragma once
// Strategy evaluation timeframes and START-node identities.
//
// Strategy timeframes are ten codes with day and week in lower case ("1d", "1w") and no
// month; the chart's codes are "1D" and "1W". The canonical order puts "1w" before "1d",
// as stored records have always listed them.

#include "core/market/Timeframe.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kx::strategy {

// "1m" "3m" "5m" "10m" "15m" "30m" "1h" "4h" "1w" "1d" (canonical order).
const QStringList& strategyCandleTypes();
// "1분봉" ... "일봉"; empty for a code outside the list.
QString strategyCandleTypeLabel(const QString& code);

inline const QString DEFAULT_START_CANDLE = QStringLiteral("1m");
inline const QString DEFAULT_NEW_STRATEGY_START_CANDLE = QStringLiteral("3m");
inline const QString START_NODE_ID = QStringLiteral("__strategy_start__");
inline const QString START_NODE_ID_PREFIX = QStringLiteral("__strategy_start_");
inline const QString DEFAULT_START_COMBINE_OP = QStringLiteral("AND");

// Trimmed and lower-cased; anything outside the list (and empty) becomes "1m".
QString normalizeStartCandleType(const QString& value);
// The canonical code an entry names, or nothing ("2h", "", "1M").
std::optional<QString> canonicalStrategyCandleType(const QString& value);
// Each canonical timeframe some entry normalises to, in canonical order; empty -> ["1m"].
QStringList normalizeCandleTypesList(const QStringList& values);
// The first entry that is not "1m", else the first entry, else "1m" (a stale "1m" at the
// front of a multi-timeframe selection must not represent it).
QString representativeCandleType(const QStringList& normalizedList);

// The chart timeframe of a strategy code ("1d" -> D1, "1w" -> W1); nothing for others.
std::optional<Timeframe> strategyCandleTimeframe(const QString& code);
// Length of a strategy timeframe in seconds (unknown codes count as one minute).
qint64 strategyCandleSeconds(const QString& code);

// "OR" stays "OR"; anything else is "AND".
QString normalizeStartCombineOp(const QString& op);

bool isStartNodeId(const QString& id);
// "__strategy_start_" + a fresh node id + "__".
QString createStartNodeId();

// Fresh node ids: "node_{counter}_{ms}" (generateNodeId) and "n_{counter}_{ms}" (genId).
// The counter is process-wide and thread-safe.
QString generateNodeId();
QString genId();

} // namespace kx::strategy
