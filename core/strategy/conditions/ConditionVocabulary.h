#pragma once
// The condition vocabulary: strategy indicator keys with their palette labels and
// catalogue types, the condition types each key offers with their labels, the operand
// fields of each key with labels filled from the indicator defaults, the default operands
// of a new condition, and the resolution of threshold roles.
//
// Pure functions over values; thread-safe.

#include "core/strategy/conditions/StrategyEditorDef.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kx::strategy {

struct ConditionDSL;

enum class ConditionSide { Buy, Sell };
// "buy" / "sell" (any case, trimmed); nothing for other texts.
std::optional<ConditionSide> conditionSideFromText(const QString& text);
QString conditionSideText(ConditionSide side); // "buy" | "sell"

// ---- keys ------------------------------------------------------------------------------

enum class ConditionTypeSet { Common, LookBack, Cloud };

struct StrategyIndicatorKey {
    QString key;           // "RSI", "WILLIAMS_R", …
    QString paletteLabel;  // empty for keys reached only through templates and presets
    QString catalogueType; // chart indicator whose settings feed it; empty when none
    ConditionTypeSet typeSet = ConditionTypeSet::Common;
};

// The keys of the vocabulary, in palette order.
const QList<StrategyIndicatorKey>& STRATEGY_INDICATOR_KEYS();
const StrategyIndicatorKey* findStrategyIndicatorKey(const QString& key);

// ---- condition types --------------------------------------------------------------------

const QStringList& COMMON_CONDITION_TYPES();   // "GT" … "HOLD_N_DAYS"
const QStringList& LOOKBACK_CONDITION_TYPES(); // common + "LOWEST_LTE", "LOWEST_GTE"
const QStringList& CLOUD_CONDITION_TYPES();    // look-back + the eleven Ichimoku types
// The types offered for a key, in order (the common set for keys not in the table).
QStringList conditionTypesForKey(const QString& key);
// Editor label ("초과 (>)", "상향 돌파", …); the type itself when unknown.
QString conditionTypeEditorLabel(const QString& type);
bool isKnownConditionType(const QString& type);
bool isCloudConditionType(const QString& type); // the five cloud types
bool isSpanConditionType(const QString& type);  // the four span types
bool isLaggingConditionType(const QString& type);
bool isLookbackConditionType(const QString& type);

// ---- operand fields ---------------------------------------------------------------------

struct FieldOption {
    QString value;
    QString label;
    friend bool operator==(const FieldOption&, const FieldOption&) = default;
};

// The list offered for both operands of a key ("NONE" "선택안함" first), labels filled from
// `def`; threshold labels use the side's over and under words. `condition` adds its own
// new-high/new-low period and keeps an older MA field above 11 selectable.
QList<FieldOption> getConditionFieldOptions(const QString& key, const StrategyEditorDef& def,
                                            ConditionSide side, const ConditionDSL* condition = nullptr);
// The label of `field` in that list; empty when the list does not offer it.
QString conditionFieldLabel(const QString& key, const QString& field, const StrategyEditorDef& def,
                            ConditionSide side, const ConditionDSL* condition = nullptr);

struct DefaultFields {
    QString left;
    QString right;
};
// Left and right operands of a new condition of `key` (both "NONE" for unknown keys).
DefaultFields defaultConditionFields(const QString& key, ConditionSide side, const StrategyEditorDef& def);

// Over and under words of threshold labels: buy "과열진입" / "침체이탈", sell "과열이탈" / "침체진입".
QString thresholdOverWord(ConditionSide side);
QString thresholdUnderWord(ConditionSide side);

// ---- thresholds -------------------------------------------------------------------------

// "HL_MID" for "DISPARITY", "VOLUME_OSC", "TRIX"; "HL_OVER" for every other key.
QString inheritedThresholdRole(const QString& key);
// The number behind a role of a key: the user's line (hlThresh), else the key's own
// fallback (RSI 70/50/30, …, DISPARITY middle 100), else 100 / 0 / −100.
double resolveRoleThreshold(const QString& key, const QString& role, const StrategyEditorDef& def);
// The role an older numeric threshold stands for: the role whose current threshold equals
// it (within 0.0001), else the nearest role, else the key's inherited role
// (`inferThresholdSymbolFromLegacy`).
QString inferThresholdSymbolFromLegacy(const QString& key, double value, const StrategyEditorDef& def);

// ---- moving-average slot fields ---------------------------------------------------------

// "MA{n}" / "EMA{n}": n from 1 to 11 → the period of SMA slot n in the user's settings (its
// catalogue default when not a positive number); n above 11 → n itself. Nothing for other
// fields ("MACD_LINE" is no MA field).
std::optional<int> resolveMaDslFieldPeriod(const QString& field, const StrategyEditorDef& def);
// "MA{period}일" / "EMA{period}일" (period floored; 1 when invalid); empty for other fields.
QString formatMaDslFieldLabel(const QString& field, const StrategyEditorDef& def);

// ---- editor input rules -----------------------------------------------------------------

struct ThresholdInputSpec {
    double min = -1000;
    double max = 1000;
    bool decimals = false;
    QList<double> presets;
};
ThresholdInputSpec thresholdInputSpec(const QString& key);

inline constexpr int kMinValuePeriod = 1, kMaxValuePeriod = 500;
inline constexpr int kDefaultSlopePeriod = 3, kMaxSlopePeriod = 100;
inline constexpr int kDefaultHoldDays = 3, kMaxHoldDays = 30;
inline constexpr int kDefaultLookback = 20, kMinLookback = 2, kMaxLookback = 500;

// Typed inputs: a number within the bounds, rounded; nothing/invalid → the default.
int clampValuePeriod(double typed); // 1 … 500 (invalid → 1)
int normalizeSlopePeriod(std::optional<double> typed);
int normalizeHoldDays(std::optional<double> typed);
int normalizeLookbackPeriod(std::optional<double> typed);

} // namespace kx::strategy
