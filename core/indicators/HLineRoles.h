#pragma once
// Roles of horizontal reference lines: "과열선" (over), "중앙선" (middle), "침체선"
// (under). A line's role is its label, or else follows from its price among the other
// lines. Saved lines are merged with the catalogue defaults by role, so a user's colour or
// price survives catalogue changes, and every pane indicator with default lines ends up
// with the three roles (missing ones are added hidden).

#include "core/indicators/IndicatorTypes.h"

#include <QList>
#include <QString>
#include <optional>

namespace kx::indicators {

inline constexpr auto HLINE_OVER = "과열선";
inline constexpr auto HLINE_MIDDLE = "중앙선";
inline constexpr auto HLINE_UNDER = "침체선";

// Role of `price` among `allPrices`: 0 → middle; a single distinct price → middle; the
// highest → over; the lowest → under; anything else → middle.
QString getHLineLabel(double price, const QList<double>& allPrices);

// Older role names read as today's: "과매수"/"상한선" → over, "과매도"/"하한선" → under,
// "0선"/"중립선"/"중간선"/"기준선" → middle. Other labels are returned unchanged.
QString canonicalHLineLabel(const QString& label);

// Saved lines laid over the defaults by role (see HLineRoles.cpp for the matching rules),
// sorted by price, highest first. Without defaults the saved lines are returned as they are.
QList<HLineDef> mergeHlines(const QList<HLineDef>& saved, const QList<HLineDef>& defaults,
                            const QString& type);

// The lines an instance draws. `lines` absent → the defaults; an empty list stays empty
// (the user removed every line). Labels are canonicalised or derived from prices, and each
// missing role is added as a hidden dashed width-1 line; highest first.
QList<HLineDef> normalizeHLines(const std::optional<QList<HLineDef>>& lines, const QString& type,
                                const QList<HLineDef>& defaults);

} // namespace kx::indicators
