#pragma once
// Composite conditions (two periods of the same indicator, e.g. RSI 9 crossing RSI 20) and
// the new-high / new-low conditions (close against the highest high or lowest low of the
// n bars before the current one), with the rules that read older stored forms of both.
//
// Pure functions over ConditionDSL values; thread-safe.

#include "core/strategy/StrategyTypes.h"
#include "core/strategy/conditions/ConditionVocabulary.h"
#include "core/strategy/conditions/StrategyEditorDef.h"

#include <QList>
#include <QString>

namespace kx::strategy {

// ---- composite conditions ---------------------------------------------------------------

struct CompositeIndicatorItem {
    QString key;
    QString label;
    QString description;
};
// The palette's composite items (`COMPOSITE_INDICATOR_ITEMS`), in order.
const QList<CompositeIndicatorItem>& COMPOSITE_INDICATOR_ITEMS();

struct CompositePeriods {
    int shortPeriod = 9;
    int longPeriod = 20;
    friend bool operator==(const CompositePeriods&, const CompositePeriods&) = default;
};
// Default short and long periods of a key, from its inherited period p ("RSI" p / max(2p, 20), …).
CompositePeriods compositeDefaultPeriods(const QString& key, const StrategyEditorDef& def);
// The element field of period n ("RSI_VALUE_9", "DISPARITY20", "DC_UPPER_9", "{key}_VALUE_n").
QString compositeElementField(const QString& key, int period);

// A new composite condition: CROSS_UP (buy) / CROSS_DOWN (sell), the key's default periods,
// both element timeframes `leftCandleType` / `rightCandleType` ("1m" when empty), candle
// range 1, no overrides, fields derived.
ConditionDSL makeCompositeCondition(const QString& key, ConditionSide side, const StrategyEditorDef& def,
                                    const QString& leftCandleType = {}, const QString& rightCandleType = {});

// Re-derives the element fields from the periods (`syncCompositeFields`).
ConditionDSL syncCompositeFields(const ConditionDSL& condition);
// How every stored condition is read (`normalizeCompositeCondition`): the new-high/new-low
// migration, then composite conditions with a threshold operand become simple, composite
// conditions re-derive their fields, and simple conditions comparing two Donchian fields
// or two value fields of their key of different periods become composite.
ConditionDSL normalizeCompositeCondition(const ConditionDSL& condition);
// Switching the key of a composite condition: type, element timeframes and candle range
// kept; the new key's default periods; every override cleared.
ConditionDSL switchCompositeKey(const ConditionDSL& condition, const QString& key,
                                const StrategyEditorDef& def);

// Texts: "돈치안 채널 (9·20일)" / "{label} + {label}"; element names "채널 단기"/"채널 장기" or
// "{label} 1"/"{label} 2"; element field labels; Donchian field options; "{short} / {long}".
QString compositeDisplayName(const QString& key);
QString compositeElementName(const QString& key, int element); // element 1 or 2
QString compositeElementFieldLabel(const QString& key, int element, int period);
QList<FieldOption> compositeDonchianFieldOptions(const QList<int>& periods);
QString compositePeriodSummary(int shortPeriod, int longPeriod);
// " [{tf}]" or " [{left}/{right}]" when the element timeframes differ.
QString compositeTimeframeSuffix(const ConditionDSL& condition);

// ---- new-high and new-low conditions ----------------------------------------------------

bool isPriceExtremeKey(const QString& key); // "NEW_HIGH" | "NEW_LOW"
// Period from `period`, the right field, the left field, else 9 (clamped to 1 … 500); the
// right field becomes the prior line of that period; a left field that is not a bar price
// becomes "CLOSE_PRICE"; composite members and element timeframes are removed.
ConditionDSL syncPriceExtremeSimpleFields(const ConditionDSL& condition);
// Older stored forms: composite → simple, Donchian right fields → prior lines, and close
// at-or-beyond the prior line → the breakout cross (`migratePriceExtremeCondition`).
ConditionDSL migratePriceExtremeCondition(const ConditionDSL& condition);
// "{n}일 신고가선" / "{n}일 신저가선"; the period editor title "신고가 기간 (봉)" / "신저가 기간 (봉)".
QString priceExtremeLineLabel(const QString& key, int period);
QString priceExtremePeriodEditorTitle(const QString& key);

} // namespace kx::strategy
